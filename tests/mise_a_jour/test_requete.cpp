/*
 * Checks the exchange with the update server: filling in the address template, querying for a
 * manifest, and downloading a package. A scripted client stands in for the network and answers by
 * exact address, so each test sets the status, the body or the transport failure it needs before
 * calling interroger or telecharger. The expected errors show which of the status and the
 * transport failure prevails when both are present.
 */
#include "mise_a_jour/doublures.hpp"
#include "mise_a_jour/requete.hpp"

#include <gtest/gtest.h>

namespace {

using namespace mise_a_jour;

TEST(Requete, Variables) {
    // The version holds `+` and `/` on purpose. They must come out as `%2B` and `%2F`, otherwise
    // the slash would add a path segment.
    const Cible cible{"windows", "x86_64", "nsis", "1.0.5+a/b"};
    // The markers are accepted both in plain braces and percent-encoded, in the path or the query,
    // and may appear more than once.
    const std::pair<const char*, const char*> cas[] = {
        {"https://s.fr/api/bureau/mise-a-jour/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/"
         "%7B%7Bbundle_type%7D%7D/%7B%7Bcurrent_version%7D%7D",
         "https://s.fr/api/bureau/mise-a-jour/windows/x86_64/nsis/1.0.5%2Ba%2Fb"},
        {"https://s.fr/{{target}}-{{arch}}?v={{current_version}}&b={{bundle_type}}{{target}}",
         "https://s.fr/windows-x86_64?v=1.0.5%2Ba%2Fb&b=nsiswindows"},
        // Les formes encodées passent d'abord : une valeur ne recrée pas de variable.
        {"https://s.fr/%7B%7Barch%7D%7D{{arch}}", "https://s.fr/x86_64x86_64"},
    };
    for (const auto& [modele, attendu] : cas) {
        EXPECT_EQ(remplacer_variables(modele, cible), attendu);
    }
    const auto ici = cible_courante("unknown", "1.0.5");
#ifdef _WIN32
    const std::string systeme = "windows";
#else
    const std::string systeme = "linux";
#endif
    EXPECT_EQ(ici.systeme, systeme);
    // An `unknown` package type gives only the general key. A known type, as in the next check,
    // gives its specific key first and the general one second, which is the order choisir_paquet
    // tries them in.
    EXPECT_EQ(ici.cles_plateforme(), std::vector<std::string>{systeme + "-" + ici.architecture});
    EXPECT_EQ((Cible{"windows", "x86_64", "msi", "1"}.cles_plateforme()),
              (std::vector<std::string>{"windows-x86_64-msi", "windows-x86_64"}));
    EXPECT_EQ(agent_utilisateur(), "Ombrelis-MiseAJour/1.0.5");
}

TEST(Requete, EchecsDuTransportEtDuCorps) {
    const Cible cible{"windows", "x86_64", "nsis", "1.0.5"};
    const auto adresse = *url::parse("https://s.fr/maj");
    essais::ClientScripte client; // aucune réponse : refus de connexion
    EXPECT_EQ(interroger(client, adresse, cible).error(), "Connection refused");
    // The body stopped after `{`. With a 200 the body is needed, so the transport failure is
    // reported and not a JSON error about the fragment.
    client.reponses["https://s.fr/maj"] =
        http::Reponse{200, {}, "{", http::Echec{http::TypeEchec::delai, "Timeout was reached", {}}};
    EXPECT_EQ(interroger(client, adresse, cible).error(), "Timeout was reached");
    // Un corps qui n'arrive pas ne change rien à ce que dit le statut.
    const auto corps_perdu = [](long statut) {
        return http::Reponse{
            statut, {}, "", http::Echec{http::TypeEchec::delai, "Timeout was reached", {}}};
    };
    // 204 already means there is no update, and 500 is already a failure, so the lost body must
    // not replace either outcome with a timeout.
    client.reponses["https://s.fr/maj"] = corps_perdu(204);
    EXPECT_EQ(interroger(client, adresse, cible), std::nullopt);
    client.reponses["https://s.fr/maj"] = corps_perdu(500);
    EXPECT_EQ(interroger(client, adresse, cible).error(),
              "Could not fetch a valid release JSON from the remote");
    // A download with status 200 needs its body, so here the timeout is the error.
    client.reponses["https://s.fr/p"] = corps_perdu(200);
    EXPECT_EQ(telecharger(client, {"2.0.0", "1.0.5", "https://s.fr/p", "s"}).error(),
              "Timeout was reached");
}

TEST(Requete, PhrasesDeStatut) {
    EXPECT_EQ(phrase_de_statut(404), "Not Found");
    EXPECT_EQ(phrase_de_statut(500), "Internal Server Error");
    EXPECT_EQ(phrase_de_statut(418), "I'm a teapot");
    // An unlisted code gives an empty phrase. The download error below then ends at the number,
    // without a trailing space.
    EXPECT_EQ(phrase_de_statut(599), "");
    essais::ClientScripte client;
    for (const auto& [statut, attendu] :
         {std::pair{503L, "Download request failed with status: 503 Service Unavailable"},
          std::pair{599L, "Download request failed with status: 599"}}) {
        client.reponses["https://s.fr/p"] = http::Reponse{statut, {}, "", {}};
        EXPECT_EQ(telecharger(client, {"2.0.0", "1.0.5", "https://s.fr/p", "s"}).error(), attendu);
    }
}

} // namespace
