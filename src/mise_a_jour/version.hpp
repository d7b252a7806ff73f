#pragma once
// Versions sémantiques (SemVer 2.0.0) et leur ordre, métadonnées de construction comprises.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace mise_a_jour {

struct VersionSemantique {
    std::uint64_t majeure = 0;
    std::uint64_t mineure = 0;
    std::uint64_t correctif = 0;
    std::vector<std::string> pre_version;  // identifiants séparés par « . »
    std::vector<std::string> construction; // idem

    // Ordre : majeure, mineure, correctif ; sans pré-version > avec ; puis sans
    // métadonnées < avec. Deux versions ne sont égales que si elles s'écrivent pareil.
    friend std::strong_ordering operator<=>(const VersionSemantique& a, const VersionSemantique& b);
    friend bool operator==(const VersionSemantique& a, const VersionSemantique& b) {
        return (a <=> b) == std::strong_ordering::equal;
    }
};

// Analyse stricte ; l'erreur dit ce qui ne va pas.
std::expected<VersionSemantique, std::string> analyser_version(std::string_view texte);

// Retire les « v » de tête (« v1.0.6 » → « 1.0.6 »).
std::string_view sans_v(std::string_view texte);

} // namespace mise_a_jour
