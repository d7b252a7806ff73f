/*
 * Decides where each address may go: into the window, to the system's opener, or nowhere. The main
 * test is whether the address has the configured server's origin, read afresh from the shared
 * settings, so a change of server applies to the next decision. It also sends the main window to
 * the server, granting that origin the print permission first, and brings it back to the local
 * page when a server page fails to load. The error and the page to resume are stored before that
 * return, for the home page and the retry command to use.
 */
#include "coquille/origine_locale.hpp"
#include "lib/noyau.hpp"
#include "serveur/sonde.hpp"

#include <array>

namespace lib {

namespace {

std::shared_ptr<coquille::Fenetre> principale(const Application& app) {
    return app.coquille.fenetres().trouver(label_principale);
}

} // namespace

// With no server configured the answer is false for every address.
bool origine_du_serveur(const Application& app, const url::Url& adresse) {
    const auto serveur = app.etat->reglages.lire().serveur;
    // Égalité d'origines du standard : une origine opaque n'est égale à aucune.
    return serveur && serveur->origin() == adresse.origin();
}

// Hands over four schemes only. An address with another one, such as "file" or "javascript", is
// dropped without a message.
void confier_a_l_ouvreur(const Application& app, const url::Url& adresse) {
    constexpr std::array<std::string_view, 4> schemas{"http", "https", "mailto", "tel"};
    for (std::string_view s : schemas) {
        if (adresse.scheme() == s) {
            app.coquille.ouvreur().ouvrir(adresse.href());
            return;
        }
    }
}

namespace {

bool permise(const Application& app, const url::Url& adresse) {
    const std::string& schema = adresse.scheme();
    // Les pages locales le sont par leur schéma : leur nom d'hôte seul, sous un autre
    // schéma ou avec un port, désignerait un site quelconque là où il se résout.
    if (schema == "data" || schema == "blob" || schema == "about" ||
        schema == coquille::schema_local) {
        return true;
    }
    return origine_du_serveur(app, adresse);
}

} // namespace

bool navigation_permise(const Application& app, const std::string& texte) {
    const auto adresse = url::parse(texte);
    return adresse && permise(app, *adresse);
}

// The result says only whether the window may load the address; the opener is a side effect of a
// refusal. Example: a foreign frame requests a foreign "https" page without a gesture, so the
// source is known and not permitted, and nothing opens. With a gesture, the same address goes to
// the opener.
bool regle_navigation(const Application& app, const std::string& texte, const std::string& source,
                      bool geste) {
    const auto adresse = url::parse(texte);
    if (!adresse) {
        return false;
    }
    if (permise(app, *adresse)) {
        return true;
    }
    // Source inconnue (l'hôte, une redirection sans référent) : la règle telle quelle.
    if (geste || source.empty() || navigation_permise(app, source)) {
        confier_a_l_ouvreur(app, *adresse);
    }
    return false;
}

// Stricter than the rule for the top page: only the server's origin gets a window. A "data" or
// "blob" address of another origin goes to the opener function, which ignores those schemes.
void regle_nouvelle_fenetre(const Poignee& app, const std::string& texte,
                            const std::string& ouvrante) {
    const auto adresse = url::parse(texte);
    if (!adresse) {
        return;
    }
    if (origine_du_serveur(*app, *adresse)) {
        ouvrir_fenetre_secondaire(app, texte, ouvrante);
    } else {
        confier_a_l_ouvreur(*app, *adresse);
    }
}

// The whole sequence runs under a lock that is not recursive, so nothing called from it may take
// the origins lock again on the same thread.
std::expected<void, std::string> envoyer_au_serveur(const Application& app,
                                                    const url::Url& adresse) {
    // Le verrou des origines reste pris de l'autorisation jusqu'à la demande de navigation.
    return app.etat->origines.avec(
        [&](std::set<std::string>& origines) -> std::expected<void, std::string> {
            const std::string origine = adresse.origin().serialize();
            if (!origines.contains(origine)) {
                // The identifier comes from the size of the set: the first origin gets
                // "serveur-1", the second "serveur-2". The lock keeps two tasks from computing the
                // same number.
                coquille::Capacite capacite{
                    "serveur-" + std::to_string(origines.size() + 1),
                    {std::string(label_principale), "fenetre-*"},
                    {},
                    {origine + "/*"},
                    {"allow-imprimer"},
                };
                if (auto ajout = app.coquille.pont().permissions().ajouter_capacite(capacite);
                    !ajout) {
                    return std::unexpected(ajout.error());
                }
                // Recorded only after the permission was added, so a failed attempt is tried again
                // next time. A later navigation failure leaves the origin recorded, and it is not
                // granted twice.
                origines.insert(origine);
            }
            auto fenetre = principale(app);
            if (!fenetre) {
                return std::unexpected(std::string("Fenêtre introuvable."));
            }
            return fenetre->naviguer(adresse.href());
        });
}

namespace {

http::TypeEchec genre_http(coquille::EchecChargement::Genre genre) {
    using Genre = coquille::EchecChargement::Genre;
    switch (genre) {
    case Genre::connexion:
        return http::TypeEchec::connexion;
    case Genre::resolution:
        return http::TypeEchec::resolution;
    case Genre::delai:
        return http::TypeEchec::delai;
    case Genre::certificat:
        return http::TypeEchec::certificat;
    case Genre::autre:
        break;
    }
    return http::TypeEchec::autre;
}

} // namespace

// True means the main window has accepted the local page in place of the failed one. A secondary
// window, an unreadable address or a foreign origin gives false and leaves the stored error alone.
bool echec_de_chargement(const Application& app, std::string_view label, const std::string& url,
                         const coquille::EchecChargement& echec) {
    const auto adresse = url::parse(url);
    if (label != label_principale || !adresse || !origine_du_serveur(app, *adresse)) {
        return false;
    }
    // Le message que la sonde donnerait pour le même échec : genre, puis texte du moteur.
    http::Echec requete{genre_http(echec.genre), echec.description, {echec.description}};
    app.etat->erreur.remplacer(serveur::message_d_echec(requete));
    app.etat->page_a_reprendre.remplacer(adresse->href());
    auto fenetre = principale(app);
    return fenetre && fenetre->naviguer(url_page_locale("index.html")).has_value();
}

// Forgets the server in memory only; the saved settings are not touched. The state is cleared
// before the navigation, so the local page finds "premier" when it asks.
void retour_accueil(const Application& app) {
    app.etat->reglages.avec([](serveur::Reglages& r) { r.serveur.reset(); });
    app.etat->erreur.remplacer(std::nullopt);
    app.etat->page_a_reprendre.remplacer(std::nullopt);
    if (auto fenetre = principale(app)) {
        (void)fenetre->naviguer(url_page_locale("index.html"));
    }
}

// The script tests that its function exists before calling it, so it does nothing on a page that
// does not define it.
void rafraichir_accueil(const Application& app) {
    if (auto fenetre = principale(app)) {
        fenetre->evaluer(script_rafraichir);
    }
}

// The window is created in a task, not inside the handler that asked for it. The atomic counter
// gives each one its own label, "fenetre-1" then "fenetre-2", which matches the "fenetre-*"
// pattern of the print permission.
void ouvrir_fenetre_secondaire(const Poignee& app, std::string url, std::string ouvrante) {
    app->coquille.taches().lancer([app, url = std::move(url), ouvrante = std::move(ouvrante)] {
        const std::uint64_t n = app->compteur_fenetres.fetch_add(1);
        // Un échec de création est abandonné : rien à montrer ni à réessayer.
        (void)creer_fenetre(app, "fenetre-" + std::to_string(n), url, ouvrante);
    });
}

} // namespace lib
