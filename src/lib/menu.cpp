/*
 * Describes the tray menu and carries out its choices. The identifiers listed in
 * description_plateau are the ones action_menu compares, so both must change together. Anything
 * that waits, such as a dialog answer or an update check, is handed to a task.
 */
#include "configuration/configuration.hpp"
#include "lib/noyau.hpp"

namespace lib {

coquille::DescriptionPlateau description_plateau() {
    const std::string produit(configuration::nom_produit);
    return coquille::DescriptionPlateau{
        std::string(label_principale),
        produit,
        {
            {"ouvrir", "Ouvrir " + produit},
            {"", ""},
            {"mises-a-jour", "Rechercher les mises à jour…"},
            {"changer-serveur", "Changer de serveur…"},
            {"", ""},
            {"quitter", "Quitter"},
        },
    };
}

void changer_de_serveur(const Poignee& app) {
    auto& dialogues = app->coquille.dialogues();
    // With a locked address the dialog only informs; its answer is dropped and nothing changes.
    if (app->etat->reglages.lire().verrouille) {
        (void)dialogues.montrer({std::string(configuration::nom_produit),
                                 "L'adresse du serveur est fixée par votre service informatique.",
                                 coquille::GenreDialogue::information, "OK", std::nullopt});
        return;
    }
    auto reponse = dialogues.montrer(
        {"Changer de serveur", "Vous allez quitter ce serveur pour en indiquer un autre.",
         coquille::GenreDialogue::information, "Changer d'adresse", "Annuler"});
    // La réponse s'attend sur un fil de travail : le fil d'interface ne bloque jamais.
    app->coquille.taches().lancer([app, reponse = reponse.share()] {
        if (reponse.valid() && reponse.get()) {
            retour_accueil(*app);
        }
    });
}

// Also called with "ouvrir" when a second copy of the program starts. Unknown identifiers are
// ignored.
void action_menu(const Poignee& app, std::string_view id) {
    if (id == "ouvrir") {
        if (auto fenetre = app->coquille.fenetres().trouver(label_principale)) {
            fenetre->restaurer();
            fenetre->montrer();
            fenetre->focaliser();
        }
    } else if (id == "mises-a-jour") {
        if (auto adresse = app->etat->reglages.lire().serveur) {
            // Passing true marks the check as interactive, unlike the periodic ones. It runs even
            // when the mises_a_jour setting is off; without a server nothing happens.
            app->coquille.taches().lancer(
                [app, adresse = *adresse] { app->services.verifier_mise_a_jour(adresse, true); });
        }
    } else if (id == "changer-serveur") {
        changer_de_serveur(app);
    } else if (id == "quitter") {
        app->coquille.quitter(0);
    }
}

} // namespace lib
