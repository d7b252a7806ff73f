#pragma once
// Fichiers : lecture bornée d'un fichier ordinaire, et remplacement d'un fichier d'un
// seul coup (ni une panne, ni un disque plein, ni une coupure de courant ne laissent un
// fichier à moitié écrit).

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace systeme {

// Lit tout le fichier `chemin`, liens suivis, s'il est un fichier ordinaire d'au plus
// `taille_max` octets. L'ouverture n'attend jamais (un tube nommé ne bloque pas) ; un
// dossier donne std::errc::is_a_directory, tout autre objet qui n'est pas un fichier
// ordinaire (tube, périphérique, prise) std::errc::invalid_argument, un fichier trop
// grand std::errc::file_too_large ; sinon l'erreur est celle du système. Ne lève rien.
std::expected<std::string, std::error_code> lire_fichier(const std::filesystem::path& chemin,
                                                         std::size_t taille_max);

// Écrit `contenu` dans un fichier temporaire neuf du même dossier, le force sur le
// disque, puis le renomme par-dessus `chemin`. Une cible qui existe et que l'utilisateur
// n'a pas le droit d'écrire est refusée d'abord (un renommage passerait outre ses droits).
// En cas d'échec, l'ancien fichier reste tel quel et le temporaire est effacé ; l'erreur
// est celle du système.
std::expected<void, std::error_code> remplacer_fichier(const std::filesystem::path& chemin,
                                                       std::string_view contenu);

// Crée un fichier vide, seulement s'il n'existe pas encore (atomiquement : deux appels
// simultanés ne réussissent jamais tous les deux). Un nom déjà pris donne
// std::errc::file_exists ; toute autre erreur est celle du système.
std::expected<void, std::error_code> creer_fichier_neuf(const std::filesystem::path& chemin);

} // namespace systeme
