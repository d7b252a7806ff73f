#pragma once
// Coquille en mémoire pour les essais : enregistre fenêtres, navigations, scripts,
// dialogues (l'essai y répond), notifications, ouvertures, statuts de sortie.
// Le fil qui la construit est le fil d'interface : il exécute la file d'interface
// quand il appelle pomper() ou attendre_que(). Les fenêtres vivent dans le registre
// des coquilles réelles (mêmes règles : étiquette unique, dernière fenêtre fermée →
// sortie 0). Les tâches tournent sur de vrais fils ; les minuteries suivent une
// horloge que l'essai avance (avancer()).

#include "coquille/coquille.hpp"
#include "coquille/registre_fenetres.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace memoire {

class CoquilleMemoire;

// Ce qu'une fenêtre a vécu (copie).
struct Trace {
    coquille::DescriptionFenetre description;
    std::string url_courante;
    std::vector<std::string> demandes;     // demandes de navigation de l'hôte
    std::vector<std::string> prechauffees; // connexions ouvertes d'avance
    std::vector<std::string> scripts;
    int impressions = 0;
    bool reduite = false;
    bool visible = true;
    bool focalisee = false;
    bool ouverte = true;
};

class FenetreMemoire final : public coquille::FenetreTenue {
public:
    FenetreMemoire(CoquilleMemoire& coquille, coquille::DescriptionFenetre description)
        : coquille_(coquille), description_(std::move(description)) {}
    std::expected<void, std::string> demarrer() override;
    // La géométrie n'est pas simulée : rien à retenir à la sortie.
    coquille::GeometrieFenetre* geometrie_ouverte() override { return nullptr; }
    std::string label() const override { return description_.label; }
    std::expected<void, std::string> naviguer(std::string_view url) override;
    void prechauffer(std::string_view url) override;
    void evaluer(std::string_view script) override;
    std::expected<void, std::string> imprimer() override;
    void restaurer() override;
    void montrer() override;
    void focaliser() override;
    std::string url_courante() const override;
    void fermer() override;

private:
    CoquilleMemoire& coquille_;
    coquille::DescriptionFenetre description_;
    bool ouverte_ = true; // fil d'interface
};

struct DialogueMontre {
    coquille::Dialogue dialogue;
    bool repondu = false;
};

struct ResultatAppel {
    bool reussi = false;
    nlohmann::ordered_json valeur;
};

