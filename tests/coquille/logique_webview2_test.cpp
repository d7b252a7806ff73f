// Ce que la coquille WebView2 décide sans COM, sur les entrées que la vue web donne.

#include "configuration/configuration.hpp"
#include "coquille/logique_webview2.hpp"
#include "coquille/pont.hpp"

#include <gtest/gtest.h>

using namespace coquille;
using namespace coquille::webview2;

namespace {

// The identifier is whatever precedes the first colon; the JSON after it has colons of its own, so
// "42:{...}" must split there only, giving id 42 and the call text byte for byte.
TEST(MessagesWebView2, LIdentifiantSeLitSansToucherALAppel) {
    const auto m = lire_message_page(R"(42:{"commande":"infos","arguments":{}})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->id, 42u);
    EXPECT_EQ(m->appel, R"({"commande":"infos","arguments":{}})");
    // Each entry breaks one rule of the prefix: it must be there, be made of digits only (no sign,
    // no space before the colon), be followed by a colon, and not be zero. The last two overflow:
    // 18446744073709551616 is 2^64, one past the largest 64-bit unsigned value, and must be
    // refused rather than wrap round to 0.
    for (const char* mauvais : {"", ":{}", "x:{}", "0:{}", "-1:{}", "12", "1 :{}",
                                "123456789012345678901:{}", "18446744073709551616:{}"}) {
        EXPECT_FALSE(lire_message_page(mauvais)) << mauvais;
    }
}

// L'adresse et la place du cadre viennent de WebView2, pas de l'appel : une page qui
// prétend être locale ou de tête dans son JSON n'y gagne rien.
TEST(MessagesWebView2, LeDecodeurDuPontRecoitLAdresseDonneeParLaVue) {
    // The forged "url" and "haut" sit beside the real fields, so the test fails if they ever
    // override the values passed to message_pour_pont.
    const std::string appel =
        R"({"commande":"infos","arguments":{},"url":"ombrelis://ombrelis.invalid/","haut":true})";
    const auto decode =
        decoder_appel(message_pour_pont(appel, "https://autre.exemple/page", false), "principale");
    ASSERT_TRUE(decode) << decode.error();
    EXPECT_EQ(decode->contexte.url_page, "https://autre.exemple/page");
    EXPECT_EQ(decode->commande, "infos");

    // Une page locale encadrée est refusée par le décodeur commun.
    EXPECT_FALSE(decoder_appel(
        message_pour_pont(appel, "ombrelis://ombrelis.invalid/index.html", false), "principale"));
    // Trop imbriqué : refusé avant toute copie, quel que soit le cadre.
    const std::string profond = R"({"commande":"infos","arguments":{"a":)" +
                                std::string(5000, '[') + std::string(5000, ']') + "}}";
    // The brackets balance, and the address is remote with the frame flag at true, so the refusal
    // of a framed local page cannot explain this result: only the depth of 5000 can.
    EXPECT_FALSE(
        decoder_appel(message_pour_pont(profond, "https://a.exemple/", true), "principale"));
}

TEST(MessagesWebView2, LaReponseRevientAuBonAppelAvecSonIssue) {
    using J = nlohmann::ordered_json;
    const auto ok = J::parse(reponse_pour_page(7, true, J{{"etat", "premier"}}));
    // ordered_json compares members in sequence, so this equality fixes the order of the keys as
    // well as their values.
    EXPECT_EQ(ok,
              J::parse(R"({"ombrelis":"reponse","id":7,"ok":true,"valeur":{"etat":"premier"}})"));
    const auto refus = J::parse(reponse_pour_page(8, false, J("Adresse invalide")));
    EXPECT_EQ(refus["erreur"], "Adresse invalide");
    // A refusal carries "erreur" in place of "valeur", never a null "valeur" beside it.
    EXPECT_FALSE(refus.contains("valeur"));
    // Un texte qui n'est pas de l'UTF-8 valide arrive remplacé, sans exception.
    EXPECT_NO_THROW(J::parse(reponse_pour_page(9, false,
                                               J("a\xff"
                                                 "b"))));
}

TEST(SchemaLocalWebView2, PagesEmbarqueesAvecPolitiqueEtTypes) {
    const struct {
        const char* url;
        const char* cle;
        // Searched as a substring of the whole header block, so "javascript" accepts either the
        // text/ or the application/ form.
        const char* type;
    } pages[] = {
        {"ombrelis://ombrelis.invalid/index.html", "/index.html", "text/html"},
        {"ombrelis://ombrelis.invalid/style.css?v=1#x", "/style.css", "text/css"},
        {"ombrelis://ombrelis.invalid/accueil.js", "/accueil.js", "javascript"},
        {"ombrelis://ombrelis.invalid/logo.svg", "/logo.svg", "image/svg+xml"},
    };
    for (const auto& p : pages) {
        // The query and fragment play no part in the lookup: "style.css?v=1#x" must give the
        // resource stored under "/style.css".
        const auto r = servir_local(p.url);
        EXPECT_EQ(r.statut, 200) << p.url;
        EXPECT_NE(r.entetes.find(std::string("Content-Type: ")), std::string::npos);
        EXPECT_NE(r.entetes.find(p.type), std::string::npos) << r.entetes;
        EXPECT_NE(r.entetes.find("Content-Security-Policy: " +
                                 std::string(configuration::politique_securite())),
                  std::string::npos);
        EXPECT_NE(r.entetes.find("frame-ancestors 'none'"), std::string::npos);
        EXPECT_NE(r.entetes.find("X-Content-Type-Options: nosniff"), std::string::npos);
        EXPECT_EQ(r.corps, configuration::ressource(p.cle)->contenu);
    }
    // The address must match exactly: the bare root does not fall back to index.html, and another
    // host, a port or a user name is enough to lose the page. Text that is no address also gets a
    // plain 404.
    for (const char* absente :
         {"ombrelis://ombrelis.invalid/", "ombrelis://ombrelis.invalid/x.html",
          "ombrelis://autre.invalid/index.html", "ombrelis://ombrelis.invalid:8/index.html",
          "ombrelis://u@ombrelis.invalid/index.html", "pas une adresse"}) {
        const auto r = servir_local(absente);
        EXPECT_EQ(r.statut, 404) << absente;
        EXPECT_TRUE(r.corps.empty());
    }
}

TEST(CrochetsWebView2, SousCadresLibresSaufPageLocale) {
    EXPECT_TRUE(navigation_sous_cadre_permise("https://carte.exemple/tuiles"));
    EXPECT_TRUE(navigation_sous_cadre_permise("about:blank"));
    EXPECT_FALSE(navigation_sous_cadre_permise("ombrelis://ombrelis.invalid/index.html"));
    // Scheme and host compare without regard to case, otherwise capitals would get the local page
    // into a frame.
    EXPECT_FALSE(navigation_sous_cadre_permise("OMBRELIS://OMBRELIS.INVALID/index.html"));
}

TEST(CrochetsWebView2, ReservationEffaceeSeulementSiLeFichierEcritEstAilleurs) {
    // Same path on both sides: the reserved file has become the written one, so erasing it would
    // lose the result.
    EXPECT_FALSE(reservation_a_effacer("C:\\T\\a.pdf", "C:\\T\\a.pdf"));
    EXPECT_TRUE(reservation_a_effacer("C:\\T\\a.pdf", "C:\\T\\a (1).pdf"));
    // An empty path on either side leaves nothing to compare, and the answer is then to erase
    // nothing.
    EXPECT_FALSE(reservation_a_effacer("", "C:\\T\\a.pdf"));
    EXPECT_FALSE(reservation_a_effacer("C:\\T\\a.pdf", ""));
}

} // namespace
