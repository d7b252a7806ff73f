/*
 * Runs the application against an in-memory shell and checks the state it settles in after a
 * normal start, a failed one or a second launch. Settings, probe answers and simulated failures
 * must be in place before demarrer, because startup uses them at once. The connection then goes on
 * in the background, so a test waits for attendre_repos before it reads window traces, recorded
 * calls or the JSON from infos.
 */
#include "lib/banc.hpp"

namespace essai {
namespace {

using Demarrage = Banc;

TEST_F(Demarrage, SansServeurPremierLancement) {
    EXPECT_EQ(demarrer(), 0);
    // Without this wait, the checks below for an empty probe list could pass merely because a
    // probe had not been recorded yet.
    coquille.attendre_repos();
    auto principale = coquille.trace("principale");
    ASSERT_TRUE(principale);
    const auto& d = principale->description;
    EXPECT_EQ(d.url, "ombrelis://ombrelis.invalid/index.html");
    EXPECT_EQ(principale->url_courante, d.url);
    EXPECT_EQ(d.titre, "Ombrelis");
    EXPECT_EQ(std::tie(d.largeur, d.hauteur, d.largeur_min, d.hauteur_min),
              std::make_tuple(1280, 820, 900, 600));
    EXPECT_TRUE(coquille.plateau_cree());
    EXPECT_EQ(coquille.fichier_memoire(),
              dossier / "itinerant" / "fr.velmor.ombrelis" / ".window-state.json");
    EXPECT_TRUE(lire(sondes).empty());
    EXPECT_TRUE(principale->prechauffees.empty());
    EXPECT_EQ(
        infos(),
        R"({"version":"1.0.5","etat":"premier","serveur":null,"verrouille":false,"erreur":null})");
}

TEST_F(Demarrage, ServeurJoignable) {
    // configurer only stores the address; joignable is what makes the probe succeed.
    // ServeurInjoignable leaves it out to get the failure.
    configurer("https://serveur.fr/");
    joignable("https://serveur.fr/");
    demarrer();
    // The URL changes before the work that follows the connection is over, hence a second wait
    // before the recorded verifications are read.
    ASSERT_TRUE(coquille.attendre_que([&] { return url_principale() == "https://serveur.fr/"; }));
    coquille.attendre_repos();
    EXPECT_EQ(lire(sondes), std::vector<std::string>{"https://serveur.fr/"});
    EXPECT_EQ(coquille.trace("principale")->prechauffees,
              std::vector<std::string>{"https://serveur.fr/"});
    EXPECT_EQ(lire(verifications),
              (std::vector<std::pair<std::string, bool>>{{"https://serveur.fr/", false}}));
    EXPECT_TRUE(coquille.trace("principale")->scripts.empty());
    EXPECT_EQ(
        infos(),
        R"({"version":"1.0.5","etat":"connexion","serveur":"https://serveur.fr","verrouille":false,"erreur":null})");
    // Le serveur peut maintenant imprimer dans la fenêtre principale.
    EXPECT_EQ(texte(*appeler("imprimer", {}, "https://serveur.fr/planning")), "null");
}

TEST_F(Demarrage, ServeurInjoignable) {
    configurer("https://serveur.fr:8443/", true);
    demarrer();
    // On failure the window stays on the home page, so there is no URL change to wait for; the
    // script sent to that page is the signal.
    ASSERT_TRUE(
        coquille.attendre_que([&] { return !coquille.trace("principale")->scripts.empty(); }));
    coquille.attendre_repos();
    // The && guard makes the script do nothing when the page has not defined afficher.
    EXPECT_EQ(coquille.trace("principale")->scripts,
              std::vector<std::string>{"window.afficher && window.afficher()"});
    EXPECT_EQ(url_principale(), accueil);
    EXPECT_TRUE(lire(verifications).empty());
    EXPECT_EQ(
        infos(),
        R"({"version":"1.0.5","etat":"injoignable","serveur":"https://serveur.fr:8443","verrouille":true,"erreur":"Le serveur ne répond pas."})");
}

TEST_F(Demarrage, SondeReussieMaisAccordRefuse) {
    configurer("https://serveur.fr/");
    // The probe has to succeed here, so that only the permission table can stop the connection.
    joignable("https://serveur.fr/");
    // L'identifiant du premier accord est déjà pris : la table refuse l'accord.
    ASSERT_TRUE(coquille.pont().permissions().ajouter_capacite({"serveur-1", {"x"}, {}, {}, {}}));
    demarrer();
    coquille.attendre_repos();
    EXPECT_EQ(lire(sondes).size(), 1u);
    EXPECT_EQ(url_principale(), accueil);
    // The grant comes before the navigation: once it is refused, no navigation is even requested,
    // and the home page gets no script.
    EXPECT_TRUE(coquille.trace("principale")->demandes.empty());
    EXPECT_TRUE(coquille.trace("principale")->scripts.empty());
    EXPECT_TRUE(lire(verifications).empty());
    EXPECT_EQ(
        infos(),
        R"({"version":"1.0.5","etat":"connexion","serveur":"https://serveur.fr","verrouille":false,"erreur":null})");
}

TEST_F(Demarrage, EchecsDeLInstallation) {
    struct Cas {
        const char* nom;
        void (*regler)(memoire::CoquilleMemoire&);
        bool fenetre;
    };
    // The window is created before the tray icon, so a tray failure leaves a main window behind
    // while a window failure leaves none.
    const Cas cas[] = {
        {"fenêtre", [](memoire::CoquilleMemoire& c) { c.echec_creation = "pas d'affichage"; },
         false},
        {"icône",
         [](memoire::CoquilleMemoire& c) { c.echec_plateau = "pas de zone de notification"; },
         true},
    };
    for (const Cas& c : cas) {
        // A new shell for each case keeps one case's failure and windows out of the next.
        memoire::CoquilleMemoire locale;
        c.regler(locale);
        configurer("https://serveur.fr/");
        testing::internal::CaptureStderr();
        EXPECT_EQ(lib::executer(locale, services()), 101) << c.nom;
        const std::string erreur = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(erreur.starts_with("l'application n'a pas pu démarrer: ")) << erreur;
        EXPECT_FALSE(locale.plateau_cree()) << c.nom;
        EXPECT_EQ(locale.trace("principale").has_value(), c.fenetre) << c.nom;
        locale.attendre_repos();
        EXPECT_TRUE(lire(sondes).empty()) << c.nom; // la connexion ne part pas
    }
}

TEST_F(Demarrage, SecondeCopie) {
    coquille.deja_lancee = true;
    EXPECT_EQ(demarrer(), 0);
    // The second copy stops before it reads the settings, creates a window or sets the window
    // state file.
    EXPECT_EQ(lire(lectures_reglages), 0);
    EXPECT_TRUE(coquille.labels_crees().empty());
    EXPECT_FALSE(coquille.fichier_memoire());
}

TEST_F(Demarrage, LaPremiereCopieRamèneSaFenetre) {
    demarrer();
    coquille.reduire("principale");
    coquille.seconde_copie();
    auto t = coquille.trace("principale");
    EXPECT_TRUE(!t->reduite && t->visible && t->focalisee);
    // Sans fenêtre principale, rien ne se passe.
    coquille.trouver("principale")->fermer();
    coquille.seconde_copie();
    // labels_crees keeps closed windows, so a size of 1 means that nothing was recreated.
    EXPECT_EQ(coquille.labels_crees().size(), 1u);
}

} // namespace
} // namespace essai
