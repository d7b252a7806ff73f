/*
 * Checks that a folder and its argument list survive being coded and decoded, and that damaged
 * messages are refused with the expected reason. Whole messages go through coder_demarrage and
 * decoder_demarrage; the last test feeds ReceptionRemise in pieces, then asks fin for the result
 * and a_accuser whether to acknowledge. One shared constant supplies the valid message. The size
 * limit is probed exactly at taille_max_remise and above it.
 */
#include "coquille/remise.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using coquille::DemarrageTransmis;
using coquille::RefusRemise;

// The space, the two-byte character and the empty string would expose a coding that splits on
// spaces or drops empty entries.
const DemarrageTransmis exemple{std::filesystem::path(u8"/home/é/dossier"),
                                {"--un", "deux mots", "\xc3\xa9", ""}};

TEST(Remise, AllerRetour) {
    EXPECT_EQ(coquille::decoder_demarrage(coquille::coder_demarrage(exemple)), exemple);
    EXPECT_EQ(coquille::decoder_demarrage(coquille::coder_demarrage({})), DemarrageTransmis{});
    // Un argument qui n'est pas de l'UTF-8 (possible sous Linux) part quand même.
    const auto repare = coquille::decoder_demarrage(coquille::coder_demarrage({"/", {"a\xff"}}));
    ASSERT_TRUE(repare);
    // The lone byte FF comes back as EF BF BD, the UTF-8 form of U+FFFD: one byte in, three out.
    EXPECT_EQ(repare->arguments, std::vector<std::string>{"a\xef\xbf\xbd"});
}

TEST(Remise, MessagesRefuses) {
    const auto i = RefusRemise::illisible;
    const std::string bon = coquille::coder_demarrage(exemple);
    const struct {
        std::string message;
        // A whole number other than 1 gives version; a version that is text, fractional or too
        // large, such as 1e999, gives illisible.
        RefusRemise refus;
    } cas[] = {
        {"", i},
        {"[]", i},
        {"ombrelis-demarrage\n/dossier", i}, // l'ancien format texte
        {R"({"dossier":"/","arguments":[]})", i},
        {R"({"version":"1","dossier":"/","arguments":[]})", i},
        {R"({"version":1.5,"dossier":"/","arguments":[]})", i},
        {R"({"version":1e999,"dossier":"/","arguments":[]})", i},
        {R"({"version":2,"dossier":"/","arguments":[]})", RefusRemise::version},
        {R"({"version":0,"dossier":"/","arguments":[]})", RefusRemise::version},
        {R"({"version":1,"dossier":1,"arguments":[]})", i},
        {R"({"version":1,"dossier":"/"})", i},
        {R"({"version":1,"dossier":"/","arguments":{}})", i},
        {R"({"version":1,"dossier":"/","arguments":["a",1]})", i},
        {R"({"version":1,"dossier":"/","arguments":[]} {})", i},
        // Un NUL arrêterait la lecture avant la suite : refusé, pas tronqué.
        {std::string(R"({"version":1,"dossier":"/","arguments":[]})") + '\0' + "x", i},
        {std::string(coquille::taille_max_remise + 1, ' '), RefusRemise::trop_long},
    };
    for (const auto& c : cas) {
        const auto issue = coquille::decoder_demarrage(c.message);
        // error() may be read only when there is no value, hence the ASSERT. The cut at 80 keeps
        // the last case, one byte over the limit, from flooding the output.
        ASSERT_FALSE(issue) << c.message.substr(0, 80);
        EXPECT_EQ(issue.error(), c.refus) << c.message.substr(0, 80);
    }
    // Tronqué où que ce soit : jamais lu comme un démarrage.
    for (std::size_t n = 0; n < bon.size(); ++n) {
        EXPECT_FALSE(coquille::decoder_demarrage(std::string_view(bon).substr(0, n))) << n;
    }
}

TEST(Remise, ReceptionParMorceauxEtDebordement) {
    const std::string bon = coquille::coder_demarrage(exemple);
    // Quelle que soit la découpe, le message est le même.
    for (std::size_t coupe = 0; coupe <= bon.size(); ++coupe) {
        coquille::ReceptionRemise r;
        r.ajouter(std::string_view(bon).substr(0, coupe));
        r.ajouter(std::string_view(bon).substr(coupe));
        ASSERT_EQ(r.fin(), exemple) << coupe;
        EXPECT_TRUE(r.a_accuser());
    }

    // Des arguments démesurés : pas lus, mais accusés (la seconde copie doit finir).
    DemarrageTransmis long_{"/", {std::string(70000, 'a')}};
    const std::string message = coquille::coder_demarrage(long_);
    coquille::ReceptionRemise grand;
    for (std::size_t i = 0; i < message.size(); i += 4096) {
        grand.ajouter(std::string_view(message).substr(i, 4096));
    }
    EXPECT_EQ(grand.fin(), std::unexpected(RefusRemise::trop_long));
    EXPECT_TRUE(grand.a_accuser());

    // Juste à la limite : lu.
    DemarrageTransmis juste{"/", {""}};
    // base already counts the two quotes of the empty argument, and each b adds one byte without
    // escaping. With a base of 50 and a limit of 1000, 950 letters would give exactly 1000 bytes.
    const auto base = coquille::coder_demarrage(juste).size();
    juste.arguments[0].assign(coquille::taille_max_remise - base, 'b');
    coquille::ReceptionRemise limite;
    limite.ajouter(coquille::coder_demarrage(juste));
    EXPECT_EQ(limite.fin(), juste);

    // Illisible ou d'une autre version : pas d'accusé.
    for (const char* refuse : {"{}", R"({"version":2,"dossier":"/","arguments":[]})", ""}) {
        coquille::ReceptionRemise r;
        r.ajouter(refuse);
        // fin is not called here: the answer has to come from the bytes added so far.
        EXPECT_FALSE(r.a_accuser()) << refuse;
    }
}

} // namespace
