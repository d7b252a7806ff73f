/*
 * Exercises the reading of an update manifest, from JSON text to the package an installation would
 * fetch. Bodies go through lire_manifeste, which returns either a filled manifest or an error
 * string, and choisir_paquet then takes that manifest and an ordered list of platform keys. Both
 * manifest shapes are covered: a `platforms` object keyed by target, and a single package whose
 * url and signature sit at the top level. Error strings are mostly compared in full, so rewording
 * one breaks these tests. The date checker is also called directly.
 */
#include "mise_a_jour/manifeste.hpp"

#include <gtest/gtest.h>

namespace {

using mise_a_jour::lire_manifeste;

TEST(Manifeste, Lecture) {
    // The leading `v` of the version is dropped on reading, the fractional second and the offset
    // of the date are accepted, and the unknown member `autre` is skipped whatever its type.
    const auto m = lire_manifeste(R"({"version":"v1.0.6","notes":"Corrections","pub_date":
        "2026-12-18T10:00:00.5+01:00","platforms":{"windows-x86_64":{"url":
        "https://exemple.fr/p.exe","signature":"c2ln"}},"autre":[1]})");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->version, "1.0.6");
    EXPECT_EQ(m->notes, "Corrections");
    ASSERT_TRUE(m->plateformes);
    EXPECT_EQ(m->plateformes->at("windows-x86_64").url, "https://exemple.fr/p.exe");

    // Top-level url and signature form the single-package shape. A null `notes` reads as an absent
    // field, not as a type error.
    const auto unique = lire_manifeste(
        R"({"version":"2.0.0","url":"https://exemple.fr/p.msi","signature":"c2ln","notes":null})");
    ASSERT_TRUE(unique) << unique.error();
    EXPECT_EQ(unique->url, "https://exemple.fr/p.msi");
    EXPECT_FALSE(unique->notes);
}

// L'erreur nomme le champ fautif.
TEST(Manifeste, ErreursDeDecodage) {
    // Each pair holds a body and its exact error. Null counts as missing for a required field,
    // whereas another wrong type is named with the type expected. Nested fields are given by their
    // full path, such as `platforms.linux-x86_64.url`. A repeated `version` is refused rather than
    // letting one of the two values win, since 1.0.6 and 9.0.0 would announce different releases.
    const std::pair<const char*, const char*> cas[] = {
        {R"({})", "missing field `version`"},
        {R"({"version":null})", "missing field `version`"},
        {R"({"version":106})", "invalid type: number, expected a string for field `version`"},
        {R"({"version":"1.0"})",
         "invalid semantic version `1.0` for field `version`: expected MAJOR.MINOR.PATCH"},
        {R"({"version":"1.0.6","pub_date":"18/12/2026"})",
         "invalid RFC 3339 date-time `18/12/2026` for field `pub_date`"},
        {R"({"version":"1.0.6","notes":["a"]})",
         "invalid type: array, expected a string for field `notes`"},
        {R"({"version":"1.0.6","platforms":[]})",
         "invalid type: array, expected an object for field `platforms`"},
        {R"({"version":"1.0.6","platforms":{"linux-x86_64":{"signature":"s"}}})",
         "missing field `platforms.linux-x86_64.url`"},
        {R"({"version":"1.0.6","platforms":{"linux-x86_64":{"url":"https://a/"}}})",
         "missing field `platforms.linux-x86_64.signature`"},
        {R"({"version":"1.0.6","platforms":{"w":{"url":"pas une adresse","signature":"s"}}})",
         "invalid URL `pas une adresse` for field `platforms.w.url`"},
        {R"({"version":"1.0.6","version":"9.0.0"})", "duplicate field `version`"},
        {R"([1])", "invalid type: array, expected a manifest object"},
    };
    for (const auto& [corps, attendu] : cas) {
        const auto m = lire_manifeste(corps);
        ASSERT_FALSE(m) << corps;
        EXPECT_EQ(m.error(), attendu);
    }
    // Le lexer s'arrêterait au NUL : la suite compte, comme un espace à sa place.
    const std::string deux = R"({"version":"1.0.6"})";
    // Building the body as a std::string keeps the NUL and what follows it, where a plain C string
    // would end there. With either separator the second object is trailing content, so the whole
    // body must be refused and not read as 1.0.6.
    for (const char separateur : {'\0', ' '}) {
        const auto m = lire_manifeste(deux + separateur + R"({"version":"9.9.9"})");
        ASSERT_FALSE(m) << static_cast<int>(separateur);
        EXPECT_FALSE(m.error().empty());
    }
    // Un nombre immense est un nombre : mauvais type pour un champ connu.
    const auto immense = lire_manifeste(R"({"version":"1.0.6","notes":1e400})");
    ASSERT_FALSE(immense);
    EXPECT_EQ(immense.error(), "invalid type: number, expected a string for field `notes`");
    // Un corps qui n'est pas du JSON donne le message du lecteur.
    for (const char* corps : {"", "{\"version\":\"1.0.6\"} x", "<html>"}) {
        const auto m = lire_manifeste(corps);
        ASSERT_FALSE(m) << corps;
        EXPECT_NE(m.error().find("parse error"), std::string::npos) << m.error();
    }
}

TEST(Manifeste, MembresIgnoresQuelleQueSoitLaTailleDeLeursNombres) {
    // Numbers too large or too small for a double appear in unknown members at three depths: the
    // top level, an array, and a platform entry. None of them is read for its value, so none may
    // cause the manifest to be rejected.
    const auto m = lire_manifeste(
        R"({"version":"1.0.6","autre":1e400,"x":[-1e99999,1e-400],"url":"https://a/p.exe",)"
        R"("signature":"c2ln","platforms":{"windows-x86_64":{"url":"https://a/","signature":)"
        R"("c2ln","taille":123456789012345678901234567890e300}}})");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->plateformes->at("windows-x86_64").url, "https://a/");
}

