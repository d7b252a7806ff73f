#pragma once
// Démarrage de l'installeur Windows téléchargé (mode « passive », relance demandée).
// L'algorithme est portable ; seul le lancement passe par la couche système.

#include "systeme/systeme.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mise_a_jour {

enum class GenrePaquet { programme_installation, windows_installer }; // .exe, .msi

// Reconnaissance par les premiers octets.
std::expected<GenrePaquet, std::string> reconnaitre_paquet(std::string_view donnees);

// Un paramètre tel que CommandLineToArgvW le relira à l'identique.
std::string citer_parametre(std::string_view argument);

struct Commande {
    std::filesystem::path programme;
    std::string parametres; // une seule chaîne, paramètres séparés par des espaces
};

// `racine_systeme` : valeur de SYSTEMROOT, si elle existe. `arguments` : ceux de
// l'application à lui rendre à la relance.
Commande commande_installation(GenrePaquet genre, const std::filesystem::path& fichier,
                               std::span<const std::string> arguments,
                               const std::optional<std::string>& racine_systeme);

// Écrit le paquet dans un fichier neuf (nom aléatoire, création exclusive) de `dossier`.
std::expected<std::filesystem::path, std::string>
ecrire_paquet(std::string_view donnees, GenrePaquet genre, const std::filesystem::path& dossier);

// Paquet Debian (« !<arch> » puis « debian-binary »).
bool est_paquet_debian(std::string_view donnees);

// Copie marquée « deb » : le paquet vérifié est déposé dans `dossier` (les téléchargements
// de l'utilisateur) sous « ombrelis_<version>.deb », sans jamais remplacer un fichier ;
// son installation reste au gestionnaire de paquets du système.
std::expected<std::filesystem::path, std::string>
deposer_paquet_debian(std::string_view donnees, std::string_view version,
                      const std::filesystem::path& dossier);

struct Installation {
    const systeme::Environnement& environnement;
    const systeme::DossiersConnus& dossiers;
    systeme::Lanceur& lanceur;
    std::span<const std::string> arguments;
    std::function<void(int)> terminer; // met fin au processus avec ce code
};

// Reconnaît, écrit, lance, puis termine le processus avec le code 0. Ne revient
// qu'en cas d'échec (ou si `terminer` revient, dans les essais).
std::expected<void, std::string> installer(std::string_view donnees, const Installation& poste);

} // namespace mise_a_jour
