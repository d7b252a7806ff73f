#include "coquille/decision_navigation.hpp"

#include "coquille/origine_locale.hpp"
#include "url/url.hpp"

namespace coquille {

namespace {

bool avec_corps(const FaitsNavigation& f) {
    return !f.methode.empty() && f.methode != "GET" && f.methode != "HEAD";
}

bool schema_web(const std::string& texte) {
    const auto adresse = url::parse(texte);
    return adresse && (adresse->scheme() == "http" || adresse->scheme() == "https");
}

enum class Source { notre, etrangere, inconnue };

// Qui la lance : l'origine d'un envoi avec corps, sinon le référent. Une origine opaque
// (« null » : cadre isolé, politique no-referrer) laisse parler le référent s'il y en a
// un ; sans lui, la page reste inconnue et n'est jamais prise pour une des nôtres.
Source source(const FaitsNavigation& f, const Permise& permise) {
    if (f.hote) {
        return Source::notre;
    }
    std::string texte = f.referent;
    if (avec_corps(f) && !f.origine.empty() && (f.origine != "null" || f.referent.empty())) {
        texte = f.origine;
    }
    if (texte.empty()) {
        return Source::inconnue;
    }
    return texte != "null" && permise(texte) ? Source::notre : Source::etrangere;
}

// Une page qui n'est pas des nôtres, ou dont on ignore qui elle est, n'envoie rien à
// l'ouvreur de son propre chef : il lui faut un geste neuf de l'utilisateur.
Decision refus(const FaitsNavigation& f, Source s) {
    return s == Source::notre || f.geste ? Decision::refuser_et_confier : Decision::refuser;
}

} // namespace

Decision decider_tete(const FaitsNavigation& f, const Permise& permise) {
    if (permise(f.url)) {
        return Decision::charger;
    }
    return refus(f, source(f, permise));
}

Decision decider_action(const FaitsNavigation& f, const Permise& permise) {
    if (permise(f.url)) {
        return Decision::charger;
    }
    const Source s = source(f, permise);
    bool en_tete = false;
    if (f.redirection) {
        // Redirigée, la tête porte déjà la nouvelle adresse ; un sous-cadre, non.
        en_tete = f.url == f.tete;
    } else if (!schema_web(f.url)) {
        // mailto, tel… : aucun cadre ne les charge, la règle décide tout de suite.
        en_tete = true;
    } else if (avec_corps(f)) {
        // Un corps lancé par une de nos pages peut viser la tête : il ne part pas vers une
        // autre origine. Celui d'une autre page va à son cadre, comme sur le web.
        en_tete = s == Source::notre;
    } else {
        // Un clic dans une de nos pages remplace la tête : le navigateur reçoit le lien
        // sans que la fenêtre l'ait demandé avant lui.
        en_tete = f.genre != GenreNavigation::autre && s == Source::notre;
    }
    return en_tete ? refus(f, s) : Decision::a_la_reponse;
}

Decision decider_nouvelle_fenetre(const FaitsNavigation& f, const Permise& permise) {
    return refus(f, source(f, permise));
}

bool remontrer_premiere_page(std::string_view premiere, std::string_view montree) {
    const auto adresse = url::parse(premiere);
    return montree.empty() && adresse && adresse->scheme() == schema_local;
}

} // namespace coquille
