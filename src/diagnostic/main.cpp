// ombrelis-reglages : diagnostic des réglages du serveur, pour les administrateurs.
// Il lit les sources par le même code que planivo et ne change rien.

#include "diagnostic/rapport.hpp"
#include "systeme/systeme.hpp"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    const auto options = diagnostic::lire_options(argc, argv);
    if (!options) {
        std::fputs(diagnostic::usage, stderr);
        return 2;
    }
    if (options->aide) {
        std::fputs(diagnostic::usage, stdout);
        return 0;
    }
    auto systeme = systeme::systeme_courant();
#ifndef _WIN32
    // Hors de Windows aucune clé ne s'ouvre jamais : le dire plutôt que de lister deux
    // clés absentes. La lecture n'en change pas.
    systeme.registre = nullptr;
#endif
    const auto constat = serveur::examiner_reglages(systeme);
    const std::string sortie = options->json ? diagnostic::rapport_json(constat).dump(2) + "\n"
                                             : diagnostic::rapport_texte(constat);
    std::fputs(sortie.c_str(), stdout);
    std::fflush(stdout);
    return diagnostic::code_sortie(constat);
}
