// Découpage de la ligne de commande de Windows : une ligne découpée, recitée puis
// redécoupée rend les mêmes paramètres ; des paramètres cités se redécoupent à l'identique,
// aussi après l'aller et retour sans guillemet de LAUNCHAPPARGS.

#include "systeme/ligne_commande.hpp"

#include "commun.hpp"
#include "mise_a_jour/arguments_relance.hpp"
#include "mise_a_jour/installeur.hpp"

#include <string>

namespace {

std::string citer(const std::vector<std::string>& parametres) {
    std::string ligne;
    for (const auto& p : parametres) {
        ligne += (ligne.empty() ? "" : " ") + mise_a_jour::citer_parametre(p);
    }
    return ligne;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    const std::string_view entree = fuzz::texte(donnees, taille);
    const auto decoupes = systeme::decouper_parametres(entree);
    EXIGER(systeme::decouper_parametres(citer(decoupes)) == decoupes);

    // L'entrée lue comme une liste de paramètres (séparés par 0x1E), sans NUL.
    if (entree.find('\0') == std::string_view::npos) {
        std::vector<std::string> parametres;
        for (const auto p : fuzz::parties(entree, 64)) {
            parametres.emplace_back(p);
        }
        const auto ligne = citer(parametres);
        EXIGER(systeme::decouper_parametres(ligne) == parametres);
        const auto valeur = mise_a_jour::ecrire_arguments_relance(std::string_view(ligne));
        EXIGER(valeur.find('"') == std::string::npos);
        EXIGER(mise_a_jour::lire_arguments_relance(std::string_view(valeur)) == ligne);
    }
    EXIGER(mise_a_jour::lire_arguments_relance(
               std::string_view(mise_a_jour::ecrire_arguments_relance(entree))) == entree);
    return 0;
}
