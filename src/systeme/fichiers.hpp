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

// Droits d'un fichier neuf (Linux ; Windows garde ceux du dossier) : ordinaires (0666
// moins le masque), ou exécutable réservé à l'utilisateur (0700).
enum class Droits { ordinaires, executable_prive };

// Crée un fichier, seulement s'il n'existe pas encore (atomiquement : deux appels
// simultanés ne réussissent jamais tous les deux), et y écrit `contenu`. Un nom déjà pris
// donne std::errc::file_exists ; toute autre erreur est celle du système, et le fichier
// à moitié écrit est effacé.
std::expected<void, std::error_code> creer_fichier_neuf(const std::filesystem::path& chemin,
                                                        std::string_view contenu = {},
                                                        Droits droits = Droits::ordinaires);

// Crée le dossier et ceux qui lui manquent ; un dossier qui existe déjà n'est pas une
// erreur. L'erreur est celle du système (sous Windows, son code Win32, pas celui du
// runtime C : un lecteur absent n'y est pas « File name too long »).
std::expected<void, std::error_code> creer_dossiers(const std::filesystem::path& chemin);

// Le texte d'une erreur, tel que le système le donne, en UTF-8. Sous Windows, celui de
// FormatMessageW, dans la langue de l'utilisateur, aussi pour les codes errno du runtime C
// qui ont un équivalent Win32.
std::string texte_erreur(const std::error_code& erreur);

} // namespace systeme
