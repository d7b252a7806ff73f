#include "coquille/decision_navigation.hpp"

#include <gtest/gtest.h>

namespace {

using coquille::Decision;
using coquille::FaitsNavigation;
using G = coquille::GenreNavigation;

constexpr const char* serveur = "https://serveur.fr/";
constexpr const char* ailleurs = "https://ailleurs.fr/piege";
constexpr const char* etranger = "https://etranger.fr/cadre";

bool permise(const std::string& url) {
    return url == "https://serveur.fr" || url.starts_with("https://serveur.fr/") ||
           url.starts_with("ombrelis://");
}

FaitsNavigation faits(std::string url, std::string referent, G genre = G::autre,
                      bool geste = false) {
    FaitsNavigation f;
    f.url = std::move(url);
    f.methode = "GET";
    f.referent = std::move(referent);
    f.tete = serveur;
    f.genre = genre;
    f.geste = geste;
    return f;
}

FaitsNavigation poste(std::string url, std::string origine, std::string referent) {
    FaitsNavigation f = faits(std::move(url), std::move(referent), G::formulaire);
    f.methode = "POST";
    f.origine = std::move(origine);
    return f;
}

FaitsNavigation redirigee(std::string url, std::string tete, bool hote) {
    FaitsNavigation f = faits(url, "");
    f.redirection = true;
    f.tete = std::move(tete);
    f.hote = hote;
    return f;
}

struct Cas {
    const char* nom;
    FaitsNavigation faits;
    Decision action;
    Decision tete;
};

TEST(DecisionNavigation, ActionPuisTete) {
    const std::vector<Cas> table{
        {"page du serveur", faits("https://serveur.fr/x", ""), Decision::charger,
         Decision::charger},
        // Un clic dans une de nos pages vise la tête : refusé sur-le-champ, à l'ouvreur.
        {"lien de notre page", faits(ailleurs, serveur, G::lien), Decision::refuser_et_confier,
         Decision::refuser_et_confier},
        // Script de notre page : le cadre n'est pas connu avant la réponse.
        {"script de notre page", faits(ailleurs, serveur), Decision::a_la_reponse,
         Decision::refuser_et_confier},
        // Un cadre étranger sans geste n'ouvre rien, même par un lien ou un formulaire.
        {"cadre étranger sans geste", faits(ailleurs, etranger, G::lien), Decision::a_la_reponse,
         Decision::refuser},
        {"cadre étranger avec geste", faits(ailleurs, etranger, G::lien, true),
         Decision::a_la_reponse, Decision::refuser_et_confier},
        // Source inconnue (politique no-referrer, liste débordée) : jamais l'hôte pour autant.
        {"source inconnue", faits(ailleurs, ""), Decision::a_la_reponse, Decision::refuser},
        {"mailto sans geste", faits("mailto:a@b.fr", "", G::lien), Decision::refuser,
         Decision::refuser},
        {"mailto d'un clic", faits("mailto:a@b.fr", "", G::lien, true),
         Decision::refuser_et_confier, Decision::refuser_et_confier},
        // Un corps de notre page ne part pas vers une autre origine ; celui d'un cadre
        // étranger, ou opaque, va à son cadre.
        {"POST de notre page", poste(ailleurs, "https://serveur.fr", serveur),
         Decision::refuser_et_confier, Decision::refuser_et_confier},
        {"POST d'un cadre étranger", poste(etranger, "https://etranger.fr", etranger),
         Decision::a_la_reponse, Decision::refuser},
        {"POST opaque sans référent", poste(etranger, "null", ""), Decision::a_la_reponse,
         Decision::refuser},
        {"POST opaque d'un cadre isolé", poste(etranger, "null", etranger), Decision::a_la_reponse,
         Decision::refuser},
        // Un cadre isolé de notre serveur reste une de nos pages par son référent.
        {"POST opaque de notre cadre isolé", poste(ailleurs, "null", serveur),
         Decision::refuser_et_confier, Decision::refuser_et_confier},
        // La redirection de la tête se décide à l'action ; celle d'un sous-cadre, non.
        {"redirection de la demande de l'hôte", redirigee(ailleurs, ailleurs, true),
         Decision::refuser_et_confier, Decision::refuser_et_confier},
        {"redirection de la tête par un cadre", redirigee(ailleurs, ailleurs, false),
         Decision::refuser, Decision::refuser},
        {"redirection d'un sous-cadre", redirigee(ailleurs, serveur, false), Decision::a_la_reponse,
         Decision::refuser},
    };
    for (const auto& c : table) {
        EXPECT_EQ(coquille::decider_action(c.faits, permise), c.action) << c.nom;
        EXPECT_EQ(coquille::decider_tete(c.faits, permise), c.tete) << c.nom;
    }
}

TEST(DecisionNavigation, NouvelleFenetre) {
    const std::vector<std::pair<FaitsNavigation, Decision>> table{
        {faits("https://serveur.fr/fenetre", serveur), Decision::refuser_et_confier},
        {faits(ailleurs, serveur), Decision::refuser_et_confier},
        // Un cadre étranger : rien sans geste neuf, pas même une fenêtre du serveur.
        {faits("https://serveur.fr/fenetre", etranger), Decision::refuser},
        {faits("mailto:a@b.fr", etranger), Decision::refuser},
        {faits(ailleurs, ""), Decision::refuser},
        {faits(ailleurs, etranger, G::autre, true), Decision::refuser_et_confier},
    };
    for (const auto& [f, attendue] : table) {
        EXPECT_EQ(coquille::decider_nouvelle_fenetre(f, permise), attendue)
            << f.url << " depuis " << f.referent;
    }
}

} // namespace

namespace {

TEST(DecisionNavigation, PremierePageRemontreeSeulementSiLocale) {
    // Une première page du serveur redemandée pourrait mener de nouveau au même refus.
    EXPECT_TRUE(coquille::remontrer_premiere_page("ombrelis://ombrelis.invalid/index.html", ""));
    EXPECT_FALSE(coquille::remontrer_premiere_page("https://serveur.fr/fenetre", ""));
    EXPECT_FALSE(coquille::remontrer_premiere_page("ombrelis://ombrelis.invalid/index.html",
                                                   "ombrelis://ombrelis.invalid/index.html"));
}

} // namespace
