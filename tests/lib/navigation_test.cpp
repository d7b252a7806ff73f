/*
 * Checks where an address ends up when a page navigates or asks for a window: kept in the
 * application, handed to the system opener, or dropped. The decision depends on the current
 * server's origin, which is set on connection and cleared by a confirmed return to the home page.
 * Secondary windows follow the same rule and take their labels from one counter, while the
 * permission table decides which commands a page may call. Windows are created and servers probed
 * in the background, so tests wait for a visible effect before they check.
 */
#include "lib/banc.hpp"

namespace essai {
namespace {

class Navigation : public Banc {
protected:
    // The address must be written as the window will report it, final slash included, because the
    // wait compares text. A failed ASSERT leaves only this helper; the calling test goes on.
    void demarrer_sur(std::string_view serveur) {
        configurer(serveur);
        joignable(serveur);
        demarrer();
        ASSERT_TRUE(coquille.attendre_que([&] { return url_principale() == serveur; }));
        coquille.attendre_repos();
    }
};

// gardee means that the window goes to the address, ouvreur that the system opener receives it.
// With both false the address is dropped: the page stays and nothing opens.
struct CasNavigation {
    std::string url;
    bool gardee;
    bool ouvreur;
};

void verifier_regle(memoire::CoquilleMemoire& coquille, const std::vector<CasNavigation>& cas) {
    for (const auto& c : cas) {
        const auto avant = coquille.ouvertures().size();
        const auto page = coquille.trace("principale")->url_courante;
        EXPECT_EQ(coquille.naviguer_page("principale", c.url), c.gardee) << c.url;
        EXPECT_EQ(coquille.trace("principale")->url_courante, c.gardee ? c.url : page) << c.url;
        const auto ouvertures = coquille.ouvertures();
        EXPECT_EQ(ouvertures.size(), avant + (c.ouvreur ? 1 : 0)) << c.url;
        // EXPECT does not stop the test, so the size is checked again before back(), which is
        // undefined on an empty list.
        if (c.ouvreur && ouvertures.size() > avant) {
            EXPECT_EQ(ouvertures.back(), c.url) << c.url;
        }
    }
}

TEST_F(Navigation, RegleSurLesPagesDuServeur) {
    demarrer_sur("https://serveur.fr/");
    // Origins are compared after parsing: port 443 is the https default and host names ignore
    // case, so the first three rows match the server. Another port, another scheme or a longer
    // host such as serveur.fr.evil makes a different origin. Foreign http and https addresses go
    // to the opener, as do mailto and tel, while ftp, ws and file are dropped.
    verifier_regle(coquille, {
                                 {"https://serveur.fr/planning?semaine=3#lundi", true, false},
                                 {"https://serveur.fr:443/", true, false},
                                 {"https://SERVEUR.fr/a", true, false},
                                 {"https://serveur.fr:8443/", false, true},
                                 {"http://serveur.fr/", false, true},
                                 {"https://serveur.fr.evil/", false, true},
                                 {"https://autre.fr/", false, true},
                                 {"mailto:accueil@serveur.fr", false, true},
                                 {"tel:+33123456789", false, true},
                                 {"ftp://serveur.fr/fichier", false, false},
                                 {"ws://serveur.fr/canal", false, false},
                                 {"file:///etc/passwd", false, false},
                                 {"data:text/html,bonjour", true, false},
                                 {"blob:https://serveur.fr/0d3f", true, false},
                                 {"about:blank", true, false},
                                 {"ombrelis://ombrelis.invalid/style.css", true, false},
                                 // L'hôte local sous un autre schéma ou un port : un site.
                                 {"http://ombrelis.invalid:8080/piege", false, true},
                                 {"https://ombrelis.invalid/", false, true},
                             });
    // La question que la coquille pose avant de savoir quel cadre navigue : sans effet.
    const auto permise = coquille.gestionnaires("principale").navigation_permise;
    EXPECT_TRUE(permise("https://serveur.fr:443/x"));
    EXPECT_FALSE(permise("https://autre.fr/"));
    EXPECT_FALSE(permise("mailto:a@b.fr"));
    EXPECT_FALSE(permise("null"));
    // Eight rows of the table went to the opener: six before the ftp row and the last two. The
    // four questions above must add none.
    EXPECT_EQ(coquille.ouvertures().size(), 8u);
}

TEST_F(Navigation, SansGesteSeulUnCadreEtrangerNOuvreRien) {
    // Redirection du serveur ou script de sa page : refusée et remise à l'ouvreur, geste ou
    // non. Lancée sans geste par une page d'une autre origine (un cadre) : refusée sans plus.
    demarrer_sur("https://serveur.fr/");
    // source is the address of the page that started the navigation, empty when none is given, and
    // geste tells whether a user action started it.
    struct Cas {
        std::string url;
        std::string source;
        bool geste;
        bool ouvreur;
    };
    const std::vector<Cas> cas{
        {"https://sso.exemple/connexion", "", false, true},
        {"https://sso.exemple/a", "https://serveur.fr/page", false, true},
        {"https://sso.exemple/b", "https://serveur.fr", false, true},
        {"https://sso.exemple/c", "ombrelis://ombrelis.invalid/index.html", false, true},
        {"https://carte.exemple/haut", "https://carte.exemple/integre", false, false},
        {"mailto:a@b.fr", "https://carte.exemple/integre", false, false},
        {"https://carte.exemple/d", "https://serveur.fr:8443/", false, false},
        {"https://carte.exemple/e", "null", false, false},
        {"https://carte.exemple/clic", "https://carte.exemple/integre", true, true},
        {"https://carte.exemple/f", "null", true, true},
    };
    for (const auto& c : cas) {
        const auto avant = coquille.ouvertures().size();
        EXPECT_FALSE(coquille.naviguer_page("principale", c.url, c.geste, c.source)) << c.url;
        EXPECT_EQ(coquille.ouvertures().size(), avant + (c.ouvreur ? 1 : 0)) << c.url;
    }
    EXPECT_EQ(url_principale(), "https://serveur.fr/");
    // Permise, elle se fait quelle que soit sa source.
    EXPECT_TRUE(coquille.naviguer_page("principale", "https://serveur.fr/cadre", false,
                                       "https://carte.exemple/integre"));
}

TEST_F(Navigation, OriginesParValeur) {
    demarrer_sur("https://10.0.0.1/");
    // Hosts are compared by value: 0x0a is hexadecimal for 10, so 0x0a.0.0.1 is the server
    // 10.0.0.1.
    verifier_regle(coquille, {
                                 {"https://10.0.0.1:443/x", true, false},
                                 {"https://0x0a.0.0.1/y", true, false},
                                 {"https://10.0.0.2/", false, true},
                             });
}

TEST_F(Navigation, SansServeurSeulesLesPagesLocales) {
    demarrer();
    // With no server configured there is no origin to match, so even an ordinary https page goes
    // to the opener.
    verifier_regle(coquille, {
                                 {"https://serveur.fr/", false, true},
                                 {"about:blank", true, false},
                                 {accueil, true, false},
                             });
}

TEST_F(Navigation, NouvellesFenetres) {
    demarrer_sur("https://serveur.fr/");
    coquille.demander_fenetre("principale", "https://serveur.fr/fiche?id=4");
    ASSERT_TRUE(coquille.attendre_que([&] { return coquille.trace("fenetre-1").has_value(); }));
    coquille.attendre_repos();
    auto fenetre = coquille.trace("fenetre-1");
    EXPECT_EQ(fenetre->url_courante, "https://serveur.fr/fiche?id=4");
    EXPECT_EQ(fenetre->description.titre, "Ombrelis");
    EXPECT_EQ(std::tie(fenetre->description.largeur, fenetre->description.hauteur),
              std::make_tuple(1280, 820));
    // Ouverte par la page de la principale : elle peut en partager le processus web.
    EXPECT_EQ(fenetre->description.ouvrante, "principale");
    EXPECT_EQ(coquille.trace("principale")->description.ouvrante, "");

    // Ailleurs : l'ouvreur ; about:blank et data: n'ouvrent rien.
    coquille.demander_fenetre("principale", "https://autre.fr/");
    // Both addresses are allowed as navigations inside an existing window, but a request for a new
    // window on them has no effect.
    coquille.demander_fenetre("principale", "about:blank");
    coquille.demander_fenetre("principale", "data:text/html,x");
    coquille.demander_fenetre("principale", "https://serveur.fr:8443/");
    coquille.attendre_repos();
    EXPECT_EQ(coquille.ouvertures(),
              (std::vector<std::string>{"https://autre.fr/", "https://serveur.fr:8443/"}));
    EXPECT_EQ(coquille.labels_crees(), (std::vector<std::string>{"principale", "fenetre-1"}));

    // La fenêtre secondaire porte les mêmes règles, et ouvre à son tour sur le même compteur.
    EXPECT_FALSE(coquille.naviguer_page("fenetre-1", "https://autre.fr/b"));
    // The opener recorded for the new window is the one that asked, here fenetre-1 and not the
    // main window.
    coquille.demander_fenetre("fenetre-1", "https://serveur.fr/suite");
    ASSERT_TRUE(coquille.attendre_que([&] { return coquille.trace("fenetre-2").has_value(); }));
    EXPECT_EQ(coquille.trace("fenetre-2")->description.ouvrante, "fenetre-1");

    // Fermer n'en rend pas le numéro ; un échec de création le consomme aussi, sans bruit.
    coquille.trouver("fenetre-1")->fermer();
    coquille.echec_creation = "refus";
    coquille.demander_fenetre("principale", "https://serveur.fr/x");
    // Creation happens after the request returns, so the simulated failure must stay set until the
    // shell is idle; cleared sooner, it might not apply to this request.
    coquille.attendre_repos();
    coquille.echec_creation.reset();
    coquille.demander_fenetre("principale", "https://serveur.fr/y");
    ASSERT_TRUE(coquille.attendre_que([&] { return coquille.trace("fenetre-4").has_value(); }));
    // Number 3 went to the failed creation, so the next window is fenetre-4. The closed fenetre-1
    // stays in the list, since it was created.
    EXPECT_EQ(coquille.labels_crees(),
              (std::vector<std::string>{"principale", "fenetre-1", "fenetre-2", "fenetre-4"}));

    // imprimer est permis aux pages du serveur dans fenetre-*, pas les commandes de l'accueil.
    EXPECT_EQ(texte(*appeler("imprimer", {}, "https://serveur.fr/y", "fenetre-4")), "null");
    EXPECT_EQ(coquille.trace("fenetre-4")->impressions, 1);
    EXPECT_EQ(texte(*appeler("infos", {}, "https://serveur.fr/y", "fenetre-4")),
              "Command infos not allowed by ACL");
    // Even the home page is refused here: the right to call infos depends on the window's label as
    // well as on the page's address.
    EXPECT_EQ(texte(*appeler("infos", {}, accueil, "fenetre-4")),
              "Command infos not allowed by ACL");
}

TEST_F(Navigation, CompteurSousConcurrence) {
    demarrer_sur("https://serveur.fr/");
    for (int i = 0; i < 8; ++i) {
        coquille.demander_fenetre("principale", "https://serveur.fr/" + std::to_string(i));
    }
    // Nine labels are the main window plus the eight requested.
    ASSERT_TRUE(coquille.attendre_que([&] { return coquille.labels_crees().size() == 9; }));
    auto labels = coquille.labels_crees();
    // adjacent_find sees only neighbouring duplicates, hence the sort; the first label,
    // "principale", stays in front.
    std::sort(labels.begin() + 1, labels.end());
    EXPECT_EQ(std::adjacent_find(labels.begin(), labels.end()), labels.end());
    EXPECT_TRUE(coquille.trace("fenetre-8").has_value());
}

TEST_F(Navigation, AccordsUneFoisParOrigine) {
    configurer("https://a.fr/");
    joignable("https://a.fr/");
    joignable("https://b.fr/");
    demarrer();
    coquille.attendre_repos();
    // Renvoyer au même serveur : une navigation de plus, pas d'accord de plus.
    EXPECT_EQ(texte(*appeler("reessayer")), "null");
    // The first request comes from startup, the second from reessayer.
    EXPECT_EQ(coquille.trace("principale")->demandes,
              (std::vector<std::string>{"https://a.fr/", "https://a.fr/"}));
    auto& table = coquille.pont().permissions();
    // The table refuses an identifier already in use, so a refusal here proves that startup made
    // its grant under "serveur-1".
    EXPECT_FALSE(table.ajouter_capacite({"serveur-1", {"x"}, {}, {}, {}}));

    // Un autre serveur, après un changement confirmé : le deuxième accord.
    coquille.choisir_menu("changer-serveur");
    // The menu entry only raises a question; the return to the home page waits for the answer to
    // dialog 0.
    ASSERT_TRUE(coquille.attendre_que([&] { return coquille.dialogues_montres().size() == 1; }));
    coquille.repondre_dialogue(0, true);
    ASSERT_TRUE(coquille.attendre_que([&] { return url_principale() == accueil; }));
    coquille.attendre_repos();
    EXPECT_EQ(texte(*appeler("enregistrer_serveur", {{"adresse", "b.fr"}})), "null");
    EXPECT_EQ(url_principale(), "https://b.fr/");
    EXPECT_FALSE(table.ajouter_capacite({"serveur-2", {"x"}, {}, {}, {}}));
    // This one is accepted because the identifier is still free: two servers, two grants, and none
    // for the retry on a.fr.
    EXPECT_TRUE(table.ajouter_capacite({"serveur-3", {"x"}, {}, {}, {}}));
    // L'ancien serveur garde son accord pour le reste de l'exécution.
    EXPECT_EQ(texte(*appeler("imprimer", {}, "https://b.fr/")), "null");
    EXPECT_EQ(texte(*appeler("imprimer", {}, "https://a.fr/")), "null");
    // c.fr was never connected to, so it has no grant.
    EXPECT_EQ(texte(*appeler("imprimer", {}, "https://c.fr/")),
              "Command imprimer not allowed by ACL");
}

TEST_F(Navigation, RetourALAccueilLaisseLesFenetresSecondaires) {
    demarrer_sur("https://serveur.fr/");
    coquille.demander_fenetre("principale", "https://serveur.fr/fiche");
    ASSERT_TRUE(coquille.attendre_que([&] { return coquille.trace("fenetre-1").has_value(); }));
    coquille.choisir_menu("changer-serveur");
    ASSERT_TRUE(coquille.attendre_que([&] { return coquille.dialogues_montres().size() == 1; }));
    coquille.repondre_dialogue(0, true);
    ASSERT_TRUE(coquille.attendre_que([&] { return url_principale() == accueil; }));
    EXPECT_EQ(coquille.trace("fenetre-1")->url_courante, "https://serveur.fr/fiche");
    // The secondary window keeps its page, but after the return there is no current server: an
    // address on the same site now counts as foreign and goes to the opener.
    EXPECT_FALSE(coquille.naviguer_page("fenetre-1", "https://serveur.fr/autre"));
    EXPECT_EQ(coquille.ouvertures().back(), "https://serveur.fr/autre");
}

// Fermer la dernière fenêtre, quelle qu'elle soit, finit le programme avec le statut 0.
TEST_F(Navigation, LaDerniereFenetreFermeeFinitLeProgramme) {
    demarrer_sur("https://serveur.fr/");
    coquille.demander_fenetre("principale", "https://serveur.fr/fiche");
    ASSERT_TRUE(coquille.attendre_que([&] { return coquille.trace("fenetre-1").has_value(); }));
    coquille.trouver("principale")->fermer();
    // The main window has no special role here: closing it does not end the program while another
    // window is open.
    EXPECT_TRUE(coquille.sorties().empty());
    coquille.trouver("fenetre-1")->fermer();
    EXPECT_EQ(coquille.sorties(), std::vector<int>{0});
}

TEST_F(Navigation, EnvoiSansFenetrePrincipale) {
    configurer("https://serveur.fr/");
    // No joignable yet: the startup probe fails and the main window stays on the home page until
    // it is closed.
    demarrer();
    coquille.attendre_repos();
    coquille.trouver("principale")->fermer();
    // The server answers from here on, so reessayer gets past the probe and fails only when it
    // needs the window. The message goes to the caller; the state keeps "connexion" and a null
    // error.
    joignable("https://serveur.fr/");
    EXPECT_EQ(texte(*appeler("reessayer")), "Fenêtre introuvable.");
    EXPECT_EQ(
        infos(),
        R"({"version":"1.0.5","etat":"connexion","serveur":"https://serveur.fr","verrouille":false,"erreur":null})");
    // Sans fenêtre principale, « ouvrir » ne fait rien : ni fenêtre recréée, ni fenêtre fermée
    // rendue visible.
    coquille.choisir_menu("ouvrir");
    // Labels and traces outlive the window, which is why the closed one can still be examined
    // here.
    EXPECT_EQ(coquille.labels_crees(), std::vector<std::string>{"principale"});
    EXPECT_FALSE(coquille.trace("principale")->focalisee);
}

} // namespace
} // namespace essai
