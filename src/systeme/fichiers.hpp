#pragma once
// Remplacement d'un fichier d'un seul coup : ni une panne, ni un disque plein, ni une
// coupure de courant ne laissent un fichier à moitié écrit.

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace systeme {

// Écrit `contenu` dans un fichier temporaire neuf du même dossier, le force sur le
// disque, puis le renomme par-dessus `chemin`. En cas d'échec, l'ancien fichier reste
// tel quel et le temporaire est effacé ; l'erreur est celle du système.
std::expected<void, std::error_code> remplacer_fichier(const std::filesystem::path& chemin,
                                                       std::string_view contenu);

} // namespace systeme
