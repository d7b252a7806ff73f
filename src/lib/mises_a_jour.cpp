#include "lib/noyau.hpp"

#include <chrono>

namespace lib {

namespace {

constexpr std::chrono::seconds intervalle{21'600};

// Une vérification, puis la suivante six heures après sa fin ; l'adresse est relue
// à chaque tour, et le tour passe sans vérifier tant qu'aucun serveur n'est configuré.
void tour(const Poignee& app) {
    if (auto adresse = app->etat->reglages.lire().serveur) {
        app->services.verifier_mise_a_jour(*adresse, false);
    }
    app->coquille.taches().lancer_apres(intervalle, [app] { tour(app); });
}

} // namespace

void demarrer_verifications(const Poignee& app) {
    if (!app->etat->reglages.lire().mises_a_jour) {
        return;
    }
    if (app->etat->verifications_lancees.exchange(true)) {
        return;
    }
    app->coquille.taches().lancer([app] { tour(app); });
}

} // namespace lib
