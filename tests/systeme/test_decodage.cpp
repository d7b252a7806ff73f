// Parties portables de la couche système : décodage des valeurs du registre, découpage
// d'une ligne de paramètres à la manière de Windows. Essayées sous Linux et sous Wine.
#include "systeme/ligne_commande.hpp"
#include "systeme/registre_memoire.hpp"

#include <gtest/gtest.h>

using namespace systeme;
using test_systeme::octets;
using test_systeme::texte;

namespace {

struct CasTexte {
    const char* nom;
    ValeurRegistre valeur;
    std::optional<std::string> attendu;
};

// Text is read as UTF-16LE and returned as UTF-8. In the case beyond the BMP, 3D D8 00 DE is the
// pair D83D DE00, that is U+1F600, or F0 9F 98 80. A lone surrogate or a leftover odd byte becomes
// U+FFFD (EF BF BD) and does not make the read fail. Surrounding spaces are kept, yet a text made
// only of blanks counts as absent.
TEST(Registre, DecodageDesTextes) {
    using T = TypeValeur;
    const CasTexte cas[] = {
        {"REG_SZ", texte(u"https://a.fr"), "https://a.fr"},
        {"REG_EXPAND_SZ non développé", texte(u"%X%\\a", T::texte_extensible), "%X%\\a"},
        {"plusieurs NUL finaux", octets(T::texte, {'a', 0, 0, 0, 0, 0}), "a"},
        {"sans NUL final", octets(T::texte, {'a', 0, 'b', 0}), "ab"},
        {"accents et hors BMP", octets(T::texte, {0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0}),
         "\xC3\xA9\xF0\x9F\x98\x80"},
        {"surrogat isolé", octets(T::texte, {'a', 0, 0x00, 0xD8, 'b', 0}),
         "a\xEF\xBF\xBD"
         "b"},
        {"surrogat bas isolé", octets(T::texte, {0x00, 0xDC}), "\xEF\xBF\xBD"},
        {"octet impair final", octets(T::texte, {'a', 0, 'b'}), "a\xEF\xBF\xBD"},
        {"REG_MULTI_SZ joint par LF",
         octets(T::textes_multiples, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}), "a\nb"},
        {"espaces conservés", texte(u"  x "), "  x "},
        {"vide", texte(u""), std::nullopt},
        {"blanc Unicode", texte(u" \t\u00A0\u3000"), std::nullopt},
        {"multi blanc", octets(T::textes_multiples, {' ', 0, 0, 0, ' ', 0, 0, 0, 0, 0}),
         std::nullopt},
        {"REG_DWORD n'est pas un texte", test_systeme::dword(1), std::nullopt},
        {"REG_BINARY", octets(T::binaire, {'a', 0}), std::nullopt},
        {"REG_LINK", octets(T::lien, {'a', 0}), std::nullopt},
    };
    for (const auto& c : cas) {
        EXPECT_EQ(lire_texte(c.valeur), c.attendu) << c.nom;
    }
}

// Both the type and the exact length of four bytes matter: four bytes typed as binary give no
// value. An absent result is distinct from false. The case 0x01000000 has its only non-zero byte
// last, so a decoder that looked at the first byte alone would fail it.
TEST(Registre, DecodageDesBooleens) {
    using T = TypeValeur;
    const struct {
        const char* nom;
        ValeurRegistre valeur;
        std::optional<bool> attendu;
    } cas[] = {
        {"DWORD 1", test_systeme::dword(1), true},
        {"DWORD 0", test_systeme::dword(0), false},
        {"DWORD octet haut", test_systeme::dword(0x01000000), true},
        {"gros-boutiste 1", octets(T::dword_gros_boutiste, {0, 0, 0, 1}), true},
        {"gros-boutiste 0", octets(T::dword_gros_boutiste, {0, 0, 0, 0}), false},
        {"3 octets", octets(T::dword, {1, 0, 0}), std::nullopt},
        {"5 octets", octets(T::dword, {1, 0, 0, 0, 0}), std::nullopt},
        {"QWORD", octets(T::qword, {1, 0, 0, 0, 0, 0, 0, 0}), std::nullopt},
        {"texte \"1\"", texte(u"1"), std::nullopt},
        {"binaire de 4 octets", octets(T::binaire, {1, 0, 0, 0}), std::nullopt},
    };
    for (const auto& c : cas) {
        EXPECT_EQ(lire_booleen(c.valeur), c.attendu) << c.nom;
    }
}

// Backslashes are special only before a quote: an even run is halved and the quote opens or closes
// a section, an odd run also leaves a literal quote. So two backslashes and a quote give one
// backslash and a toggle. A doubled quote inside quotes yields one quote, and an unclosed quote
// runs to the end. Empty input gives no argument, whereas "" gives one empty argument.
TEST(LigneCommande, DecoupageALaWindows) {
    using V = std::vector<std::string>;
    const struct {
        const char* entree;
        V attendu;
    } cas[] = {
        {"", V{}},
        {"  a \t b  ", V{"a", "b"}},
        {R"("a b" c)", V{"a b", "c"}},
        {R"(a"b c"d)", V{"ab cd"}},
        {R"("")", V{""}},
        {R"(a\b\\c)", V{R"(a\b\\c)"}},
        {R"(a\"b)", V{R"(a"b)"}},
        {R"(a\\"b c")", V{R"(a\b c)"}},
        {R"(a\\\"b)", V{R"(a\"b)"}},
        {R"("C:\Program Files\x\\")", V{R"(C:\Program Files\x\)"}},
        {R"("a""b" c)", V{R"(a"b)", "c"}},
        {R"(/i "C:\T\p.msi" /passive)", V{"/i", R"(C:\T\p.msi)", "/passive"}},
        {R"("non fermé)", V{"non fermé"}},
    };
    for (const auto& c : cas) {
        // The input itself labels a failure, as this table has no name column.
        EXPECT_EQ(decouper_parametres(c.entree), c.attendu) << c.entree;
    }
}

} // namespace
