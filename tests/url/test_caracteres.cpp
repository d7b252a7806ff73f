#include "caracteres/caracteres.hpp"

#include <gtest/gtest.h>

namespace {

// La réparation suit le décodeur UTF-8 du standard Encoding : une U+FFFD par sous-suite
// invalide maximale, l'octet qui interrompt une suite relu pour lui-même.
TEST(Caracteres, ReparationUtf8CommeLeStandard) {
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        std::string entree;
        std::string attendu;
    } cas[] = {
        {"a\xE2\x82"
         "b",
         "a" + fffd + "b"}, // suite tronquée : une seule U+FFFD
        {"\xE2\x82", fffd}, // tronquée en fin de texte
        {"\xF0\x9F\x98", fffd},
        {"\xC0\xAF", fffd + fffd},                       // forme trop longue : octet par octet
        {"\xED\xA0\x80", fffd + fffd + fffd},            // moitié de paire UTF-16
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd}, // au-delà de U+10FFFF
        {"\xFF"
         "a\x80",
         fffd + "a" + fffd},
        {"\xE2\x82\xAC\xC3", "\xE2\x82\xAC" + fffd},
    };
    for (const auto& c : cas) {
        std::string sortie;
        EXPECT_FALSE(caracteres::reparer_utf8(c.entree, sortie)) << c.entree;
        EXPECT_EQ(sortie, c.attendu) << c.entree;
        EXPECT_EQ(caracteres::utf8_repare(c.entree), c.attendu) << c.entree;
    }
    for (const std::string valide : {"", "abc", "r\xC3\xA9sum\xC3\xA9", "\xF0\x9F\x98\x80"}) {
        std::string sortie;
        EXPECT_TRUE(caracteres::reparer_utf8(valide, sortie)) << valide;
        EXPECT_TRUE(sortie.empty());
        EXPECT_EQ(caracteres::utf8_repare(valide), valide);
    }
}

// La casse ASCII seulement : les lettres accentuées ne sont ni changées ni confondues.
TEST(Caracteres, CasseAscii) {
    EXPECT_EQ(caracteres::minuscules_ascii("Content-LENGTH \xC3\x89t\xC3\xA9"),
              "content-length \xC3\x89t\xC3\xA9");
    EXPECT_TRUE(caracteres::egal_sans_casse_ascii("Location", "lOCATION"));
    EXPECT_FALSE(caracteres::egal_sans_casse_ascii("\xC3\x89", "\xC3\xA9"));
    EXPECT_FALSE(caracteres::egal_sans_casse_ascii("accept", "accepts"));
    EXPECT_FALSE(
        caracteres::egal_sans_casse_ascii("[", "{")); // 0x5B et 0x7B ne sont pas des lettres
}

TEST(Caracteres, CheminsEnUtf8) {
    const std::string nom = "r\xC3\xA9sum\xC3\xA9 \xE2\x82\xAC.pdf";
    const auto chemin = caracteres::chemin_utf8(nom);
    EXPECT_TRUE(chemin.u8string() == u8"résumé €.pdf");
    EXPECT_EQ(caracteres::utf8_du_chemin(chemin), nom);
}

} // namespace
