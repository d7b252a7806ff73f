// Fichiers de permissions : un document d'ensembles et une capacité (séparés par 0x1E), lus
// avec les ensembles embarqués. Jamais d'exception ; une table lue répond à tout contrôle
// par un accord ou par l'un des deux refus.

#include "coquille/permissions.hpp"

#include "commun.hpp"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    const auto morceaux = fuzz::parties(fuzz::texte(donnees, taille), 2);
    std::vector<std::string> capacites;
    if (morceaux.size() == 2) {
        capacites.emplace_back(morceaux[1]);
    }
    auto table = coquille::TablePermissions::depuis({std::string(morceaux[0])}, capacites);
    if (!table) {
        EXIGER(!table.error().empty());
        return 0;
    }
    for (const auto& commande : table->commandes_connues()) {
        for (const char* page : {"ombrelis://ombrelis.invalid/index.html", "https://a.fr/x"}) {
            const auto accord = table->verifier(commande, {"principale", "principale", page});
            EXIGER(accord || accord.error() == "Command " + commande + " not allowed by ACL");
        }
    }
    const auto inconnue = table->verifier("commande-absente", {"principale", "principale", "x"});
    EXIGER(!inconnue);
    return 0;
}
