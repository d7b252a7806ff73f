/*
 * Answers the commands a page sends through the bridge and turns the outcome into a resolved or
 * rejected reply. Commands that must probe the server run in a background task, which replies when
 * it ends; the others reply before the handler returns. The settings, the last error and the page
 * to resume live in the shared state, which these commands read and change along with the
 * navigation rules and the startup task.
 */
#include "configuration/configuration.hpp"
#include "lib/noyau.hpp"
#include "serveur/adresse.hpp"

namespace lib {

namespace {

using Resultat = std::expected<void, std::string>;

// Each step runs only if the one before it succeeded: lock check, parsing, probe, write, then
// memory. A refused address or a failed probe or write therefore leaves the current server and
// error as they were.
Resultat enregistrer_serveur(const Poignee& app, const std::string& texte) {
    if (app->etat->reglages.lire().verrouille) {
        return std::unexpected(
            std::string("L'adresse du serveur est fixée par votre service informatique."));
    }
    auto adresse = serveur::verifier_adresse(texte);
    if (!adresse) {
        return std::unexpected(adresse.error());
    }
    if (auto sonde = app->services.sonder(*adresse); !sonde) {
        return sonde;
    }
    if (auto ecrit = app->services.enregistrer_choix(*adresse); !ecrit) {
        return ecrit;
    }
    // The memory copy changes before the navigation starts, because the navigation rules compare
    // each address with this server's origin. The old error and page to resume belong to the
    // previous choice, so they go too.
    app->etat->reglages.avec([&](serveur::Reglages& r) { r.serveur = *adresse; });
    app->etat->erreur.remplacer(std::nullopt);
    app->etat->page_a_reprendre.remplacer(std::nullopt);
    if (auto envoi = envoyer_au_serveur(*app, *adresse); !envoi) {
        return envoi;
    }
    demarrer_verifications(app);
    return {};
}

// Probes the configured server again without rewriting the settings. A failed probe replaces the
// stored error but keeps the page to resume for the next attempt; a successful one takes that page
// out, so it serves once.
Resultat reessayer(const Poignee& app) {
    const auto adresse = app->etat->reglages.lire().serveur;
    if (!adresse) {
        return std::unexpected(std::string("Aucun serveur n'est configuré."));
    }
    if (auto sonde = app->services.sonder(*adresse); !sonde) {
        app->etat->erreur.remplacer(sonde.error());
        return sonde;
    }
    app->etat->erreur.remplacer(std::nullopt);
    // Après une page du serveur qui n'a pas pu se charger, on y revient.
    const auto page = app->etat->page_a_reprendre.avec(
        [](std::optional<std::string>& p) { return std::exchange(p, std::nullopt); });
    const auto reprise = page ? url::parse(*page) : std::nullopt;
    // The saved page counts only if it still has the server's origin. A page saved on port 8443 is
    // dropped for the server's own address once the server is on port 443.
    const url::Url& cible = reprise && reprise->origin() == adresse->origin() ? *reprise : *adresse;
    if (auto envoi = envoyer_au_serveur(*app, cible); !envoi) {
        return envoi;
    }
    demarrer_verifications(app);
    return {};
}

void repondre(const coquille::Reponse& reponse, const Resultat& resultat) {
    if (resultat) {
        reponse.resoudre(nullptr);
    } else {
        reponse.rejeter(resultat.error());
    }
}

} // namespace

nlohmann::ordered_json etat_accueil(const Application& app) {
    const serveur::Reglages reglages = app.etat->reglages.lire();
    const std::optional<std::string> erreur = app.etat->erreur.lire();
    nlohmann::ordered_json etat;
    etat["version"] = std::string(configuration::version);
    // A missing server wins over an error: with no server the state is "premier" even if an error
    // is stored. With a server, a stored error gives "injoignable", otherwise "connexion".
    etat["etat"] = !reglages.serveur ? "premier" : erreur ? "injoignable" : "connexion";
    etat["serveur"] =
        reglages.serveur ? nlohmann::ordered_json(reglages.serveur->origin().serialize()) : nullptr;
    etat["verrouille"] = reglages.verrouille;
    etat["erreur"] = erreur ? nlohmann::ordered_json(*erreur) : nullptr;
    return etat;
}

// Returns true once the command is recognised, even when its reply is a rejection; false is kept
// for names that match no branch.
bool traiter_commande(const Poignee& app, const coquille::Appel& appel,
                      const coquille::Reponse& reponse) {
    const std::string& c = appel.commande;
    if (c == "infos") {
        reponse.resoudre(etat_accueil(*app));
    } else if (c == "enregistrer_serveur") {
        // Arguments that are not an object yield the end iterator, so they meet the same rejection
        // as a missing field.
        const auto champ =
            appel.arguments.is_object() ? appel.arguments.find("adresse") : appel.arguments.end();
        if (champ == appel.arguments.end() || !champ->is_string()) {
            reponse.rejeter(
                "La commande enregistrer_serveur attend l'argument « adresse » (un texte).");
            return true;
        }
        // The task may run after this handler has returned, so it holds copies of the handle, the
        // text and the reply.
        app->coquille.taches().lancer([app, texte = champ->get<std::string>(), reponse] {
            repondre(reponse, enregistrer_serveur(app, texte));
        });
    } else if (c == "reessayer") {
        app->coquille.taches().lancer([app, reponse] { repondre(reponse, reessayer(app)); });
    } else if (c == "changer_de_serveur") {
        changer_de_serveur(app);
        reponse.resoudre(nullptr);
    } else if (c == "imprimer") {
        auto fenetre = app->coquille.fenetres().trouver(appel.contexte.fenetre);
        repondre(reponse, fenetre ? fenetre->imprimer()
                                  : std::unexpected(std::string("Fenêtre introuvable.")));
    } else {
        return false;
    }
    return true;
}

} // namespace lib
