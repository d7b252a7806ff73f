#pragma once
// Configuration figée à la construction : identité, réglages de mise à jour,
// marque de type de paquet, pages locales embarquées et leur politique de sécurité,
// icône des fenêtres.

#include <optional>
#include <string>
#include <string_view>

namespace configuration {

inline constexpr std::string_view nom_produit = "Ombrelis";
inline constexpr std::string_view executable = "planivo";
// Lue aussi par CMakeLists.txt (project) : garder cette ligne telle quelle.
inline constexpr std::string_view version = "1.0.5";
inline constexpr std::string_view identifiant = "fr.velmor.ombrelis";
inline constexpr std::string_view description = "Ombrelis : application de bureau";
inline constexpr std::string_view auteur = "Velmor";

struct ReglagesMiseAJour {
    std::string_view cle_publique;      // Base64 du fichier de clé publique minisign
    bool version_signee_requise;        // requireSignedVersion
    std::string_view mode_installation; // "passive"
};
const ReglagesMiseAJour& mise_a_jour();

// "deb", "rpm", "appimage", "msi", "nsis", ou "unknown" sans marque.
std::string_view type_paquet();

// Le système et l'architecture de la construction, tels que le manifeste des mises à jour
// les nomme : "windows" ou "linux" ; "x86_64", "x86", "aarch64" ou "arm".
std::string_view systeme_cible();
std::string_view architecture_cible();

// Un fichier de la page d'accueil, décompressé.
struct Ressource {
    std::string contenu;
    std::string_view type; // type de contenu, tiré de l'extension
};

// Cherche une page embarquée par sa clé ("/index.html", "/style.css", "/accueil.js",
// "/logo.svg") ; rien pour une autre clé.
std::optional<Ressource> ressource(std::string_view cle);

// Politique de sécurité des pages locales, en une ligne ; script-src y porte déjà
// l'empreinte du script de pont injecté dans les pages.
std::string_view politique_securite();

// Empreinte de ce script : "'sha256-…'" (53 caractères, guillemets compris).
std::string_view empreinte_script();

// Icône des fenêtres : 32 × 32 pixels RGBA, 4 096 octets.
std::string_view icone_fenetre();

} // namespace configuration
