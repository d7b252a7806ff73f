/*
 * Exercises the commands a page can call, checking both the answer given and the state left
 * behind: window address, probes, saved addresses and the `infos` text. Each test plans settings
 * and probe answers first, then starts the application, because startup already reads them.
 * Startup and update checks run as tasks, so tests wait with attendre_repos() or attendre_que()
 * before relying on their effects.
 */
#include "lib/banc.hpp"

namespace essai {
namespace {

using Commandes = Banc;

// Compared as raw text with infos(), so key order and spacing count as much as the values.
const char* const premier =
    R"({"version":"1.0.5","etat":"premier","serveur":null,"verrouille":false,"erreur":null})";

TEST_F(Commandes, EnregistrerServeurReussi) {
    joignable("https://serveur.fr:8443/");
    demarrer();
    EXPECT_EQ(texte(*appeler("enregistrer_serveur", {{"adresse", "  Serveur.FR:8443/chemin "}})),
              "null");
    EXPECT_EQ(lire(enregistrements), std::vector<std::string>{"https://serveur.fr:8443/"});
    EXPECT_EQ(url_principale(), "https://serveur.fr:8443/");
    EXPECT_EQ(
        infos(),
        R"({"version":"1.0.5","etat":"connexion","serveur":"https://serveur.fr:8443","verrouille":false,"erreur":null})");
    // The update check may start after the command has answered, hence the wait rather than a
    // direct comparison.
    ASSERT_TRUE(coquille.attendre_que([&] { return lire(verifications).size() == 1; }));
}

// Each refusal must give its exact message and leave saved addresses, `infos` and the window
// address as they were. `sondes` is the number of probes the command itself may add: 0 when it is
// refused beforehand, 1 when the address had to be tried.
TEST_F(Commandes, EnregistrerServeurEchecs) {
    struct Cas {
        const char* nom;
        nlohmann::json arguments;
        bool verrouille;
        std::optional<std::string> echec_ecriture;
        std::string attendu;
        std::size_t sondes;
    };
    // A missing argument and one of the wrong type share this message, unlike a blank text, which
    // has its own.
    const std::string mal_forme =
        "La commande enregistrer_serveur attend l'argument « adresse » (un texte).";
    const std::vector<Cas> cas = {
        {"vide", {{"adresse", "   "}}, false, {}, "Indiquez l'adresse du serveur.", 0},
        {"verrouillée",
         {{"adresse", "serveur.fr"}},
         true,
         {},
         "L'adresse du serveur est fixée par votre service informatique.",
         0},
        {"injoignable", {{"adresse", "serveur.fr"}}, false, {}, "Le serveur ne répond pas.", 1},
        {"écriture",
         {{"adresse", "joignable.fr"}},
         false,
         "Impossible d'enregistrer l'adresse : disque plein",
         "Impossible d'enregistrer l'adresse : disque plein",
         1},
        {"sans adresse", nlohmann::json::object(), false, {}, mal_forme, 0},
        {"adresse numérique", {{"adresse", 42}}, false, {}, mal_forme, 0},
    };
    // Reachable, so the write case gets past the probe and fails on saving; `serveur.fr` is left
    // unplanned and therefore unreachable.
    joignable("https://joignable.fr/");
    for (const Cas& c : cas) {
        // A new shell per case keeps window and application state from leaking into the next. The
        // fixture's logs do carry over, which is why probes are counted by difference.
        memoire::CoquilleMemoire locale;
        // Clears the locked address left by an earlier case.
        reglages = {};
        if (c.verrouille) {
            configurer("https://fixe.fr/", true);
            // Startup must reach the fixed server, since the last check of the loop expects the
            // window there.
            joignable("https://fixe.fr/");
        }
        echec_enregistrement = c.echec_ecriture;
        lib::executer(locale, services());
        // Startup probes a configured server by itself. Counting before it finishes would charge
        // that probe to the command, and the locked case would show 1 instead of 0.
        locale.attendre_repos();
        const auto sondes_avant = lire(sondes).size();
        const std::string avant =
            locale.appeler_et_attendre("infos", {}, {"principale", "principale", accueil})
                ->valeur.dump();
        auto r = locale.appeler_et_attendre("enregistrer_serveur", c.arguments,
                                            {"principale", "principale", accueil});
        ASSERT_TRUE(r) << c.nom;
        EXPECT_FALSE(r->reussi) << c.nom;
        EXPECT_EQ(texte(*r), c.attendu) << c.nom;
        EXPECT_EQ(lire(sondes).size() - sondes_avant, c.sondes) << c.nom;
        EXPECT_TRUE(lire(enregistrements).empty()) << c.nom;
        // The state must match the snapshot taken before the call, whatever it was: the locked
        // case starts with a server, the others with none.
        EXPECT_EQ(locale.appeler_et_attendre("infos", {}, {"principale", "principale", accueil})
                      ->valeur.dump(),
                  avant)
            << c.nom;
        EXPECT_EQ(locale.trace("principale")->url_courante,
                  c.verrouille ? "https://fixe.fr/" : accueil)
            << c.nom;
    }
}

TEST_F(Commandes, EnregistrerServeurSansFenetrePrincipale) {
    joignable("https://serveur.fr/");
    demarrer();
    // The window goes away after startup, so the command fails only at its last step, once the
    // address is probed and saved.
    coquille.trouver("principale")->fermer();
    EXPECT_EQ(texte(*appeler("enregistrer_serveur", {{"adresse", "serveur.fr"}})),
              "Fenêtre introuvable.");
    // L'adresse reste enregistrée et configurée.
    EXPECT_EQ(lire(enregistrements), std::vector<std::string>{"https://serveur.fr/"});
    EXPECT_EQ(
        infos(),
        R"({"version":"1.0.5","etat":"connexion","serveur":"https://serveur.fr","verrouille":false,"erreur":null})");
}

TEST_F(Commandes, Reessayer) {
    demarrer();
    EXPECT_EQ(texte(*appeler("reessayer")), "Aucun serveur n'est configuré.");
    // With no server configured, the command must answer before any probe.
    EXPECT_TRUE(lire(sondes).empty());
    EXPECT_EQ(infos(), premier);
}

TEST_F(Commandes, ReessayerInjoignablePuisJoignable) {
    configurer("https://serveur.fr/");
    demarrer();
    // No answer is planned yet, so startup finds the server unreachable; its probe must end before
    // the answer changes.
    coquille.attendre_repos();
    {
        std::lock_guard v(verrou);
        sondes_prevues["https://serveur.fr/"] = std::unexpected(std::string("Toujours en panne."));
    }
    // The probe's own text reaches both the caller and the `erreur` field.
    EXPECT_EQ(texte(*appeler("reessayer")), "Toujours en panne.");
    EXPECT_EQ(
        infos(),
        R"({"version":"1.0.5","etat":"injoignable","serveur":"https://serveur.fr","verrouille":false,"erreur":"Toujours en panne."})");

    // La coquille refuse la navigation : son texte revient, erreur est effacée.
    coquille.echec_navigation = "Navigation refusée par la vue web.";
    joignable("https://serveur.fr/");
    EXPECT_EQ(texte(*appeler("reessayer")), "Navigation refusée par la vue web.");
    EXPECT_EQ(
        infos(),
        R"({"version":"1.0.5","etat":"connexion","serveur":"https://serveur.fr","verrouille":false,"erreur":null})");
    // A refused navigation must not start an update check; the successful retry below starts the
    // only one.
    EXPECT_TRUE(lire(verifications).empty());

    coquille.echec_navigation.reset();
    EXPECT_EQ(texte(*appeler("reessayer")), "null");
    EXPECT_EQ(url_principale(), "https://serveur.fr/");
    ASSERT_TRUE(coquille.attendre_que([&] { return lire(verifications).size() == 1; }));
}

TEST_F(Commandes, PageDuServeurQuiNeSeChargePas) {
    configurer("https://serveur.fr/");
    joignable("https://serveur.fr/");
    demarrer();
    ASSERT_TRUE(coquille.attendre_que([&] { return url_principale() == "https://serveur.fr/"; }));
    coquille.attendre_repos();
    // Calling the handler by hand stands in for the web view reporting a failed load. Its result
    // tells whether the application took charge: false for a foreign origin, true for the server's
    // own pages.
    const auto echec = coquille.gestionnaires("principale").echec_chargement;
    using Genre = coquille::EchecChargement::Genre;
    // Une autre origine, ou la page d'erreur de la vue : rien ne change.
    EXPECT_FALSE(echec("https://autre.fr/x", {Genre::connexion, "refus"}));
    EXPECT_EQ(url_principale(), "https://serveur.fr/");
    // Le message est celui de la sonde pour le même échec.
    const std::vector<std::pair<coquille::EchecChargement, std::string>> cas{
        {{Genre::connexion, "Could not connect"}, "Connexion au serveur impossible."},
        {{Genre::resolution, "nom"}, "Serveur introuvable : vérifiez l'adresse."},
        {{Genre::delai, "trop long"}, "Le serveur ne répond pas (délai dépassé)."},
        {{Genre::autre, "Connection terminated unexpectedly"},
         "Le serveur n'a pas pu être joint (Connection terminated unexpectedly)."},
    };
    // The first three kinds replace the view's text with a fixed message; only `autre` quotes it
    // in parentheses. From the second case on, the window is already on the home page, and a new
    // failure must still replace the message.
    for (const auto& [e, message] : cas) {
        EXPECT_TRUE(echec("https://serveur.fr/planning?s=3", e));
        EXPECT_EQ(url_principale(), accueil);
        EXPECT_EQ(nlohmann::json::parse(infos())["erreur"], message);
        EXPECT_EQ(nlohmann::json::parse(infos())["etat"], "injoignable");
    }
    // Réessayer sonde, puis revient à la page qui a échoué ; la fois suivante, au serveur.
    const auto avant = lire(sondes).size();
    // The failed address, query included, is used for one retry only: the first call opens
    // `/planning?s=3`, the second the server root. The probe count rises by exactly one on the
    // first.
    EXPECT_EQ(texte(*appeler("reessayer")), "null");
    EXPECT_EQ(lire(sondes).size(), avant + 1);
    EXPECT_EQ(url_principale(), "https://serveur.fr/planning?s=3");
    EXPECT_EQ(texte(*appeler("reessayer")), "null");
    EXPECT_EQ(url_principale(), "https://serveur.fr/");
}

TEST_F(Commandes, ChangerDeServeurRepondTout) {
    demarrer();
    EXPECT_EQ(texte(*appeler("changer_de_serveur")), "null");
    // La réponse n'attend pas l'utilisateur : le dialogue est encore là, sans réponse.
    auto dialogues = coquille.dialogues_montres();
    ASSERT_EQ(dialogues.size(), 1u);
    EXPECT_FALSE(dialogues[0].repondu);
    EXPECT_EQ(dialogues[0].dialogue.titre, "Changer de serveur");
}

TEST_F(Commandes, Imprimer) {
    configurer("https://serveur.fr/");
    joignable("https://serveur.fr/");
    demarrer();
    coquille.attendre_repos();
    // The calling page must belong to the configured server's origin; its path, here `/rapport`,
    // does not matter.
    EXPECT_EQ(texte(*appeler("imprimer", {}, "https://serveur.fr/rapport")), "null");
    EXPECT_EQ(coquille.trace("principale")->impressions, 1);
    coquille.echec_impression = "Impression impossible.";
    EXPECT_EQ(texte(*appeler("imprimer", {}, "https://serveur.fr/rapport")),
              "Impression impossible.");
    // Refus du pont : la page locale, une autre origine, une autre fenêtre.
    EXPECT_EQ(texte(*appeler("imprimer")), "Command imprimer not allowed by ACL");
    EXPECT_EQ(texte(*appeler("imprimer", {}, "https://autre.fr/")),
              "Command imprimer not allowed by ACL");
    EXPECT_EQ(texte(*appeler("imprimer", {}, "https://serveur.fr/", "secondaire")),
              "Command imprimer not allowed by ACL");
    // The reverse rule: these four commands answer the local home page and are refused to the
    // server's own pages.
    for (const char* c : {"infos", "enregistrer_serveur", "reessayer", "changer_de_serveur"}) {
        EXPECT_EQ(texte(*appeler(c, {}, "https://serveur.fr/")),
                  std::string("Command ") + c + " not allowed by ACL");
    }
    // Still 1: neither the failed print nor the refused calls were counted.
    EXPECT_EQ(coquille.trace("principale")->impressions, 1);
}

} // namespace
} // namespace essai
