#include "mise_a_jour/version.hpp"

#include <gtest/gtest.h>

namespace {

using mise_a_jour::analyser_version;

// Chaque ligne : a < b (et donc b > a, a != b).
TEST(Version, Ordre) {
    const std::pair<const char*, const char*> croissantes[] = {
        {"1.0.4", "1.0.5"},
        {"1.0.5", "1.0.6"},
        {"1.0.5", "1.1.0-beta.1"},
        {"1.9.0", "1.10.0"},
        {"1.0.0", "2.0.0"},
        {"9.99.999", "10.0.0"},
        {"1.0.0-alpha", "1.0.0"},
        // Chaîne d'exemple de SemVer 2.0.0.
        {"1.0.0-alpha", "1.0.0-alpha.1"},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
        {"1.0.0-alpha.beta", "1.0.0-beta"},
        {"1.0.0-beta", "1.0.0-beta.2"},
        {"1.0.0-beta.2", "1.0.0-beta.11"},
        {"1.0.0-beta.11", "1.0.0-rc.1"},
        {"1.0.0-rc.1", "1.0.0"},
        {"1.0.0-2", "1.0.0-10"},
        {"1.0.0-99999999999999999999999", "1.0.0-100000000000000000000000"},
        {"1.0.0-Z", "1.0.0-a"}, // ASCII
        // Métadonnées : sans < avec ; puis identifiant par identifiant.
        {"1.0.5", "1.0.5+1"},
        {"1.0.5+1", "1.0.5+2"},
        {"1.0.5+2", "1.0.5+10"},
        {"1.0.5+1", "1.0.5+01"},
        {"1.0.5+9", "1.0.5+a"},
        {"1.0.5+a", "1.0.5+a.1"},
        {"1.0.5+zzz", "1.0.6"},
        {"1.0.5-rc.1+9", "1.0.5"},
    };
    for (const auto& [petite, grande] : croissantes) {
        const auto a = analyser_version(petite);
        const auto b = analyser_version(grande);
        ASSERT_TRUE(a && b) << petite << " / " << grande;
        EXPECT_LT(*a, *b) << petite << " < " << grande;
        EXPECT_GT(*b, *a) << grande << " > " << petite;
        EXPECT_NE(*a, *b);
    }
    EXPECT_EQ(*analyser_version("1.0.5-rc.1+b.2"), *analyser_version("1.0.5-rc.1+b.2"));
}

TEST(Version, Analyse) {
    const auto v = analyser_version("18446744073709551615.0.7-rc.1.x-y+build.007");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->majeure, 18446744073709551615u);
    EXPECT_EQ(v->correctif, 7u);
    EXPECT_EQ(v->pre_version, (std::vector<std::string>{"rc", "1", "x-y"}));
    EXPECT_EQ(v->construction, (std::vector<std::string>{"build", "007"}));

    for (const char* faux :
         {"", "1", "1.0", "1.0.5.6", "01.0.5", "1.00.5", "1.0.-5", "a.b.c", "1.0.5-", "1.0.5-01",
          "1.0.5-a..b", "1.0.5+", "1.0.5+a_b", "1.0.5-é", " 1.0.5", "1.0.5 ", "v1.0.5",
          "18446744073709551616.0.0", "1.0.5+a+b"}) {
        EXPECT_FALSE(analyser_version(faux)) << '"' << faux << '"';
    }
    EXPECT_EQ(mise_a_jour::sans_v("vv1.0.6"), "1.0.6");
}

} // namespace
