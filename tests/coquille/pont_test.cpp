/*
 * Checks the path of a page's call, from the raw message to the single reply. The first test gives
 * ready-made calls to the bridge and checks permission, dispatch and the commands nobody handles.
 * The next two go through the decoder, first alone and then through recevoir_message(), to show
 * that a refused message is answered without reaching a handler. The last checks which addresses
 * count as local pages. Replies land in an Issue through reponse_vers(), and the assertions read
 * them there.
 */
#include "configuration/configuration.hpp"
#include "coquille/origine_locale.hpp"
#include "coquille/pont.hpp"

#include <gtest/gtest.h>
#include <limits>

namespace {

using nlohmann::ordered_json;

// What one call received. nombre counts the replies, so a test can tell no answer (0) from a
// double one (2).
struct Issue {
    int nombre = 0;
    bool reussi = false;
    ordered_json valeur;
};

// Holds the Issue by reference, so the Issue must outlive the reply and its copies.
coquille::Reponse reponse_vers(Issue& issue) {
    return coquille::Reponse([&issue](bool reussi, const ordered_json& valeur) {
        ++issue.nombre;
        issue.reussi = reussi;
        issue.valeur = valeur;
    });
}

// The context of a call from the local start page, unframed, in the main window. The permission
// check depends on it.
const coquille::ContexteAppel accueil{"principale", "principale",
                                      std::string(coquille::origine_locale) + "/index.html"};

TEST(Pont, ControleAvantDistribution) {
    coquille::Pont pont(coquille::TablePermissions::statique().value());
    std::vector<std::string> recues;
    pont.enregistrer([&](const coquille::Appel& appel, const coquille::Reponse& r) {
        recues.push_back(appel.commande);
        if (appel.commande == "infos") {
            // The first answer wins: the rejection just after it changes nothing, which nombre ==
            // 1 and reussi confirm below.
            r.resoudre(ordered_json{{"b", 1}, {"a", 2}});
            r.rejeter("ignoré : déjà répondu");
            return true;
        }
        // False means "not mine". With no other handler registered, the bridge then answers that
        // the command is not found.
        return false;
    });

    Issue infos;
    pont.recevoir({"infos", {}, accueil}, reponse_vers(infos));
    EXPECT_EQ(infos.nombre, 1);
    EXPECT_TRUE(infos.reussi);
    // The keys must come out in the order they were inserted. A plain nlohmann::json would sort
    // them and give a before b.
    EXPECT_EQ(infos.valeur.dump(), R"({"b":1,"a":2})");

    Issue refusee;
    // The refusal comes from the permission table, before any handler is asked, so this command is
    // missing from recues at the end.
    pont.recevoir({"imprimer", {}, accueil}, reponse_vers(refusee));
    EXPECT_FALSE(refusee.reussi);
    EXPECT_EQ(refusee.valeur, "Command imprimer not allowed by ACL");

    // Permise mais que personne ne traite.
    Issue orpheline;
    pont.recevoir({"reessayer", {}, accueil}, reponse_vers(orpheline));
    EXPECT_EQ(orpheline.valeur, "Command reessayer not found");

    Issue version;
    // Answered by the bridge itself: the handler above would have returned false for it.
    pont.recevoir({"app|version", {}, accueil}, reponse_vers(version));
    EXPECT_TRUE(version.reussi);
    EXPECT_EQ(version.valeur, std::string(configuration::version));

    // Le gestionnaire n'a vu que les appels permis qui ne sont pas ceux de la coquille.
    EXPECT_EQ(recues, (std::vector<std::string>{"infos", "reessayer"}));
}

// Le message d'une coquille : {"appel": texte de la page, "url": cadre, "haut": place}.
std::string message(std::string_view appel, std::string_view url = "https://a.fr/",
                    bool haut = true) {
    // The call is JSON text carried as a string inside another JSON object, so it is encoded twice
    // and dump() escapes its quotes.
    return nlohmann::json({{"appel", appel}, {"url", url}, {"haut", haut}}).dump();
}

std::string imbrique(std::size_t n) {
    // For n = 3 this gives [[[]]], which is n levels deep.
    return std::string(n, '[') + std::string(n, ']');
}

TEST(DecodageAppel, LectureEtRefus) {
    const std::string profond = "Appel refusé : arguments trop imbriqués.";
    const std::string illisible = "Appel illisible.";
    // The two enclosing objects use two levels, so limite - 2 arrays reach exactly the limit and
    // pass, while limite - 1 go one beyond and are refused. The 200000-level cases must be refused
    // with the same text.
    const auto limite = coquille::profondeur_maximale;
    const struct {
        std::string message;
        std::string refus; // vide : accepté
    } cas[] = {
        {message(R"({"id":1,"commande":"infos","arguments":{"adresse":"a.fr"}})"), ""},
        {message(R"({"commande":"infos"})"), ""},
        // La limite compte l'objet de l'appel et celui des arguments.
        {message(R"({"commande":"x","arguments":{"a":)" + imbrique(limite - 2) + "}}"), ""},
        {message(R"({"commande":"x","arguments":{"a":)" + imbrique(limite - 1) + "}}"), profond},
        {message(R"({"commande":"x","arguments":{"a":)" + imbrique(200000) + "}}"), profond},
        // Crochets dans les chaînes : du texte, pas de l'imbrication.
        {message(R"({"commande":"x","arguments":{"a":")" + std::string(100, '[') + R"(\"["}})"),
         ""},
        {std::string(200000, '[') + std::string(200000, ']'), profond},
        {message(R"({"commande":"infos","arguments":[]})"),
         "Les arguments d'une commande sont un objet."},
        {message(R"({"commande":"infos","arguments":null})"),
         "Les arguments d'une commande sont un objet."},
        // Un nombre hors de portée d'un double : ramené, comme dans les autres lecteurs.
        {message(R"({"commande":"infos","arguments":{"n":1e400,"m":-2E+999}})"), ""},
        {R"({"appel":"{\"commande\":\"infos\"}","url":"https://a.fr/","haut":true,"n":1e400})", ""},
        // Un NUL échappé dans le nom : le refus le cite en entier.
        {message(R"({"commande":"infos\u0000x"})"), "Command infos\\u0000x not found"},
        {message(R"({"commande":1})"), illisible},
        {message(R"({"commande":"infos"} x)"), illisible},
        {message(std::string(R"({"commande":"infos"})") + '\0' + "{}"), illisible},
        {message(R"({"commande":"infos"})").append(1, '\0'), illisible},
        {R"({"appel":"{\"commande\":\"infos\"}","url":"https://a.fr/"})", illisible},
        {R"({"appel":"{\"commande\":\"infos\"}","url":"https://a.fr/","haut":1})", illisible},
        {"[]", illisible},
        {"", illisible},
        // Une page locale encadrée n'a aucun droit.
        {message(R"({"commande":"infos"})", "ombrelis://ombrelis.invalid/index.html", false),
         "Command infos not allowed by ACL"},
        {message(R"({"commande":"infos"})", "https://a.fr/", false), ""},
    };
    // An accepted message is compared as an empty text, so one table covers both outcomes. Only
    // the first 120 characters are printed on failure, since some messages are hundreds of
    // thousands long.
    for (const auto& c : cas) {
        const auto appel = coquille::decoder_appel(c.message, "fenetre-2");
        EXPECT_EQ(appel ? "" : appel.error(), c.refus) << c.message.substr(0, 120);
    }
    // A framed page from another origin is decoded too. The label given by the shell fills both
    // fenetre and vue, and the page address comes from the envelope, not from the page's own text.
    const auto appel = coquille::decoder_appel(
        message(R"({"id":1,"commande":"infos","arguments":{"adresse":"a.fr"}})", "https://a.fr/p",
                false),
        "fenetre-2");
    ASSERT_TRUE(appel);
    EXPECT_EQ(appel->commande, "infos");
    EXPECT_EQ(appel->arguments, nlohmann::json({{"adresse", "a.fr"}}));
    EXPECT_EQ(appel->contexte.fenetre, "fenetre-2");
    EXPECT_EQ(appel->contexte.vue, "fenetre-2");
    EXPECT_EQ(appel->contexte.url_page, "https://a.fr/p");
    // Arguments left out become an empty object, whereas an explicit null is refused in the table
    // above.
    EXPECT_EQ(coquille::decoder_appel(message(R"({"commande":"infos"})"), "p")->arguments,
              nlohmann::json::object());
    const auto ramene = coquille::decoder_appel(
        message(R"({"commande":"infos","arguments":{"n":1e400,"m":-2E+999}})"), "p");
    ASSERT_TRUE(ramene);
    // The largest double is about 1.8e308, so 1e400 is brought down to it. The negative number
    // keeps its sign.
    EXPECT_EQ(ramene->arguments["n"], std::numeric_limits<double>::max());
    EXPECT_EQ(ramene->arguments["m"], -std::numeric_limits<double>::max());
}

