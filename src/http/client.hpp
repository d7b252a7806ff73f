#pragma once
// Client HTTP : un GET à la fois, résultat typé. L'implémentation système
// (libcurl sous Linux) vit dans http/curl.

#include <chrono>
#include <cstddef>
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
    // Taille maximale du corps, en octets. Une taille annoncée (Content-Length) plus grande
    // arrête l'échange dès la tête ; sinon la lecture s'arrête au premier octet au-delà de
    // la plus petite des deux. Dans les deux cas : echec_corps, de description
    // description_corps_trop_grand.
    std::size_t corps_max = 1u << 20;
};

enum class TypeEchec { certificat, delai, resolution, connexion, autre };

struct Echec {
    TypeEchec type = TypeEchec::autre;
    std::string description;         // description d'une ligne, celle du client
    std::vector<std::string> causes; // chaîne des causes sous l'erreur de tête
};

// La réponse finale, redirections suivies.
struct Reponse {
    long statut = 0;
    Entetes entetes;
    // Lu seulement pour un statut de 200 à 299 : hors de cette plage, la réponse est rendue
    // dès que sa tête est arrivée, corps vide et sans echec_corps.
    std::string corps;
    // La tête est arrivée mais la lecture du corps a échoué (délai, taille, mémoire).
    std::optional<Echec> echec_corps;
};

// Un statut de 200 à 299 : celui dont le corps est lu.
inline bool statut_reussi(long statut) {
    return statut >= 200 && statut <= 299;
}

class Client {
public:
    virtual ~Client() = default;
    // Ne lève pas d'exception : tout échec, manque de mémoire compris, est un Echec.
    virtual std::expected<Reponse, Echec> get(const Requete& requete) = 0;
};

// Description d'un corps plus grand que Requete::corps_max, la même pour tout client.
inline constexpr const char* description_corps_trop_grand = "Maximum file size exceeded";

// Fabrique un client neuf ; l'erreur est la description du client.
using FabriqueClient = std::function<std::expected<std::unique_ptr<Client>, std::string>()>;

// Le client du système : magasin de certificats et mandataire du système.
std::expected<std::unique_ptr<Client>, std::string> client_systeme();

} // namespace http
