#pragma once
// Réglages du serveur : registre, fichier du poste, fichier personnel.

#include "systeme/systeme.hpp"
#include "url/url.hpp"

#include <expected>
#include <optional>
#include <string>

namespace serveur {

struct ReglagesDuPoste {
    std::optional<std::string> serveur;
    std::optional<bool> verrouillerServeur;
    std::optional<bool> misesAJour;
};

struct ChoixPersonnel {
    std::optional<std::string> serveur;
};

struct Reglages {
    std::optional<url::Url> serveur; // toujours une adresse canonique
    bool verrouille = false;
    bool mises_a_jour = true;
};

// N'échoue jamais : une source absente, illisible ou mal formée compte comme absente.
Reglages lire_reglages(const systeme::Systeme& systeme);

// Remplace serveur.json (écriture dans un fichier temporaire puis renommage).
std::expected<void, std::string> enregistrer_choix_personnel(const systeme::Systeme& systeme,
                                                             const url::Url& adresse);

} // namespace serveur
