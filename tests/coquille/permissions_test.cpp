/*
 * Exercises the permission table from the outside: a table is built, capabilities are added to it,
 * and commands are then put to verifier with the window, the view and the page address of the
 * call. Some tests start from statique(), others hand JSON texts to depuis() to reach malformed or
 * nested sets. Additions change the table in place, so the order of ajouter_capacite and verifier
 * within a test matters. The last test covers wildcard patterns of the fenetre-* kind on their
 * own.
 */
#include "coquille/origine_locale.hpp"
#include "coquille/permissions.hpp"

#include <gtest/gtest.h>

namespace {

using coquille::ContexteAppel;
using coquille::TablePermissions;

const std::string page_locale = std::string(coquille::origine_locale) + "/index.html";

// Turns the result into text so that one comparison checks both the decision and the exact error
// message. error() is read only on the refusal branch, because an accepted result holds no error.
std::string verdict(const TablePermissions& table, std::string_view commande,
                    const ContexteAppel& contexte) {
    auto r = table.verifier(commande, contexte);
    return r ? "ok" : r.error();
}

coquille::Capacite grant_serveur(std::string id, std::string origine) {
    return {std::move(id),
            {"principale", "fenetre-*"},
            {},
            {std::move(origine) + "/*"},
            {"allow-imprimer"}};
}

// attendu holds ok or the complete error text, so a refusal for the wrong reason fails just as a
// wrong decision does.
struct Cas {
    std::string commande;
    ContexteAppel contexte;
    std::string attendu;
};

TEST(Permissions, TableStatiqueEtAccordParServeur) {
    auto table = TablePermissions::statique();
    // ASSERT stops the test here, because the lines below dereference the table.
    ASSERT_TRUE(table) << table.error();
    // The server grant is added to the static table, so the cases below see both at once.
    ASSERT_TRUE(table->ajouter_capacite(grant_serveur("serveur-1", "https://a.fr")));

    const std::string refus = " not allowed by ACL";
    // Each context lists window, view and page address. Two refusals are told apart: a known
    // command without a matching grant is not allowed, while a name the table does not know,
    // inexistante, is not found. Origins are compared after normalisation: A.fr with port 443
    // equals a.fr under https, but port 8443 or plain http is another origin. The hyphen belongs
    // to the pattern fenetre-*, so fenetre-2 matches and fenetre does not.
    const std::vector<Cas> cas = {
        // La page d'accueil, dans la fenêtre principale : ses quatre commandes et celles de la
        // coquille.
        {"infos", {"principale", "principale", page_locale}, "ok"},
        {"enregistrer_serveur", {"principale", "principale", page_locale}, "ok"},
        {"reessayer", {"principale", "principale", page_locale}, "ok"},
        {"changer_de_serveur", {"principale", "principale", page_locale}, "ok"},
        {"app|version", {"principale", "principale", page_locale}, "ok"},
        {"imprimer", {"principale", "principale", page_locale}, "Command imprimer" + refus},
        // Hors de la fenêtre principale, la page locale n'a rien.
        {"infos", {"fenetre-1", "fenetre-1", page_locale}, "Command infos" + refus},
        // Les pages du serveur : imprimer seulement, dans principale et fenetre-*.
        {"imprimer", {"principale", "principale", "https://a.fr/planning?x=1#y"}, "ok"},
        {"imprimer", {"fenetre-2", "fenetre-2", "https://A.fr:443/"}, "ok"},
        {"imprimer", {"autre", "autre", "https://a.fr/"}, "Command imprimer" + refus},
        {"imprimer", {"fenetre", "fenetre", "https://a.fr/"}, "Command imprimer" + refus},
        {"infos", {"principale", "principale", "https://a.fr/"}, "Command infos" + refus},
        {"app|version",
         {"principale", "principale", "https://a.fr/"},
         "Command app|version" + refus},
        // Autres origines, même celles qu'un simple préfixe confondrait.
        {"imprimer",
         {"principale", "principale", "https://a.fr.evil/"},
         "Command imprimer" + refus},
        {"imprimer",
         {"principale", "principale", "https://a.fr@evil.fr/"},
         "Command imprimer" + refus},
        {"imprimer", {"principale", "principale", "http://a.fr/"}, "Command imprimer" + refus},
        {"imprimer",
         {"principale", "principale", "https://a.fr:8443/"},
         "Command imprimer" + refus},
        {"imprimer", {"principale", "principale", "data:text/html,x"}, "Command imprimer" + refus},
        {"infos",
         {"principale", "principale", "ombrelis://autre.invalid/index.html"},
         "Command infos" + refus},
        {"infos", {"principale", "principale", "pas une url"}, "Command infos" + refus},
        // Les commandes des composants ne sont accordées à aucune page.
        {"dialogues|message",
         {"principale", "principale", page_locale},
         "Command dialogues|message" + refus},
        {"notifications|notifier",
         {"principale", "principale", page_locale},
         "Command notifications|notifier" + refus},
        {"ouvreur|ouvrir",
         {"principale", "principale", "https://a.fr/"},
         "Command ouvreur|ouvrir" + refus},
        {"mise_a_jour|verifier",
         {"principale", "principale", page_locale},
         "Command mise_a_jour|verifier" + refus},
        {"etat_fenetres|enregistrer",
         {"principale", "principale", page_locale},
         "Command etat_fenetres|enregistrer" + refus},
        {"inexistante", {"principale", "principale", page_locale}, "Command inexistante not found"},
    };
    for (const Cas& c : cas) {
        // The message names the command, page and window, since the cases share this one line.
        EXPECT_EQ(verdict(*table, c.commande, c.contexte), c.attendu)
            << c.commande << " depuis " << c.contexte.url_page << " dans " << c.contexte.fenetre;
    }
}

TEST(Permissions, AjoutsRefusesNeChangentRien) {
    auto table = TablePermissions::statique().value();
    ASSERT_TRUE(table.ajouter_capacite(grant_serveur("serveur-1", "https://a.fr")));
    // The identifier is already taken; a different origin does not make it a new capability.
    EXPECT_FALSE(table.ajouter_capacite(grant_serveur("serveur-1", "https://b.fr")));
    // Une origine opaque ne donne pas de motif.
    EXPECT_FALSE(table.ajouter_capacite(grant_serveur("serveur-2", "null")));
    auto inconnue = grant_serveur("serveur-3", "https://c.fr");
    // allow-imprimer stays in the list beside the unknown permission, so a capability added in
    // part would open c.fr to imprimer.
    inconnue.permissions.push_back("allow-tout");
    EXPECT_FALSE(table.ajouter_capacite(inconnue));
    // Both origins come from refused additions, so an accepted call here would mean that a refusal
    // left something behind.
    for (std::string page : {"https://b.fr/", "https://c.fr/"}) {
        EXPECT_FALSE(table.verifier("imprimer", {"principale", "principale", page})) << page;
    }
    // Un refus l'emporte sur une autorisation.
    ASSERT_TRUE(table.ajouter_capacite(
        {"refus", {"principale"}, {}, {"https://a.fr/*"}, {"deny-imprimer"}}));
    // The deny covers only principale. The same page in fenetre-1 may still call imprimer, through
    // the grant of serveur-1.
    EXPECT_FALSE(table.verifier("imprimer", {"principale", "principale", "https://a.fr/"}));
    EXPECT_TRUE(table.verifier("imprimer", {"fenetre-1", "fenetre-1", "https://a.fr/"}));
}

TEST(Permissions, VuesNommees) {
    auto table = TablePermissions::statique().value();
    ASSERT_TRUE(
        table.ajouter_capacite({"vue", {"*"}, {"vue-a"}, {"https://a.fr/*"}, {"allow-imprimer"}}));
    // The window pattern * accepts x in both calls, so the view name alone decides: vue-a is
    // listed, vue-b is not.
    EXPECT_TRUE(table.verifier("imprimer", {"x", "vue-a", "https://a.fr/"}));
    EXPECT_FALSE(table.verifier("imprimer", {"x", "vue-b", "https://a.fr/"}));
}

TEST(Permissions, FichiersIllisibles) {
    // depuis takes the permission sets first and the capabilities second, both as JSON texts. This
    // set is cut off after its opening brace.
    EXPECT_FALSE(TablePermissions::depuis({"{"}, {}));
    // Two permissions of one set may not share an identifier.
    EXPECT_FALSE(TablePermissions::depuis(
        {R"({"ensemble":"x","permissions":[{"identifiant":"a"},{"identifiant":"a"}]})"}, {}));
    // The default of x cites itself. Such a cycle has to end in an error, as following it would
    // never finish.
    EXPECT_FALSE(TablePermissions::depuis(
        {R"({"ensemble":"x","defaut":["x:default"],"permissions":[]})"},
        {R"({"identifiant":"c","fenetres":["*"],"permissions":["x:default"]})"}));
}

// Des défauts imbriqués qui se citent plusieurs fois chacun : chaque ensemble est résolu une
// fois (dépliés, ils donneraient 6^15 références).
TEST(Permissions, DefautsImbriquesResolusUneFois) {
    // e0 is the base of the chain: its default leads to p, which authorises the command c.
    std::vector<std::string> ensembles{
        R"({"ensemble":"e0","defaut":["p"],"permissions":[{"identifiant":"p","autorise":["c"]}]})"};
    // e1 to e14 each cite the default of the set before them six times; avant supplies the first
    // and the inner loop the other five.
    for (int i = 1; i < 15; ++i) {
        const std::string avant = "\"e" + std::to_string(i - 1) + ":default\"";
        std::string defaut = avant;
        for (int k = 1; k < 6; ++k) {
            defaut += "," + avant;
        }
        ensembles.push_back(R"({"ensemble":"e)" + std::to_string(i) + R"(","defaut":[)" + defaut +
                            R"(],"permissions":[]})");
    }
    // The capability enters at the top of the chain, so c is granted only if the references are
    // followed down to e0. It lists no pages, which limits it to the local page: the call from
    // a.fr is refused.
    const auto table = TablePermissions::depuis(
        ensembles, {R"({"identifiant":"c","fenetres":["*"],"permissions":["e14:default"]})"});
    ASSERT_TRUE(table) << table.error();
    EXPECT_TRUE(table->verifier("c", {"principale", "principale", page_locale}));
    EXPECT_FALSE(table->verifier("c", {"principale", "principale", "https://a.fr/"}));
}

TEST(Globes, Correspondances) {
    // The pattern has to cover the whole text, and a star may stand for nothing, as with fenetre-
    // or the empty text. For a*b*c on axxbyyc the stars take xx and yy; axxbyy fails for want of
    // the last c.
    const std::vector<std::tuple<std::string, std::string, bool>> cas = {
        {"principale", "principale", true}, {"principale", "principale-2", false},
        {"fenetre-*", "fenetre-12", true},  {"fenetre-*", "fenetre-", true},
        {"fenetre-*", "fenetre", false},    {"*", "", true},
        {"a*b*c", "axxbyyc", true},         {"a*b*c", "axxbyy", false},
        {"*-1", "fenetre-1", true},
    };
    for (const auto& [motif, texte, attendu] : cas) {
        EXPECT_EQ(coquille::globe_correspond(motif, texte), attendu) << motif << " / " << texte;
    }
}

} // namespace
