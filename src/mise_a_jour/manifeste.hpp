#pragma once
// Le manifeste de mise à jour rendu par le serveur, et le choix du paquet de ce poste.

#include "mise_a_jour/version.hpp"

#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mise_a_jour {

struct Paquet {
    std::string url;       // adresse absolue
    std::string signature; // Base64 du fichier de signature minisign
};

struct Manifeste {
    std::string version; // « v » de tête retirés
    VersionSemantique version_semantique;
    std::optional<std::string> notes;
    std::optional<std::string> date_publication; // RFC 3339, validée
    std::optional<std::map<std::string, Paquet>> plateformes;
    std::optional<std::string> url;       // forme à paquet unique
    std::optional<std::string> signature; // idem
};

// Décode le corps JSON ; l'erreur nomme le champ fautif.
std::expected<Manifeste, std::string> lire_manifeste(std::string_view corps);

// Le paquet retenu : forme à paquet unique, ou première clé présente de `cles`.
std::expected<Paquet, std::string> choisir_paquet(const Manifeste& manifeste,
                                                  std::span<const std::string> cles);

// Date-heure RFC 3339 complète (« 2026-12-18T22:04:00Z », « …+01:00 »).
bool est_date_rfc3339(std::string_view texte);

} // namespace mise_a_jour
