// ombrelis-reglages : diagnostic des réglages du serveur, pour les administrateurs.
// Il lit les sources par le même code que planivo et ne change rien.

#include "diagnostic/rapport.hpp"
#include "systeme/console.hpp"
#include "systeme/systeme.hpp"

#include <string>

int main(int argc, char** argv) {
    const auto options = diagnostic::lire_options(argc, argv);
    if (!options) {
        systeme::ecrire_console(systeme::Flux::erreur, options.error() + diagnostic::usage);
        return 2;
    }
    if (options->aide) {
        return systeme::ecrire_console(systeme::Flux::sortie, diagnostic::usage) ? 0 : 1;
    }
    auto systeme = systeme::systeme_courant();
#ifndef _WIN32
    // Hors de Windows aucune clé ne s'ouvre jamais : le dire plutôt que de lister deux
    // clés absentes. La lecture n'en change pas.
    systeme.registre = nullptr;
#endif
    const auto constat = serveur::examiner_reglages(systeme);
    const std::string texte = diagnostic::sortie(constat, options->json);
    // Un diagnostic perdu (tube fermé, disque plein) ne passe pas pour un succès.
    if (!systeme::ecrire_console(systeme::Flux::sortie, texte)) {
        systeme::ecrire_console(systeme::Flux::erreur,
                                "ombrelis-reglages : impossible d'écrire le diagnostic.\n");
        return 1;
    }
    return diagnostic::code_sortie(constat);
}