TEST(Manifeste, LAdresseRetenueEstCelleQueLAnalyseurAComprise) {
    // Un texte que l'analyseur accepte en le corrigeant ne part pas tel quel au téléchargement.
    const auto m = lire_manifeste(
        R"({"version":"1.0.6","url":"\u0000 https://A.fr/p q.exe\t","signature":"c2ln",)"
        R"("notes":"n"})");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->url, "https://a.fr/p%20q.exe");
    // The same rule holds inside `platforms`: the scheme is lowercased, the default port 443 is
    // dropped and `/./x` resolves to `/x`.
    const auto p = lire_manifeste(
        R"({"version":"1.0.6","platforms":{"w":{"url":"  HTTPS://a.fr:443/./x","signature":"s"}}})");
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->plateformes->at("w").url, "https://a.fr/x");
}

TEST(Manifeste, DateRfc3339) {
    // Second 60 is accepted only where a leap second can fall, at 23:59 UTC.
    // `2017-01-01T00:59:60+01:00` passes because removing the one-hour offset gives 23:59:60 on 31
    // December 2016.
    for (const char* bonne :
         {"2026-12-18T22:04:00Z", "2026-12-18t22:04:00z", "2024-02-29T00:00:00.123456789-05:30",
          "2016-12-31T23:59:60Z", "2017-01-01T00:59:60+01:00"}) {
        EXPECT_TRUE(mise_a_jour::est_date_rfc3339(bonne)) << bonne;
    }
    // Each entry breaks one rule: a missing time, seconds or offset, a space instead of `T`, a
    // value outside the calendar or the clock, a leap second at noon, a dot without digits, a
    // malformed offset, or an extra character at either end.
    for (const char* mauvaise :
         {"2026-12-18", "2026-12-18T22:04Z", "2026-12-18T22:04:00", "2026-12-18 22:04:00Z",
          "2026-13-01T00:00:00Z", "2023-02-29T00:00:00Z", "2026-04-31T00:00:00Z",
          "2026-12-18T24:00:00Z", "2026-12-18T22:60:00Z", "2026-12-18T12:00:60Z",
          "2026-12-18T22:04:00.Z", "2026-12-18T22:04:00+0100", "2026-12-18T22:04:00+24:00",
          "2026-12-18T22:04:00Z ", "+2026-12-18T22:04:00Z"}) {
        EXPECT_FALSE(mise_a_jour::est_date_rfc3339(mauvaise)) << mauvaise;
    }
}

TEST(Manifeste, ChoixDuPaquet) {
    const auto m = lire_manifeste(R"({"version":"1.0.6","platforms":{
        "windows-x86_64":{"url":"https://a/w.exe","signature":"w"},
        "windows-x86_64-msi":{"url":"https://a/w.msi","signature":"m"}}})");
    ASSERT_TRUE(m);
    using V = std::vector<std::string>;
    // Keys are tried in the order given, so the specific `-msi` entry wins although the general
    // one also exists.
    EXPECT_EQ(mise_a_jour::choisir_paquet(*m, V{"windows-x86_64-msi", "windows-x86_64"})->url,
              "https://a/w.msi");
    // The manifest has no `-nsis` entry, so the choice falls through to the general key.
    EXPECT_EQ(mise_a_jour::choisir_paquet(*m, V{"windows-x86_64-nsis", "windows-x86_64"})->url,
              "https://a/w.exe");
    const auto aucune = mise_a_jour::choisir_paquet(*m, V{"linux-x86_64-deb", "linux-x86_64"});
    ASSERT_FALSE(aucune);
    EXPECT_EQ(aucune.error(), "None of the fallback platforms `linux-x86_64-deb`, `linux-x86_64` "
                              "were found in the response `platforms` object");

    // Forme à paquet unique : champs manquants.
    const std::pair<const char*, const char*> incomplets[] = {
        {R"({"version":"1.0.6","signature":"s"})",
         "the `url` field was not set on the updater response"},
        {R"({"version":"1.0.6","url":"https://a/p"})",
         "the `signature` field was not set on the updater response"},
    };
    // These bodies parse without error, which is why the result can be dereferenced at once. A
    // missing url or signature at the top level is only reported when a package has to be chosen.
    for (const auto& [corps, attendu] : incomplets) {
        const auto r = mise_a_jour::choisir_paquet(*lire_manifeste(corps), V{"linux-x86_64"});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), attendu);
    }
}

} // namespace
