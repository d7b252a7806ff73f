#include "url/url.hpp"

#include <gtest/gtest.h>

namespace {

// UTF-8 invalide : chaque sous-suite invalide maximale devient un seul U+FFFD (%EF%BF%BD).
TEST(Url, Utf8InvalideRemplace) {
    constexpr std::string_view fffd = "%EF%BF%BD";
    const auto r = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) {
            s += fffd;
        }
        return s;
    };
    // Chaînes commencées par un std::string : « littéral + std::string » déclenche, à -O3,
    // un faux -Wrestrict de GCC 12 (construction Release).
    const struct {
        std::string_view entree;
        std::string chemin;
    } cas[] = {
        {"https://h/\xC3\xA9", "/%C3%A9"},
        {"https://h/\xC3", std::string("/") + r(1)}, // séquence tronquée en fin
        {"https://h/\xE2\x82"
         "A",
         std::string("/") + r(1) + "A"},                         // interrompue : l'octet est relu
        {"https://h/\xF0\x80\x80", std::string("/") + r(3)},     // forme trop longue
        {"https://h/\xED\xA0\x80", std::string("/") + r(3)},     // substitut codé
        {"https://h/\xF4\x90\x80\x80", std::string("/") + r(4)}, // au-delà de U+10FFFF
        {"https://h/a\xFF"
         "b\x80",
         std::string("/a") + r(1) + "b" + r(1)},
        {"https://h/\xF0\x9F\x98\x80\xF0\x9F", std::string("/%F0%9F%98%80") + r(1)},
    };
    for (const auto& c : cas) {
        const auto u = url::parse(c.entree);
        ASSERT_TRUE(u) << c.entree;
        EXPECT_EQ(u->pathname(), c.chemin) << c.entree;
    }
    // Dans la requête et le fragment aussi ; dans un hôte, U+FFFD est refusé.
    EXPECT_EQ(url::parse("https://h/?\xC0#\xFE")->href(),
              std::string("https://h/?") + r(1) + "#" + r(1));
    EXPECT_FALSE(url::parse("https://a\xFF"
                            "b/"));
    EXPECT_FALSE(url::parse_host("a\xC3"));
}

TEST(Url, EgaliteDesOrigines) {
    const auto origine = [](std::string_view s) { return url::parse(s)->origin(); };
    const struct {
        std::string_view a, b;
        bool egales;
    } cas[] = {
        {"https://exemple.fr/a", "https://EXEMPLE.fr:443/b?c", true},
        {"https://exemple.fr/", "https://exemple.fr:8443/", false},
        {"https://exemple.fr/", "http://exemple.fr/", false},
        {"https://exemple.fr/", "https://www.exemple.fr/", false},
        {"http://127.1/", "http://127.0.0.1:80/", true},
        {"blob:https://exemple.fr/123", "https://exemple.fr/", true},
        {"data:text/plain,x", "data:text/plain,x", false}, // opaques
        {"file:///tmp/a", "file:///tmp/a", false},
    };
    for (const auto& c : cas) {
        EXPECT_EQ(origine(c.a) == origine(c.b), c.egales) << c.a << " / " << c.b;
    }
    // Port par défaut écrit explicitement dans un tuple construit à la main.
    url::Origin explicite{.opaque = false, .scheme = "https", .host = "exemple.fr", .port = 443};
    EXPECT_EQ(explicite, origine("https://exemple.fr/"));
    EXPECT_EQ(origine("data:,x").serialize(), "null");
    EXPECT_EQ(origine("https://[::1]:8443/").serialize(), "https://[::1]:8443");
}

TEST(Url, OrigineAvecCheminRacine) {
    const struct {
        std::string_view entree, attendu;
    } cas[] = {
        {"https://moi:secret@Exemple.COM:8443/a/b?q=1#f", "https://exemple.com:8443/"},
        {"https://exemple.com:443", "https://exemple.com/"},
        {"http://[0:0::1]/x", "http://[::1]/"},
    };
    for (const auto& c : cas) {
        const auto r = url::parse(c.entree)->origin_with_root_path();
        EXPECT_EQ(r.href(), c.attendu);
        EXPECT_EQ(r.username(), "");
        EXPECT_FALSE(r.query());
        EXPECT_EQ(url::parse(r.href())->href(), r.href());
    }
}

TEST(Url, HotesEtDomaines) {
    const struct {
        std::string_view entree;
        bool opaque;
        std::optional<std::string> attendu;
    } cas[] = {
        {"0x7f.1", false, "127.0.0.1"},
        {"4294967295", false, "255.255.255.255"},
        {"4294967296", false, std::nullopt},
        {"1.2.3.09", false, std::nullopt},
        {"[1:0:0:2::3:0]", false, "[1::2:0:0:3:0]"},
        {"[::ffff:192.168.0.1]", false, "[::ffff:c0a8:1]"},
        {"[::1", false, std::nullopt},
        {"Intranet.Société.fr", false, "intranet.xn--socit-esab.fr"},
        {"a%2Eb", false, "a.b"},
        {"a%25b", false, std::nullopt},
        {"A%2Eb", true, "A%2Eb"},
        {"a b", true, std::nullopt},
        {"é", true, "%C3%A9"},
    };
    for (const auto& c : cas) {
        EXPECT_EQ(url::parse_host(c.entree, c.opaque), c.attendu) << c.entree;
    }
    // Le mode strict applique CheckHyphens et la longueur DNS.
    EXPECT_EQ(url::domain_to_ascii("-a.fr"), "-a.fr");
    EXPECT_FALSE(url::domain_to_ascii("-a.é", true));
    EXPECT_EQ(url::default_port("wss"), 443);
    EXPECT_FALSE(url::default_port("file"));
}

// Une étiquette de plus de 1 000 points de code se convertit (ICU seul la refuse) ; valeurs
// données aussi par le URL de Node.
TEST(Url, EtiquettesDePlusDeMillePoints) {
    const auto repeter = [](std::string_view motif, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) {
            s += motif;
        }
        return s;
    };
    const auto u = repeter("ü", 1001);
    const auto alef = repeter("ا", 1001);
    const auto p = "xn--tda" + std::string(1000, 'a');
    const auto pa = "xn--mgb" + std::string(1000, 'a');
    const struct {
        std::string entree;
        std::optional<std::string> attendu;
    } cas[] = {
        {u, p},
        {"A." + repeter("Ü", 1001) + ".b", "a." + p + ".b"},
        {u + "。fr", p + ".fr"},
        {"x" + u, "xn--x-eha" + std::string(1000, 'a')},
        {p, p},
        {alef + ".a", pa + ".a"},
        {"1." + alef, "1." + pa},
        {alef + "1", "xn--1-ymc" + std::string(1000, 'a')},
        // Les règles valent toujours : ZWJ sans virama, marque en tête, bidi, fin numérique.
        {u + "\u200d", std::nullopt},
        {"\u0301" + u, std::nullopt},
        {"a" + alef, std::nullopt},
        {alef + ".1", std::nullopt},
        {u + "\u00ad" + "%", std::nullopt},
    };
    for (const auto& c : cas) {
        EXPECT_EQ(url::parse_host(c.entree, false), c.attendu) << c.entree.substr(0, 12);
        const auto r = url::parse("https://" + c.entree + "/x");
        EXPECT_EQ(r ? std::optional(r->host()) : std::nullopt, c.attendu);
        if (r) {
            EXPECT_EQ(url::parse(r->href())->href(), r->href());
        }
    }
    // En mode strict l'étiquette dépasse 63 octets.
    EXPECT_FALSE(url::domain_to_ascii(u, true));
}

} // namespace
