// Lecteur JSON strict : ce qu'il accepte est un objet sans membre connu en double, qui se
// relit à l'identique une fois réécrit.

#include "commun.hpp"
#include "serveur/json_strict.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    const auto lu = serveur::detail::lire_objet_strict(fuzz::texte(donnees, taille),
                                                       {"serveur", "verrouillerServeur",
                                                        "misesAJour", "logiciel", "version"});
    if (!lu) {
        return 0;
    }
    EXIGER(lu->is_object());
    const std::string ecrit = lu->dump();
    const auto relu = serveur::detail::lire_objet_strict(ecrit, {"serveur", "logiciel"});
    EXIGER(relu.has_value());
    EXIGER(relu->dump() == ecrit);
    return 0;
}
