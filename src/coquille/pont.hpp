#pragma once
// Pont de commandes des pages vers l'hôte : commandes par nom, arguments et
// résultats JSON, échecs en texte. La coquille de plateforme reçoit chaque appel
// d'une page et le remet à Pont::recevoir, qui le contrôle puis le distribue.

#include "coquille/permissions.hpp"

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace coquille {

struct Appel {
    std::string commande;
    nlohmann::json arguments = nlohmann::json::object(); // arguments nommés
    ContexteAppel contexte;
};

// Réponse à un appel, à donner une seule fois, tout de suite ou plus tard depuis
// n'importe quel fil (la coquille la porte ensuite à la page). Les suivantes sont
// ignorées ; une réponse jamais donnée laisse la promesse de la page en attente.
class Reponse {
public:
    // Valeur ordonnée : l'ordre des membres d'un résultat fait partie de son format.
    // Un rejet porte une chaîne JSON (le texte français).
    using Rappel = std::function<void(bool reussi, const nlohmann::ordered_json& valeur)>;
    explicit Reponse(Rappel rappel);
    void resoudre(nlohmann::ordered_json valeur) const;
    void rejeter(std::string texte) const;

private:
    struct Etat;
    std::shared_ptr<Etat> etat_;
};

// Les arguments d'une commande sont des valeurs simples : un appel plus imbriqué que
// cela est refusé avant d'être lu.
inline constexpr std::size_t profondeur_maximale = 32;

// Décode le message qu'une coquille reçoit de son monde isolé pour la fenêtre `fenetre` :
// {"appel": texte JSON émis par la page ({"commande", "arguments"}), "url": adresse réelle
// du cadre appelant, "haut": cadre de tête ou non}. Le décodeur est le même pour toutes
// les coquilles ; le texte d'un refus est celui que la page reçoit. Une page locale
// encadrée est refusée ici : elle ne parle pas au nom de l'application.
std::expected<Appel, std::string> decoder_appel(std::string_view message, std::string_view fenetre);

// Vrai pour une page de notre schéma (ou une adresse illisible).
bool page_locale(std::string_view url);

// Gestionnaire des commandes de l'application. Faux : commande inconnue de lui.
using GestionnaireCommandes = std::function<bool(const Appel&, const Reponse&)>;

class Pont {
public:
    explicit Pont(TablePermissions table);
    // Une seule fois, pendant l'assemblage.
    void enregistrer(GestionnaireCommandes gestionnaire);
    TablePermissions& permissions() { return table_; }

    // Contrôle l'appel puis le distribue : commandes propres à la coquille, sinon
    // celles de l'application. Refus et absence répondent par un rejet.
    void recevoir(const Appel& appel, const Reponse& reponse);
    // Décode un message de la coquille (decoder_appel) puis le reçoit ; un message
    // refusé répond par son rejet. Toute issue répond exactement une fois.
    void recevoir_message(std::string_view message, std::string_view fenetre,
                          const Reponse& reponse);

private:
    TablePermissions table_;
    GestionnaireCommandes gestionnaire_;
};

} // namespace coquille