class CoquilleMemoire final : public coquille::Coquille,
                              coquille::PlateformeFenetres,
                              coquille::Dialogues,
                              coquille::Notifications,
                              coquille::Ouvreur,
                              coquille::Plateau,
                              coquille::Taches {
public:
    CoquilleMemoire();
    ~CoquilleMemoire() override;

    // coquille::Coquille
    coquille::Fenetres& fenetres() override { return registre_; }
    coquille::Dialogues& dialogues() override { return *this; }
    coquille::Notifications& notifications() override { return *this; }
    coquille::Ouvreur& ouvreur() override { return *this; }
    coquille::Plateau& plateau() override { return *this; }
    coquille::Taches& taches() override { return *this; }
    coquille::Pont& pont() override { return pont_; }
    bool garder_instance_unique(std::function<void()> ouvrir) override;
    void installer_memoire_fenetres(std::filesystem::path fichier) override;
    void enregistrer_menu(coquille::GestionnaireMenu gestionnaire) override;
    // Note le statut ; la boucle est celle de l'essai, qui continue de pomper.
    void quitter(int code) override;
    // Pas de boucle ni de sortie : l'essai pompe lui-même et continue après.
    int executer() override;

    // coquille::PlateformeFenetres
    std::unique_ptr<coquille::FenetreTenue>
    construire(coquille::DescriptionFenetre description) override;
    // Les fenêtres, comme l'application les voit.
    std::expected<std::shared_ptr<coquille::Fenetre>, std::string>
    creer_fenetre(coquille::DescriptionFenetre description) {
        return registre_.creer_fenetre(std::move(description));
    }
    std::shared_ptr<coquille::Fenetre> trouver(std::string_view label) {
        return registre_.trouver(label);
    }
    // coquille::Dialogues
    std::future<bool> montrer(coquille::Dialogue dialogue) override;
    // coquille::Notifications
    void notifier(std::string_view titre, std::string_view corps) override;
    // coquille::Ouvreur
    void ouvrir(std::string_view url) override;
    // coquille::Plateau
    std::expected<void, std::string>
    creer_plateau(coquille::DescriptionPlateau description) override;
    // coquille::Taches
    void lancer(coquille::Tache tache) override;
    void lancer_apres(std::chrono::seconds delai, coquille::Tache tache) override;

    // --- Réglages de l'essai (avant usage) ---
    bool deja_lancee = false;                  // une autre copie tourne
    std::optional<std::string> echec_creation; // creer_fenetre refuse avec ce texte
    std::optional<std::string> echec_plateau;
    std::optional<std::string> echec_navigation; // naviguer refuse avec ce texte
    std::optional<std::string> echec_impression;

    // --- Fil d'interface ---
    void pomper();
    // Pompe la file d'interface jusqu'à ce que `condition` soit vraie (délai : 10 s).
    bool attendre_que(const std::function<bool()>& condition,
                      std::chrono::milliseconds delai = std::chrono::seconds(10));
    // Pompe jusqu'à ce qu'aucune tâche ne tourne.
    bool attendre_repos(std::chrono::milliseconds delai = std::chrono::seconds(10));

    // --- Gestes de page et du système (sur le fil d'interface) ---
    // La page de tête va être remplacée (lien, script, formulaire, redirection) ; sans
    // geste : script sans clic ou redirection ; `source` : la page qui l'a lancée.
    bool naviguer_page(std::string_view label, const std::string& url, bool geste = true,
                       const std::string& source = {});
    void demander_fenetre(std::string_view label, const std::string& url);
    // Les gestionnaires que l'application a donnés à la fenêtre.
    coquille::GestionnairesFenetre gestionnaires(std::string_view label) const;
    std::filesystem::path demander_telechargement(std::string_view label,
                                                  const coquille::DemandeTelechargement& d);
    void finir_telechargement(std::string_view label, const coquille::FinTelechargement& fin);
    void choisir_menu(const std::string& id);
    void reduire(std::string_view label); // réduite et cachée par l'utilisateur
    void seconde_copie();
    // Appel d'une page ; la réponse arrive peut-être plus tard (attendre_que).
    std::shared_ptr<std::optional<ResultatAppel>>
    appeler(std::string commande, nlohmann::json arguments, coquille::ContexteAppel contexte);
    // Attend la réponse et la rend.
    std::optional<ResultatAppel> appeler_et_attendre(std::string commande, nlohmann::json arguments,
                                                     coquille::ContexteAppel contexte);
    void repondre_dialogue(std::size_t indice, bool accepte);
    void avancer(std::chrono::seconds duree);

    // --- Observations (copies) ---
    std::optional<Trace> trace(std::string_view label) const;
    std::vector<std::string> labels_crees() const;
    std::vector<DialogueMontre> dialogues_montres() const;
    std::vector<std::pair<std::string, std::string>> notifications_montrees() const;
    std::vector<std::string> ouvertures() const;
    std::optional<coquille::DescriptionPlateau> plateau_cree() const;
    std::vector<int> sorties() const;
    std::optional<std::filesystem::path> fichier_memoire() const;
    std::size_t minuteries() const;
    std::chrono::seconds maintenant() const;
    std::size_t taches_en_cours() const;

private:
    friend class FenetreMemoire;

    coquille::Pont pont_;
    mutable std::mutex verrou_;
    std::condition_variable signal_;
    std::deque<std::function<void()>> file_;
    coquille::FilInterface fil_;
    coquille::RegistreFenetres registre_;
    std::map<std::string, Trace, std::less<>> traces_;
    std::vector<std::string> crees_;
    std::vector<DialogueMontre> dialogues_;
    std::vector<std::promise<bool>> promesses_;
    std::vector<std::pair<std::string, std::string>> notifications_;
    std::vector<std::string> ouvertures_;
    std::optional<coquille::DescriptionPlateau> plateau_;
    std::vector<int> sorties_;
    std::optional<std::filesystem::path> fichier_memoire_;
    std::function<void()> ouvrir_;
    coquille::GestionnaireMenu menu_;
    std::chrono::seconds maintenant_{0};
    std::multimap<std::chrono::seconds, coquille::Tache> minuteries_;
    std::vector<std::thread> fils_;
    std::size_t actives_ = 0;
};

} // namespace memoire
