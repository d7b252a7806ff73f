#pragma once
// Réglages du serveur : registre, fichier du poste, fichier personnel.

#include "systeme/systeme.hpp"
#include "url/url.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace serveur {

// Noms lus dans le registre et dans les fichiers ; les modèles de stratégie de groupe
// (outils/windows/politiques) sont vérifiés contre eux.
inline constexpr std::string_view cle_politique = "SOFTWARE\\Policies\\Tessarin\\Planivo";
inline constexpr std::string_view cle_logiciel = "SOFTWARE\\Tessarin\\Planivo";
inline constexpr std::string_view valeur_serveur = "Serveur";
inline constexpr std::string_view valeur_verrouiller = "VerrouillerServeur";
inline constexpr std::string_view valeur_mises_a_jour = "MisesAJour";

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

// Ce que la lecture a constaté, source par source, et pourquoi chacune a été retenue ou
// écartée. L'application n'en garde que `reglages` ; le diagnostic (ombrelis-reglages)
// montre le reste à l'administrateur.
struct ConstatValeur {
    std::string nom;                               // "Serveur", "VerrouillerServeur"…
    std::optional<systeme::ValeurRegistre> valeur; // absente de la clé : rien
    std::optional<std::string> texte;              // lu comme texte (Serveur)
    std::optional<bool> booleen;                   // lu comme nombre de 4 octets
    bool retenue = false;
    std::string raison; // pourquoi elle est écartée ; vide si retenue
};

struct ConstatCle {
    std::string chemin; // sous HKEY_LOCAL_MACHINE
    bool ouverte = false;
    std::vector<ConstatValeur> valeurs; // vide si la clé ne s'ouvre pas
};

struct ConstatFichier {
    std::optional<std::filesystem::path> chemin; // rien : emplacement introuvable
    bool lu = false;                             // faux : pas consulté (voir raison)
    std::optional<std::size_t> taille;           // octets lus
    bool retenu = false;
    std::string raison;                 // pourquoi il est écarté ou pas lu ; vide si retenu
    std::vector<std::string> remarques; // ce qui, sans l'écarter, n'est pas pris
    ReglagesDuPoste membres;            // ce qu'il donne (le fichier personnel : serveur)
};

struct VerdictAdresse {
    std::string source; // "registre", "fichier du poste", "fichier personnel"
    std::string texte;  // telle qu'écrite
    std::expected<url::Url, std::string> verdict;
};

struct Constat {
    bool registre_present = false; // faux : ce système n'a pas de registre
    std::vector<ConstatCle> cles;
    bool registre_retenu = false;
    ConstatFichier poste;
    ConstatFichier personnel;
    ReglagesDuPoste reglages_du_poste; // la source du poste retenue, ou rien
    std::vector<VerdictAdresse> adresses;
    std::string origine_serveur; // source de l'adresse effective, vide sans adresse
    std::string explication;     // comment les sources se sont combinées
    Reglages reglages;
};

// Lit toutes les sources comme au démarrage et dit ce qu'elles ont donné.
Constat examiner_reglages(const systeme::Systeme& systeme);

// N'échoue jamais : une source absente, illisible ou mal formée compte comme absente.
Reglages lire_reglages(const systeme::Systeme& systeme);

// Remplace serveur.json (écriture dans un fichier temporaire puis renommage).
std::expected<void, std::string> enregistrer_choix_personnel(const systeme::Systeme& systeme,
                                                             const url::Url& adresse);

} // namespace serveur
