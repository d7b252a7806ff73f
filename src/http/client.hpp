#pragma once
// Client HTTP : un GET à la fois, résultat typé. L'implémentation système
// (libcurl sous Linux) vit dans http/curl.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace http {

using Entetes = std::vector<std::pair<std::string, std::string>>;

struct Requete {
    std::string url;
    Entetes entetes;                         // exactement ceux-ci (plus Host)
    std::chrono::milliseconds delai{10'000}; // tout l'échange, corps compris
    long redirections_max = 10;
    // Vrai : une redirection ne peut mener qu'à une adresse https (jamais de repli en clair).
    bool redirections_https_seulement = false;
};

enum class TypeEchec { certificat, delai, resolution, connexion, autre };

struct Echec {
    TypeEchec type = TypeEchec::autre;
    std::string description;         // description d'une ligne, celle du client
    std::vector<std::string> causes; // chaîne des causes sous l'erreur de tête
};

struct Reponse {
    long statut = 0;
    Entetes entetes;
    std::string corps;
    // L'en-tête est arrivé mais la lecture du corps a échoué (délai compris).
    std::optional<Echec> echec_corps;
};

class Client {
public:
    virtual ~Client() = default;
    virtual std::expected<Reponse, Echec> get(const Requete& requete) = 0;
};

// Fabrique un client neuf ; l'erreur est la description du client.
using FabriqueClient = std::function<std::expected<std::unique_ptr<Client>, std::string>()>;

// Le client du système : magasin de certificats et mandataire du système.
std::expected<std::unique_ptr<Client>, std::string> client_systeme();

} // namespace http
