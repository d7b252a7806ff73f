/*
 * These tests drive the notification-area menu through the in-memory shell coquille and judge each
 * choice by what the shell and the bench recorded: window traces, dialogs, exit codes, checks and
 * saved addresses. Where a server matters, configurer and joignable run before demarrer. A choice
 * may finish later than the call that makes it, so the tests wait with attendre_repos or
 * attendre_que before reading results.
 */
#include "lib/banc.hpp"

namespace essai {
namespace {

using Menu = Banc;

TEST_F(Menu, IconeEtEntrees) {
    demarrer();
    auto plateau = coquille.plateau_cree();
    ASSERT_TRUE(plateau);
    EXPECT_EQ(plateau->id, "principale");
    EXPECT_EQ(plateau->infobulle, "Ombrelis");
    // Copied into pairs so that one comparison covers ids, labels, order and the number of
    // entries.
    std::vector<std::pair<std::string, std::string>> entrees;
    for (const auto& e : plateau->menu) {
        entrees.emplace_back(e.id, e.libelle);
    }
    EXPECT_EQ(entrees, (std::vector<std::pair<std::string, std::string>>{
                           {"ouvrir", "Ouvrir Ombrelis"},
                           {"", ""},
                           {"mises-a-jour", "Rechercher les mises à jour\u2026"},
                           {"changer-serveur", "Changer de serveur\u2026"},
                           {"", ""},
                           {"quitter", "Quitter"},
                       }));
}

TEST_F(Menu, OuvrirQuitterEtInconnu) {
    demarrer();
    // The window starts minimised so that both choices can be told apart: the unknown id must
    // leave it minimised, and "ouvrir" must restore, show and focus it.
    coquille.reduire("principale");
    coquille.choisir_menu("inconnu");
    EXPECT_TRUE(coquille.trace("principale")->reduite);
    coquille.choisir_menu("ouvrir");
    auto t = coquille.trace("principale");
    EXPECT_TRUE(!t->reduite && t->visible && t->focalisee);
    // Checked before "quitter", so the single 0 read afterwards can only come from that choice.
    EXPECT_TRUE(coquille.sorties().empty());
    coquille.choisir_menu("quitter");
    EXPECT_EQ(coquille.sorties(), std::vector<int>{0});
}

TEST_F(Menu, RechercherLesMisesAJour) {
    demarrer();
    coquille.choisir_menu("mises-a-jour");
    coquille.attendre_repos();
    // This test has configured no server yet, so the request ends without a check and without a
    // dialog.
    EXPECT_TRUE(lire(verifications).empty());
    EXPECT_TRUE(coquille.dialogues_montres().empty());

    // Sur demande, même quand la politique coupe les vérifications automatiques.
    memoire::CoquilleMemoire locale;
    // With these settings, startup on its own records no check, even though the server answers;
    // the menu choice below is then the only source of a record.
    configurer("https://serveur.fr/", false, false);
    joignable("https://serveur.fr/");
    // A second shell gets its own startup while verifications stays shared with the first run.
    // That is why the list has to be empty up to this point.
    lib::executer(locale, services());
    locale.attendre_repos();
    EXPECT_TRUE(lire(verifications).empty());
    locale.choisir_menu("mises-a-jour");
    locale.attendre_repos();
    // Exactly one check, carrying the configured address and true.
    EXPECT_EQ(lire(verifications),
              (std::vector<std::pair<std::string, bool>>{{"https://serveur.fr/", true}}));
}

TEST_F(Menu, ChangementVerrouille) {
    // The second argument locks the address.
    configurer("https://serveur.fr/", true);
    joignable("https://serveur.fr/");
    demarrer();
    coquille.attendre_repos();
    coquille.choisir_menu("changer-serveur");
    // The page command answers "null" like a success, yet it shows the same dialog as the menu:
    // one from each path makes the two expected below.
    EXPECT_EQ(texte(*appeler("changer_de_serveur", {}, accueil)), "null");
    auto dialogues = coquille.dialogues_montres();
    ASSERT_EQ(dialogues.size(), 2u);
    for (const auto& d : dialogues) {
        EXPECT_EQ(d.dialogue.titre, "Ombrelis");
        EXPECT_EQ(d.dialogue.message,
                  "L'adresse du serveur est fixée par votre service informatique.");
        EXPECT_EQ(d.dialogue.genre, coquille::GenreDialogue::information);
        EXPECT_EQ(d.dialogue.bouton_accepter, "OK");
        // With no cancel button the dialog only informs. Accepting it must therefore change
        // nothing, which the unchanged address confirms at the end.
        EXPECT_FALSE(d.dialogue.bouton_annuler);
    }
    coquille.repondre_dialogue(0, true);
    coquille.attendre_repos();
    EXPECT_EQ(url_principale(), "https://serveur.fr/");
}

TEST_F(Menu, ConfirmationAnnuleePuisAcceptee) {
    configurer("https://serveur.fr/");
    joignable("https://serveur.fr/");
    demarrer();
    coquille.attendre_repos();
    // The whole state is kept as text, so a cancelled change can be compared field by field in one
    // go.
    const std::string connecte = infos();

    coquille.choisir_menu("changer-serveur");
    auto d = coquille.dialogues_montres().at(0).dialogue;
    EXPECT_EQ(d.titre, "Changer de serveur");
    EXPECT_EQ(d.message, "Vous allez quitter ce serveur pour en indiquer un autre.");
    EXPECT_EQ(d.genre, coquille::GenreDialogue::information);
    EXPECT_EQ(d.bouton_accepter, "Changer d'adresse");
    EXPECT_EQ(d.bouton_annuler, "Annuler");
    // Dialogs are answered by their position in the order shown, and answered ones keep their
    // place: the second request is therefore number 1.
    coquille.repondre_dialogue(0, false);
    coquille.attendre_repos();
    EXPECT_EQ(infos(), connecte);
    EXPECT_EQ(url_principale(), "https://serveur.fr/");

    coquille.choisir_menu("changer-serveur");
    coquille.repondre_dialogue(1, true);
    // The return to the home page follows the answer with a delay, so the test waits for the
    // address before reading the state.
    ASSERT_TRUE(coquille.attendre_que([&] { return url_principale() == accueil; }));
    coquille.attendre_repos();
    EXPECT_EQ(
        infos(),
        R"({"version":"1.0.5","etat":"premier","serveur":null,"verrouille":false,"erreur":null})");
    // Le fichier personnel n'est pas touché.
    EXPECT_TRUE(lire(enregistrements).empty());
}

// Depuis la vue injoignable : le changement confirmé efface aussi la dernière erreur.
TEST_F(Menu, ChangementDepuisUnServeurInjoignable) {
    configurer("https://serveur.fr/");
    // The server is configured but not made reachable, so the launch ends in failure.
    demarrer();
    // A script in the main page marks the moment when startup has reached that page; the change is
    // requested only after it.
    ASSERT_TRUE(
        coquille.attendre_que([&] { return !coquille.trace("principale")->scripts.empty(); }));
    coquille.attendre_repos();
    EXPECT_EQ(texte(*appeler("changer_de_serveur")), "null");
    coquille.repondre_dialogue(0, true);
    // The wait is on the state, not on the address. The full comparison that follows then shows
    // that server and error have both gone back to null.
    ASSERT_TRUE(
        coquille.attendre_que([&] { return infos().find("premier") != std::string::npos; }));
    coquille.attendre_repos();
    EXPECT_EQ(
        infos(),
        R"({"version":"1.0.5","etat":"premier","serveur":null,"verrouille":false,"erreur":null})");
    EXPECT_EQ(url_principale(), accueil);
}

} // namespace
} // namespace essai
