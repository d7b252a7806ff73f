#include "configuration/configuration.hpp"
#include "coquille/origine_locale.hpp"
#include "coquille/pont.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::ordered_json;

struct Issue {
    int nombre = 0;
    bool reussi = false;
    ordered_json valeur;
};

coquille::Reponse reponse_vers(Issue& issue) {
    return coquille::Reponse([&issue](bool reussi, const ordered_json& valeur) {
        ++issue.nombre;
        issue.reussi = reussi;
        issue.valeur = valeur;
    });
}

const coquille::ContexteAppel accueil{"principale", "principale",
                                      std::string(coquille::origine_locale) + "/index.html"};

TEST(Pont, ControleAvantDistribution) {
    coquille::Pont pont(coquille::TablePermissions::statique().value());
    std::vector<std::string> recues;
    pont.enregistrer([&](const coquille::Appel& appel, const coquille::Reponse& r) {
        recues.push_back(appel.commande);
        if (appel.commande == "infos") {
            r.resoudre(ordered_json{{"b", 1}, {"a", 2}});
            r.rejeter("ignoré : déjà répondu");
            return true;
        }
        return false;
    });

    Issue infos;
    pont.recevoir({"infos", {}, accueil}, reponse_vers(infos));
    EXPECT_EQ(infos.nombre, 1);
    EXPECT_TRUE(infos.reussi);
    EXPECT_EQ(infos.valeur.dump(), R"({"b":1,"a":2})");

    Issue refusee;
    pont.recevoir({"imprimer", {}, accueil}, reponse_vers(refusee));
    EXPECT_FALSE(refusee.reussi);
    EXPECT_EQ(refusee.valeur, "Command imprimer not allowed by ACL");

    // Permise mais que personne ne traite.
    Issue orpheline;
    pont.recevoir({"reessayer", {}, accueil}, reponse_vers(orpheline));
    EXPECT_EQ(orpheline.valeur, "Command reessayer not found");

    Issue version;
    pont.recevoir({"app|version", {}, accueil}, reponse_vers(version));
    EXPECT_TRUE(version.reussi);
    EXPECT_EQ(version.valeur, std::string(configuration::version));

    // Le gestionnaire n'a vu que les appels permis qui ne sont pas ceux de la coquille.
    EXPECT_EQ(recues, (std::vector<std::string>{"infos", "reessayer"}));
}

} // namespace
