#pragma once
// Ce qu'une vue web sait d'une navigation au moment de la décider, et ce qu'on en fait.
// La coquille de chaque plateforme rassemble les faits et exécute la décision ; la
// décision elle-même ne dépend d'aucune plateforme.

#include <functional>
#include <string>
#include <string_view>

namespace coquille {

enum class GenreNavigation { lien, formulaire, autre };

struct FaitsNavigation {
    std::string url;
    std::string methode;  // vide : GET
    std::string origine;  // en-tête Origin, vide s'il manque
    std::string referent; // en-tête Referer, vide s'il manque
    std::string tete;     // adresse de la page de tête
    GenreNavigation genre = GenreNavigation::autre;
    bool redirection = false;
    // Un geste de l'utilisateur que rien n'a encore remis à l'ouvreur : la coquille ne
    // le compte qu'une fois.
    bool geste = false;
    // Demandée par l'hôte (première page, naviguer), ou redirection d'une telle demande.
    bool hote = false;
};

enum class Decision {
    charger,
    refuser,
    refuser_et_confier, // refusée, l'adresse va à la règle (ouvreur, fenêtre secondaire)
    a_la_reponse,       // on ne sait pas encore quel cadre navigue
};

// Sans effet : l'adresse est-elle des nôtres (page locale, serveur, schéma gardé) ?
using Permise = std::function<bool(const std::string& url)>;

// À l'action, le cadre qui navigue n'est pas connu.
Decision decider_action(const FaitsNavigation& faits, const Permise& permise);
// La page de tête va être remplacée par faits.url (action sûre, réponse, échec).
Decision decider_tete(const FaitsNavigation& faits, const Permise& permise);
// Une page demande une nouvelle fenêtre : refuser_et_confier la remet à la règle des
// nouvelles fenêtres, refuser l'ignore sans rien ouvrir.
Decision decider_nouvelle_fenetre(const FaitsNavigation& faits, const Permise& permise);

// Une navigation de tête refusée, ou interrompue, a laissé la vue sans page : la première
// page de la fenêtre, remplacée avant d'être arrivée, revient si elle est locale (une page
// du serveur pourrait mener encore au même refus).
bool remontrer_premiere_page(std::string_view premiere, std::string_view montree);

} // namespace coquille
