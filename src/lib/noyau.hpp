#pragma once
// Les décisions de l'application, appelées par les gestionnaires de la coquille,
// les commandes, le menu et les tâches.

#include "coquille/fenetre.hpp"
#include "coquille/pont.hpp"
#include "lib/application.hpp"
#include "url/url.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lib {

inline constexpr std::string_view label_principale = "principale";
inline constexpr std::string_view script_rafraichir = "window.afficher && window.afficher()";

// Démarrage.
std::expected<void, std::string> installer(const Poignee& app);
void tache_connexion(const Poignee& app, const url::Url& adresse);

// Fabrique de fenêtres : une page embarquée (chemin) ou une URL absolue.
struct PageLocale {
    std::string chemin; // "index.html"
};
using AdresseFenetre = std::variant<PageLocale, std::string>;
std::string url_page_locale(std::string_view chemin);
std::expected<std::shared_ptr<coquille::Fenetre>, std::string>
creer_fenetre(const Poignee& app, std::string label, const AdresseFenetre& adresse,
              std::string ouvrante = {});

// Navigation.
bool origine_du_serveur(const Application& app, const url::Url& adresse);
// Pages que la fenêtre peut montrer en tête : schémas gardés, pages locales, serveur.
bool navigation_permise(const Application& app, const std::string& url);
// La règle de navigation de la page de tête. Refusée, l'adresse va à l'ouvreur, sauf
// quand une page qui n'est pas des nôtres (`source`) l'a lancée sans geste : un cadre
// d'une autre origine n'ouvre pas le navigateur de lui-même.
bool regle_navigation(const Application& app, const std::string& url, const std::string& source,
                      bool geste);
// `ouvrante` : l'étiquette de la fenêtre dont la page fait la demande.
void regle_nouvelle_fenetre(const Poignee& app, const std::string& url,
                            const std::string& ouvrante = {});
void confier_a_l_ouvreur(const Application& app, const url::Url& adresse);
std::expected<void, std::string> envoyer_au_serveur(const Application& app,
                                                    const url::Url& adresse);
// La page du serveur `url` n'a pas pu se charger dans la fenêtre `label` : la fenêtre
// principale montre à sa place la vue « Serveur injoignable » avec le message de l'échec.
bool echec_de_chargement(const Application& app, std::string_view label, const std::string& url,
                         const coquille::EchecChargement& echec);
void retour_accueil(const Application& app);
void rafraichir_accueil(const Application& app);

// Fenêtres secondaires.
void ouvrir_fenetre_secondaire(const Poignee& app, std::string url, std::string ouvrante = {});

// Commandes de l'hôte. Faux : commande qui n'est pas la nôtre.
bool traiter_commande(const Poignee& app, const coquille::Appel& appel,
                      const coquille::Reponse& reponse);
nlohmann::ordered_json etat_accueil(const Application& app);

// Menu et changement de serveur.
coquille::DescriptionPlateau description_plateau();
void action_menu(const Poignee& app, std::string_view id);
void changer_de_serveur(const Poignee& app);

// Téléchargements.
// Le nom sous lequel enregistrer : celui que la page propose, sinon le dernier segment de
// l'adresse, sinon « telechargement » ; un seul composant, rendu sûr selon les règles.
std::string nom_telechargement(const std::filesystem::path& proposee, std::string_view url,
                               systeme::NomsDeFichiers regles);
// Le nom rendu sûr pour Windows (caractères interdits, flux, points et espaces finaux,
// périphériques) ; absent s'il n'en reste rien.
std::optional<std::string> nom_pour_windows(std::string_view nom);
std::filesystem::path choisir_destination(const std::filesystem::path& dossier,
                                          std::string_view nom);
std::filesystem::path destination_telechargement(const Application& app,
                                                 const coquille::DemandeTelechargement& d);
void fin_telechargement(const Application& app, const coquille::FinTelechargement& fin);

// Mises à jour automatiques.
void demarrer_verifications(const Poignee& app);

} // namespace lib
