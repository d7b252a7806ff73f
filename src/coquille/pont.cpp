#include "coquille/pont.hpp"

#include "configuration/configuration.hpp"

#include <atomic>
#include <utility>

namespace coquille {

struct Reponse::Etat {
    Rappel rappel;
    std::atomic<bool> donnee{false};
};

Reponse::Reponse(Rappel rappel) : etat_(std::make_shared<Etat>()) {
    etat_->rappel = std::move(rappel);
}

void Reponse::resoudre(nlohmann::ordered_json valeur) const {
    if (!etat_->donnee.exchange(true) && etat_->rappel) {
        etat_->rappel(true, valeur);
    }
}

void Reponse::rejeter(std::string texte) const {
    if (!etat_->donnee.exchange(true) && etat_->rappel) {
        etat_->rappel(false, nlohmann::ordered_json(std::move(texte)));
    }
}

Pont::Pont(TablePermissions table) : table_(std::move(table)) {}

void Pont::enregistrer(GestionnaireCommandes gestionnaire) {
    gestionnaire_ = std::move(gestionnaire);
}

namespace {

// Les commandes propres à la coquille : des questions sur l'application.
bool commande_coquille(const Appel& appel, const Reponse& reponse) {
    using namespace std::string_view_literals;
    const std::string& c = appel.commande;
    if (c == "app|nom"sv) {
        reponse.resoudre(std::string(configuration::nom_produit));
    } else if (c == "app|version"sv) {
        reponse.resoudre(std::string(configuration::version));
    } else if (c == "app|identifiant"sv) {
        reponse.resoudre(std::string(configuration::identifiant));
    } else if (c == "app|type_paquet"sv) {
        reponse.resoudre(std::string(configuration::type_paquet()));
    } else {
        return false;
    }
    return true;
}

} // namespace

void Pont::recevoir(const Appel& appel, const Reponse& reponse) {
    if (auto accord = table_.verifier(appel.commande, appel.contexte); !accord) {
        reponse.rejeter(std::move(accord.error()));
        return;
    }
    if (commande_coquille(appel, reponse)) {
        return;
    }
    if (gestionnaire_ && gestionnaire_(appel, reponse)) {
        return;
    }
    reponse.rejeter("Command " + appel.commande + " not found");
}

} // namespace coquille
