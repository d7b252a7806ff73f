#pragma once
// Pont de commandes des pages vers l'hôte : commandes par nom, arguments et
// résultats JSON, échecs en texte. La coquille de plateforme reçoit chaque appel
// d'une page et le remet à Pont::recevoir, qui le contrôle puis le distribue.

#include "coquille/permissions.hpp"

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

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

private:
    TablePermissions table_;
    GestionnaireCommandes gestionnaire_;
};

} // namespace coquille
