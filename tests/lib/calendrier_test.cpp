/*
 * Checks when update verifications run, using the shell's simulated clock instead of real waiting.
 * A first successful connection begins a single cycle; a timer is armed only once a verification
 * has ended, and its expiry starts the next turn. Tests therefore wait for the timer to exist
 * before they advance the clock to it.
 */
#include "lib/banc.hpp"

namespace essai {
namespace {

using namespace std::chrono_literals;
using Calendrier = Banc;

using Liste = std::vector<std::pair<std::string, bool>>;

TEST_F(Calendrier, UnSeulCalendrierQuelQueSoitLeNombreDEnvois) {
    configurer("https://serveur.fr/");
    joignable("https://serveur.fr/");
    demarrer();
    coquille.attendre_repos();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(texte(*appeler("reessayer")), "null");
    }
    coquille.attendre_repos();
    // One entry from startup, despite three more successful connections; the single timer confirms
    // that no second cycle was added.
    EXPECT_EQ(lire(verifications), (Liste{{"https://serveur.fr/", false}}));
    EXPECT_EQ(coquille.minuteries(), 1u);
}

TEST_F(Calendrier, JamaisQuandLesMisesAJourSontCoupees) {
    configurer("https://serveur.fr/", false, false);
    joignable("https://serveur.fr/");
    demarrer();
    coquille.attendre_repos();
    EXPECT_EQ(texte(*appeler("reessayer")), "null");
    coquille.attendre_repos();
    coquille.avancer(100h);
    coquille.attendre_repos();
    EXPECT_TRUE(lire(verifications).empty());
    EXPECT_EQ(coquille.minuteries(), 0u);
}

TEST_F(Calendrier, SixHeuresApresLaFinDUneVerification) {
    configurer("https://serveur.fr/");
    joignable("https://serveur.fr/");
    retenir_verifications = true; // la première vérification attend une réponse de l'utilisateur
    demarrer();
    ASSERT_TRUE(coquille.attendre_que([&] { return lire(verifications).size() == 1; }));
    // Tant qu'elle dure, le temps passe sans nouvelle vérification.
    coquille.avancer(7h);
    // Seven hours pass with no timer armed, so they do not count toward the next delay.
    EXPECT_EQ(coquille.minuteries(), 0u);
    liberer_verifications();
    ASSERT_TRUE(coquille.attendre_que([&] { return coquille.minuteries() == 1; }));
    // 6 h is 21600 s: at 21599 s nothing may start, and one more second triggers the second
    // verification.
    coquille.avancer(21599s);
    coquille.attendre_repos();
    EXPECT_EQ(lire(verifications).size(), 1u);
    coquille.avancer(1s);
    ASSERT_TRUE(coquille.attendre_que([&] { return lire(verifications).size() == 2; }));

    // Sans serveur, le tour passe sans vérifier mais le calendrier continue ; l'adresse est relue.
    ASSERT_TRUE(coquille.attendre_que([&] { return coquille.minuteries() == 1; }));
    coquille.choisir_menu("changer-serveur");
    coquille.repondre_dialogue(0, true);
    ASSERT_TRUE(coquille.attendre_que([&] { return url_principale() == accueil; }));
    coquille.avancer(6h);
    coquille.attendre_repos();
    // The turn at 6 h finds no server, so the count stays at 2, yet a new timer replaces the
    // expired one.
    EXPECT_EQ(lire(verifications).size(), 2u);
    EXPECT_EQ(coquille.minuteries(), 1u);
    joignable("https://autre.fr/");
    EXPECT_EQ(texte(*appeler("enregistrer_serveur", {{"adresse", "autre.fr"}})), "null");
    coquille.avancer(6h);
    ASSERT_TRUE(coquille.attendre_que([&] { return lire(verifications).size() == 3; }));
    EXPECT_EQ(lire(verifications).back(),
              (std::pair<std::string, bool>{"https://autre.fr/", false}));
}

} // namespace
} // namespace essai
