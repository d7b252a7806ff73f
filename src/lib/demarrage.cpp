/*
 * Builds the application and runs it: the instance check comes first, then the menu and bridge
 * handlers, the shared state, the main window, the tray icon and finally the shell's loop. The
 * main window opens on the local page, and a background task sends it to the server only once a
 * probe succeeds. Windows created here share one set of handlers, which forward events to the
 * navigation and download rules. An installation failure ends the program with status 101.
 */
#include "configuration/configuration.hpp"
#include "coquille/origine_locale.hpp"
#include "lib/noyau.hpp"

#include <iostream>

namespace lib {

std::string url_page_locale(std::string_view chemin) {
    // Leading slashes are all dropped before one is put back, so "index.html" and "//index.html"
    // give the same address.
    while (chemin.starts_with('/')) {
        chemin.remove_prefix(1);
    }
    return std::string(coquille::origine_locale) + "/" + std::string(chemin);
}

// Used for the main window and the secondary ones alike. The handlers capture copies, so they stay
// valid once this function has returned and the description has been moved away.
std::expected<std::shared_ptr<coquille::Fenetre>, std::string>
creer_fenetre(const Poignee& app, std::string label, const AdresseFenetre& adresse,
              std::string ouvrante) {
    coquille::DescriptionFenetre description;
    description.label = std::move(label);
    description.ouvrante = std::move(ouvrante);
    description.url = std::holds_alternative<PageLocale>(adresse)
                          ? url_page_locale(std::get<PageLocale>(adresse).chemin)
                          : std::get<std::string>(adresse);
    description.titre = std::string(configuration::nom_produit);
    // Chaque gestionnaire garde sa propre copie de la poignée.
    description.gestionnaires.navigation_permise = [app](const std::string& url) {
        return navigation_permise(*app, url);
    };
    description.gestionnaires.navigation = [app](const std::string& url, const std::string& source,
                                                 bool geste) {
        return regle_navigation(*app, url, source, geste);
    };
    // The label parameter has already been moved into the description, so the capture copies it
    // from there; reading the parameter here could give an empty string.
    description.gestionnaires.nouvelle_fenetre =
        [app, label = description.label](const std::string& url) {
            regle_nouvelle_fenetre(app, url, label);
        };
    description.gestionnaires.echec_chargement =
        [app, label = description.label](const std::string& url,
                                         const coquille::EchecChargement& echec) {
            return echec_de_chargement(*app, label, url, echec);
        };
    description.gestionnaires.telechargement_demande =
        [app](const coquille::DemandeTelechargement& d) {
            return destination_telechargement(*app, d);
        };
    description.gestionnaires.telechargement_fini = [app](const coquille::FinTelechargement& f) {
        fin_telechargement(*app, f);
    };
    return app->coquille.fenetres().creer_fenetre(std::move(description));
}

// Runs in the background after startup. The periodic update checks start only if the server was
// reached and the navigation was accepted.
void tache_connexion(const Poignee& app, const url::Url& adresse) {
    if (auto sonde = app->services.sonder(adresse); sonde) {
        // Un envoi manqué après une sonde réussie reste muet.
        if (envoyer_au_serveur(*app, adresse)) {
            demarrer_verifications(app);
        }
    } else {
        // The error is stored before the refresh, so a page that asks for its state in response
        // already finds "injoignable".
        app->etat->erreur.remplacer(sonde.error());
        rafraichir_accueil(*app);
    }
}

std::expected<void, std::string> installer(const Poignee& app) {
    serveur::Reglages reglages = app->services.lire_reglages();
    // Copied out first, since the settings are moved into the shared state on the next line.
    const std::optional<url::Url> adresse = reglages.serveur;
    // The state must exist before the first window: the navigation handlers dereference it without
    // a null check.
    app->etat = std::make_shared<Etat>(std::move(reglages));

    auto principale = creer_fenetre(app, std::string(label_principale), PageLocale{"index.html"});
    if (!principale) {
        return std::unexpected("fenêtre principale : " + principale.error());
    }
    if (auto plateau = app->coquille.plateau().creer_plateau(description_plateau()); !plateau) {
        return std::unexpected("icône de notification : " + plateau.error());
    }
    if (adresse) {
        // La connexion de la page s'ouvre pendant que la sonde tourne : sans requête,
        // elle n'apprend au serveur rien que la sonde ne lui dise au même instant, et la
        // page n'attend plus ses poignées de main une fois la sonde revenue.
        (*principale)->prechauffer(adresse->href());
        app->coquille.taches().lancer([app, adresse = *adresse] { tache_connexion(app, adresse); });
    }
    return {};
}

// The handle keeps a reference to the shell, not a copy, so the shell must outlive every handler
// and task that holds the handle.
int executer(coquille::Coquille& coquille, Services services) {
    auto app = std::make_shared<Application>(coquille, std::move(services));
    // L'instance unique d'abord : une seconde copie finit avant de lire quoi que ce soit.
    if (!coquille.garder_instance_unique([app] { action_menu(app, "ouvrir"); })) {
        return 0;
    }
    // With no folder service or no roaming folder, startup goes on without installing the window
    // memory.
    if (auto dossier = app->services.systeme.dossiers
                           ? app->services.systeme.dossiers->donnees_itinerantes()
                           : std::nullopt) {
        coquille.installer_memoire_fenetres(*dossier / configuration::identifiant /
                                            ".window-state.json");
    }
    // The menu and the bridge are registered before installation creates the main window, so their
    // handlers are in place when its page sends a first command.
    coquille.enregistrer_menu([app](const std::string& id) { action_menu(app, id); });
    coquille.pont().enregistrer(
        [app](const coquille::Appel& appel, const coquille::Reponse& reponse) {
            return traiter_commande(app, appel, reponse);
        });
    if (auto installe = installer(app); !installe) {
        std::cerr << "l'application n'a pas pu démarrer: " << installe.error() << std::endl;
        return 101;
    }
    return coquille.executer();
}

} // namespace lib
