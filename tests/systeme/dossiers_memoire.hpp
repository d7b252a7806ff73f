#pragma once
// Doublure des dossiers connus pour les essais des réglages, et un fichier écrit avec
// ses dossiers.

#include "systeme/systeme.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>

namespace test_systeme {

class DossiersMemoire final : public systeme::DossiersConnus {
public:
    std::optional<std::filesystem::path> itinerant, machine;
    std::optional<std::filesystem::path> donnees_itinerantes() const override { return itinerant; }
    std::optional<std::filesystem::path> telechargements() const override { return std::nullopt; }
    std::optional<std::filesystem::path> donnees_machine() const override { return machine; }
    std::optional<std::filesystem::path> temporaire() const override { return std::nullopt; }
};

inline void ecrire(const std::filesystem::path& p, std::string_view contenu) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << contenu;
}

} // namespace test_systeme
