// Manifeste de mise à jour : jamais d'exception ; un manifeste accepté a une version qui se
// relit à l'identique, une date RFC 3339 valide, aucun NUL, et un paquet choisi dont l'adresse
// est déjà sérialisée par l'analyseur.

#include "mise_a_jour/manifeste.hpp"

#include "commun.hpp"
#include "url/url.hpp"

#include <array>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    const std::string_view entree = fuzz::texte(donnees, taille);
    const auto manifeste = mise_a_jour::lire_manifeste(entree);
    if (!manifeste) {
        EXIGER(!manifeste.error().empty());
        return 0;
    }
    EXIGER(entree.find('\0') == std::string_view::npos);
    const auto version = mise_a_jour::analyser_version(manifeste->version);
    EXIGER(version.has_value() && *version == manifeste->version_semantique);
    EXIGER(!manifeste->date_publication ||
           mise_a_jour::est_date_rfc3339(*manifeste->date_publication));
    const std::array<std::string, 2> cles{"windows-x86_64-nsis", "windows-x86_64"};
    if (const auto paquet = mise_a_jour::choisir_paquet(*manifeste, cles)) {
        // L'adresse retenue est celle que l'analyseur a comprise.
        const auto adresse = url::parse(paquet->url);
        EXIGER(adresse.has_value() && adresse->href() == paquet->url);
    }
    return 0;
}