TEST(DecodageAppel, UnMessageRefuseRepondUneFoisSansAtteindreLesGestionnaires) {
    coquille::Pont pont(coquille::TablePermissions::statique().value());
    int vus = 0;
    // This handler accepts everything, so vus == 0 after the first message can only come from the
    // refusal. The second message shows that the same handler is reached when decoding succeeds.
    pont.enregistrer([&](const coquille::Appel&, const coquille::Reponse& r) {
        ++vus;
        r.resoudre(nullptr);
        return true;
    });
    Issue refus;
    pont.recevoir_message(
        message(R"({"commande":"infos","arguments":{"a":)" + imbrique(200000) + "}}",
                accueil.url_page),
        "principale", reponse_vers(refus));
    EXPECT_EQ(refus.nombre, 1);
    EXPECT_FALSE(refus.reussi);
    EXPECT_EQ(vus, 0);
    Issue accepte;
    pont.recevoir_message(message(R"({"commande":"infos"})", accueil.url_page), "principale",
                          reponse_vers(accepte));
    EXPECT_EQ(accepte.nombre, 1);
    EXPECT_TRUE(accepte.reussi);
    EXPECT_EQ(vus, 1);
}

// Une page locale encadrée n'a aucun droit, quelle que soit l'écriture de son adresse.
TEST(PageLocale, ToutesLesEcrituresDeLOrigineLocale) {
    // A port, a user name, a query, capitals or a missing path do not hide the local origin. Text
    // that cannot be read as an address also counts as local, which is the stricter answer, since
    // a framed local page is refused.
    for (const char* url :
         {"ombrelis://ombrelis.invalid/index.html", "ombrelis://ombrelis.invalid",
          "ombrelis://ombrelis.invalid:8080/", "ombrelis://x@ombrelis.invalid/",
          "ombrelis://ombrelis.invalid?q", "ombrelis://OMBRELIS.INVALID/", "pas une adresse"}) {
        EXPECT_TRUE(coquille::page_locale(url)) << url;
    }
    // The scheme decides: the local host name under https, or the local address written inside
    // another URL's path or data, is not a local page.
    for (const char* url : {"https://ombrelis.invalid/", "http://127.0.0.1:8080/ombrelis://",
                            "about:blank", "data:text/html,ombrelis://ombrelis.invalid/"}) {
        EXPECT_FALSE(coquille::page_locale(url)) << url;
    }
}

} // namespace
