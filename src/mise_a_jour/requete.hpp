#pragma once
// La requête de mise à jour au serveur et le téléchargement du paquet.

#include "http/client.hpp"
#include "url/url.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mise_a_jour {

// Ce poste, tel que la requête le décrit.
struct Cible {
    std::string systeme;      // {{target}} : "windows" ou "linux"
    std::string architecture; // {{arch}} : "x86_64", "x86", "arm", "aarch64"
    std::string type_paquet;  // {{bundle_type}} : "nsis", "msi", … ou "unknown"
    std::string version;      // {{current_version}}

    // Clés de "platforms" à essayer, dans l'ordre.
    std::vector<std::string> cles_plateforme() const;
};

// La cible de cette construction, avec la marque de paquet et la version données.
Cible cible_courante(std::string_view type_paquet, std::string_view version);

struct MiseAJour {
    std::string version; // offerte, « v » de tête retirés
    std::string version_courante;
    std::string url;       // du paquet
    std::string signature; // Base64 du fichier .minisig
};

// User-Agent de la requête et du téléchargement.
std::string agent_utilisateur();

// Remplace les variables {{…}} (formes encodées d'abord) dans le texte de `adresse`.
std::string remplacer_variables(std::string_view adresse, const Cible& cible);

// Interroge le serveur : une mise à jour, aucune (nullopt), ou le texte de l'erreur.
std::expected<std::optional<MiseAJour>, std::string>
interroger(http::Client& client, const url::Url& adresse, const Cible& cible);

// Télécharge le paquet en mémoire.
std::expected<std::string, std::string> telecharger(http::Client& client,
                                                    const MiseAJour& mise_a_jour);

// Phrase standard d'un statut HTTP ("Not Found"), vide si inconnu.
std::string_view phrase_de_statut(long statut);

} // namespace mise_a_jour
