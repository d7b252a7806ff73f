// Décodage d'un appel par le pont : tout message reçoit exactement une réponse, et seuls
// les appels décodés atteignent les gestionnaires.

#include "coquille/pont.hpp"

#include "commun.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    static coquille::Pont pont = [] {
        coquille::Pont p(coquille::TablePermissions::statique().value());
        // Comme l'application : les arguments sont lus (et copiés) par la commande.
        p.enregistrer([](const coquille::Appel& appel, const coquille::Reponse& r) {
            if (appel.commande == "infos") {
                const nlohmann::json copie = appel.arguments;
                r.resoudre(nlohmann::ordered_json{{"vu", copie.size()}});
                r.rejeter("une seconde réponse est ignorée");
                return true;
            }
            return false;
        });
        return p;
    }();
    const auto morceaux = fuzz::parties(fuzz::texte(donnees, taille), 2);
    int reponses = 0;
    pont.recevoir_message(
        morceaux.back(), morceaux.size() == 2 ? morceaux[0] : "principale",
        coquille::Reponse([&](bool, const nlohmann::ordered_json&) { ++reponses; }));
    EXIGER(reponses == 1);
    return 0;
}
