#pragma once
// Fenêtres de l'application, chacune désignée par son étiquette ("principale",
// "fenetre-1", …). Toute fenêtre naît d'une DescriptionFenetre complète : la
// coquille n'ajoute ni ne devine aucun réglage.
//
// Fils : les gestionnaires sont appelés sur le fil d'interface. Les opérations de
// Fenetre et de Fenetres peuvent être appelées de n'importe quel fil : depuis un
// fil de tâche, la coquille les exécute sur le fil d'interface et le fil appelant
// attend leur issue ; depuis le fil d'interface, elles s'exécutent directement.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace coquille {

// La vue web propose d'enregistrer un téléchargement à `destination`.
struct DemandeTelechargement {
    std::string url;
    std::filesystem::path destination; // proposée par la vue web, peut-être sans nom de fichier
};

// Fin d'un téléchargement, réussi ou non (une seule fin par téléchargement).
struct FinTelechargement {
    std::string url;
    std::optional<std::filesystem::path> chemin; // le fichier écrit, s'il y en a un
    bool reussi = false;
};

// Pourquoi une page de tête n'a pas pu se charger, au niveau du réseau.
struct EchecChargement {
    enum class Genre { connexion, resolution, delai, certificat, autre };
    Genre genre = Genre::autre;
    std::string description; // celle du moteur de la vue, d'une ligne
};

struct GestionnairesFenetre {
    // Sans effet : la page de tête peut-elle être remplacée par `url` ? Les sous-cadres
    // ne passent pas par la règle ; la coquille s'en sert aussi pour reconnaître une
    // page qui n'est pas des nôtres.
    std::function<bool(const std::string& url)> navigation_permise;
    // La règle de navigation, pour la page de tête seulement (lien, script, formulaire,
    // redirection, et les demandes de l'hôte) : vrai pour la laisser se faire, faux pour
    // rester sur la page courante, l'adresse allant peut-être à l'ouvreur. `source` :
    // l'adresse ou l'origine de la page qui l'a lancée, vide si on l'ignore ; `geste` :
    // elle vient d'une action de l'utilisateur (clic, envoi de formulaire).
    std::function<bool(const std::string& url, const std::string& source, bool geste)> navigation;
    // Une page demande une nouvelle fenêtre. La coquille refuse toujours la fenêtre
    // surgissante de la vue web elle-même ; les options demandées sont ignorées.
    std::function<void(const std::string& url)> nouvelle_fenetre;
    // La page de tête `url`, permise, n'a pas pu se charger (connexion refusée, coupée…).
    // Vrai : l'application montre autre chose à sa place ; faux : la page d'erreur de la vue.
    std::function<bool(const std::string& url, const EchecChargement& echec)> echec_chargement;
    // Renvoie la destination retenue ; le téléchargement a toujours lieu. Le fichier
    // rendu peut déjà exister, vide : l'application l'a créé pour réserver son nom,
    // et la coquille l'écrase.
    std::function<std::filesystem::path(const DemandeTelechargement&)> telechargement_demande;
    std::function<void(const FinTelechargement&)> telechargement_fini;
};

struct DescriptionFenetre {
    std::string label;
    std::string url; // URL absolue de la première page (pages locales : origine locale)
    std::string titre;
    // Tailles intérieures en pixels logiques.
    int largeur = 1280;
    int hauteur = 820;
    int largeur_min = 900;
    int hauteur_min = 600;
    GestionnairesFenetre gestionnaires;
    // Étiquette de la fenêtre dont la page a demandé celle-ci (vide sinon) : la nouvelle
    // vue peut partager son processus web. Pont et droits restent ceux de la fenêtre.
    std::string ouvrante;
};

class Fenetre {
public:
    virtual ~Fenetre() = default;
    virtual std::string label() const = 0;
    // Demande la navigation (qui passe ensuite par le gestionnaire de navigation).
    // Erreur : le texte de la coquille quand la demande est refusée.
    virtual std::expected<void, std::string> naviguer(std::string_view url) = 0;
    // Ouvre d'avance la connexion de la vue vers `url` (TCP, TLS), sans lui envoyer de
    // requête : la navigation qui suivra la trouvera prête. Ne touche ni à la page ni à
    // l'historique ; sans effet là où le moteur n'en donne pas le moyen.
    virtual void prechauffer(std::string_view url) = 0;
    // Lance le script dans la page sans attendre son résultat ; un échec est ignoré.
    virtual void evaluer(std::string_view script) = 0;
    // Demande l'impression de la page (la boîte d'impression s'ouvre ensuite).
    virtual std::expected<void, std::string> imprimer() = 0;
    // Échecs ignorés : chaque pas se tente même si le précédent a échoué.
    virtual void restaurer() = 0; // sort de l'état réduit
    virtual void montrer() = 0;
    virtual void focaliser() = 0;
    virtual std::string url_courante() const = 0;
    virtual void fermer() = 0;
};

class Fenetres {
public:
    virtual ~Fenetres() = default;
    // Crée et affiche la fenêtre (la mémoire des fenêtres peut alors la replacer).
    // Une étiquette déjà prise est une erreur.
    virtual std::expected<std::shared_ptr<Fenetre>, std::string>
    creer_fenetre(DescriptionFenetre description) = 0;
    // nullptr quand aucune fenêtre ouverte ne porte cette étiquette.
    virtual std::shared_ptr<Fenetre> trouver(std::string_view label) = 0;
};

} // namespace coquille
