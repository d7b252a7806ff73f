/*
 * Connects the application to the real modules: settings, server probe, update check and system
 * HTTP client. Each service is a closure that carries its own copies of what it needs, except the
 * shell, which is held by reference. The resulting bundle goes to the startup routine, which
 * reaches those modules through it alone.
 */
#include "configuration/configuration.hpp"
#include "lib/application.hpp"
#include "mise_a_jour/verification.hpp"
#include "serveur/reglages.hpp"
#include "serveur/sonde.hpp"

namespace lib {

// Gathers what an update check needs, once, at startup; later checks reuse these values. The
// server address is not among them, as it is passed on each call.
mise_a_jour::Contexte contexte_mise_a_jour(coquille::Coquille& coquille,
                                           const systeme::Systeme& systeme,
                                           http::FabriqueClient fabrique,
                                           std::vector<std::string> arguments) {
    mise_a_jour::Contexte contexte;
    // La coquille vit plus longtemps que toute tâche : une référence sans propriété suffit.
    contexte.dialogues =
        std::shared_ptr<coquille::Dialogues>(std::shared_ptr<void>(), &coquille.dialogues());
    contexte.fabrique_client = fabrique;
    contexte.environnement = systeme.environnement;
    contexte.dossiers = systeme.dossiers;
    contexte.lanceur = systeme.lanceur;
    // Captures the shell by reference, so it must still be alive when a check asks the program to
    // quit.
    contexte.terminer = [&coquille](int code) { coquille.quitter(code); };
    contexte.nom_produit = std::string(configuration::nom_produit);
    contexte.version = std::string(configuration::version);
    contexte.type_paquet = std::string(configuration::type_paquet());
    contexte.cle_publique = std::string(configuration::mise_a_jour().cle_publique);
    contexte.version_signee_requise = configuration::mise_a_jour().version_signee_requise;
    contexte.arguments = std::move(arguments);
    return contexte;
}

Services services_reels(coquille::Coquille& coquille, const systeme::Systeme& systeme,
                        http::FabriqueClient fabrique, std::vector<std::string> arguments) {
    auto contexte = contexte_mise_a_jour(coquille, systeme, fabrique, std::move(arguments));
    Services services;
    services.systeme = systeme;
    // The closures outlive this call, so they copy the system services instead of keeping the
    // reference received as a parameter.
    services.lire_reglages = [systeme] { return serveur::lire_reglages(systeme); };
    services.enregistrer_choix = [systeme](const url::Url& adresse) {
        return serveur::enregistrer_choix_personnel(systeme, adresse);
    };
    services.sonder = [fabrique](const url::Url& adresse) {
        return serveur::sonder_serveur(adresse, fabrique);
    };
    // The context is copied into the closure, so automatic and interactive checks work from the
    // same frozen configuration.
    services.verifier_mise_a_jour = [contexte](const url::Url& adresse, bool interactif) {
        mise_a_jour::verifier(contexte, adresse, interactif);
    };
    return services;
}

// The factory is a function, not a client, so whoever needs a client asks for one when the time
// comes.
int lancer(coquille::Coquille& coquille, const systeme::Systeme& systeme,
           std::vector<std::string> arguments) {
    return executer(coquille, services_reels(
                                  coquille, systeme, [] { return http::client_systeme(); },
                                  std::move(arguments)));
}

} // namespace lib
