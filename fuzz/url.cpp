// Analyseur d'URL : analyser → href → analyser est stable, avec ou sans base.

#include "url/url.hpp"

#include "commun.hpp"

#include <string>

namespace {

// A refused parse is a valid outcome, so nullopt passes. Otherwise href must parse again, without
// a base, to the same href and serialised origin.
void stable(const std::optional<url::Url>& u) {
    if (!u) {
        return;
    }
    const std::string href = u->href();
    const auto relue = url::parse(href);
    EXIGER(relue.has_value());
    EXIGER(relue->href() == href);
    EXIGER(relue->origin().serialize() == u->origin().serialize());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    const auto morceaux = fuzz::parties(fuzz::texte(donnees, taille), 2);
    const auto seule = url::parse(morceaux[0]);
    stable(seule);
    if (morceaux.size() == 2 && seule) {
        stable(url::parse(morceaux[1], &*seule));
    }
    (void)url::parse_host(morceaux[0], false);
    (void)url::parse_host(morceaux[0], true);
    return 0;
}
