#pragma once
// Configuration figée à la construction : identité, réglages de mise à jour,
// marque de type de paquet.

#include <string_view>

namespace configuration {

inline constexpr std::string_view nom_produit = "Ombrelis";
inline constexpr std::string_view executable = "planivo";
inline constexpr std::string_view version = "1.0.5";
inline constexpr std::string_view identifiant = "fr.velmor.ombrelis";
inline constexpr std::string_view description = "Ombrelis : application de bureau";
inline constexpr std::string_view auteur = "Velmor";

struct ReglagesMiseAJour {
    std::string_view cle_publique;   // Base64 (152 caractères) de la clé publique minisign
    bool version_signee_requise;     // requireSignedVersion
    std::string_view mode_installation; // "passive"
};
const ReglagesMiseAJour& mise_a_jour();

// "deb", "rpm", "appimage", "msi", "nsis", ou "unknown" sans marque.
std::string_view type_paquet();

} // namespace configuration
