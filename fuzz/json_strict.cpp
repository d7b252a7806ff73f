// Lecteur JSON strict : ce qu'il accepte est un objet sans membre connu en double, qui se
// relit à l'identique une fois réécrit, et jamais un texte qui porte un NUL.

#include "serveur/json_strict.hpp"

#include "commun.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    const std::string_view entree = fuzz::texte(donnees, taille);
    const auto lu = serveur::detail::lire_objet_strict(
        entree, {"serveur", "verrouillerServeur", "misesAJour", "logiciel", "version"});
    if (!lu) {
        return 0;
    }
    EXIGER(lu->is_object());
    // Un NUL n'est jamais du JSON : accepté, il aurait fait ignorer la suite.
    EXIGER(entree.find('\0') == std::string_view::npos);
    const std::string ecrit = lu->dump();
    const auto relu = serveur::detail::lire_objet_strict(ecrit, {"serveur", "logiciel"});
    EXIGER(relu.has_value());
    EXIGER(relu->dump() == ecrit);
    return 0;
}
