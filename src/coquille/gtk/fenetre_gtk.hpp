#pragma once
// Une fenêtre GTK et sa vue web : règles de navigation, fenêtres surgissantes,
// impression, script, géométrie pour la mémoire des fenêtres.

#include "coquille/decision_navigation.hpp"
#include "coquille/etat_fenetres.hpp"
#include "coquille/fenetre.hpp"
#include "coquille/pont.hpp"
#include "coquille/registre_fenetres.hpp"
#include "fil_interface.hpp"

#include <cstdint>
#include <deque>
#include <gtk/gtk.h>
#include <memory>
#include <optional>
#include <string>
#include <webkit2/webkit2.h>

namespace coquille::gtk {

// Ce que la coquille prête à chacune de ses fenêtres.
class HoteFenetres {
public:
    virtual ~HoteFenetres() = default;
    virtual WebKitWebContext* contexte_web() = 0;
    virtual WebKitSettings* reglages_vue() = 0;
    virtual FilInterface& fil() = 0;
    virtual Pont& pont() = 0;
    virtual MemoireFenetres* memoire() = 0;
    // La vue de la fenêtre de cette étiquette, ou nullptr.
    virtual WebKitWebView* vue_de(std::string_view label) = 0;
    virtual void fenetre_detruite(const std::string& label) = 0;
};

class FenetreGtk final : public FenetreDe<FenetreGtk>, public GeometrieFenetre {
public:
    // Sur le fil d'interface. La fenêtre n'est montrée que par montrer_au_depart.
    FenetreGtk(HoteFenetres& hote, DescriptionFenetre description);
    ~FenetreGtk() override;
    FenetreGtk(const FenetreGtk&) = delete;
    FenetreGtk& operator=(const FenetreGtk&) = delete;

    // Branche les signaux, laisse la mémoire la replacer (ou la montre) et charge
    // la première page.
    std::expected<void, std::string> demarrer() override;
    GeometrieFenetre* geometrie_ouverte() override { return ouverte() ? this : nullptr; }

    const GestionnairesFenetre& gestionnaires() const { return description_.gestionnaires; }
    WebKitWebView* vue() const { return vue_; }
    bool ouverte() const { return fenetre_ != nullptr; }

    // Fenetre
    std::string label() const override { return description_.label; }
    std::expected<void, std::string> naviguer(std::string_view url) override;
    void prechauffer(std::string_view url) override;
    void evaluer(std::string_view script) override;
    std::expected<void, std::string> imprimer() override;
    void restaurer() override;
    // Sert aussi la mémoire des fenêtres (GeometrieFenetre::montrer).
    void montrer() override;
    void focaliser() override;
    std::string url_courante() const override;
    void fermer() override;

    // GeometrieFenetre (fil d'interface)
    std::vector<Moniteur> moniteurs() const override;
    std::pair<std::int32_t, std::int32_t> position() const override;
    std::pair<std::uint32_t, std::uint32_t> taille() const override;
    bool agrandie() const override;
    bool plein_ecran() const override;
    bool decoree() const override;
    bool visible() const override;
    void placer(std::int32_t x, std::int32_t y) override;
    void redimensionner(std::uint32_t largeur, std::uint32_t hauteur) override;
    void agrandir() override;
    void mettre_plein_ecran(bool plein) override;
    void decorer(bool decoree) override;
    void montrer_et_focaliser() override;

private:
    static gboolean sur_decision(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                 gpointer);
    static GtkWidget* sur_creation(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static gboolean sur_impression(WebKitWebView*, WebKitPrintOperation*, gpointer);
    static gboolean sur_authentification(WebKitWebView*, WebKitAuthenticationRequest*, gpointer);
    static gboolean sur_echec_chargement(WebKitWebView*, WebKitLoadEvent, gchar*, GError*,
                                         gpointer);
    static void sur_fermeture_page(WebKitWebView*, gpointer);
    static gboolean sur_configuration(GtkWidget*, GdkEventConfigure*, gpointer);
    static gboolean sur_etat(GtkWidget*, GdkEventWindowState*, gpointer);
    static gboolean sur_suppression(GtkWidget*, GdkEvent*, gpointer);
    static void sur_destruction(GtkWidget*, gpointer);
    static gboolean sur_montree(GtkWidget*, GdkEvent*, gpointer);
    static gboolean sur_decision_eclaireur(WebKitWebView*, WebKitPolicyDecision*,
                                           WebKitPolicyDecisionType, gpointer);
    void liberer_eclaireur();
    static gboolean sur_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*,
                                gpointer);

    void planifier_impression();
    int echelle() const;

    static gboolean sur_geste(GtkWidget*, GdkEvent*, gpointer);
    static gboolean sur_boite_script(WebKitWebView*, WebKitScriptDialog*, gpointer);

    // Une navigation partie sans qu'on sache quel cadre elle remplace : sa réponse le
    // dira, et la règle s'appliquera alors avec ce qu'on savait au départ.
    bool permise(const std::string& url) const;
    FaitsNavigation faits(WebKitNavigationAction* action) const;
    // Vrai : la laisser partir. Faux : elle est refusée (décision déjà exécutée).
    bool decider_action(WebKitNavigationAction* action);
    void nouvelle_fenetre(WebKitNavigationAction* action);
    bool executer(Decision decision, const FaitsNavigation& faits);
    void refuser_en_tete(const std::string& url);
    void remontrer_si_vide();
    void retenir(const FaitsNavigation& faits);
    FaitsNavigation reprendre(const std::string& url);
    bool geste_neuf() const;
    void servir_geste();

    HoteFenetres& hote_;
    DescriptionFenetre description_;
    GtkWidget* fenetre_ = nullptr;
    WebKitWebView* vue_ = nullptr;
    WebKitUserContentManager* contenu_ = nullptr;
    // La vue jamais montrée qui ouvre la connexion d'avance (prechauffer), le temps que
    // sa navigation soit refusée.
    WebKitWebView* eclaireur_ = nullptr;
    std::pair<std::int32_t, std::int32_t> derniere_position_{};
    bool plein_ecran_ = false;
    std::optional<std::pair<std::int32_t, std::int32_t>> place_en_attente_;
    // Une entrée par adresse, dans l'ordre d'arrivée : un cadre qui en lance cent n'en
    // tient que soixante-quatre, et la plus ancienne cède sa place.
    std::deque<FaitsNavigation> parties_;
    // La dernière adresse demandée par l'hôte, et si la tête en vient encore.
    std::string url_hote_;
    bool tete_de_l_hote_ = false;
    // Gestes de l'utilisateur dans la vue (clic, touche) ; le dernier remis à l'ouvreur.
    std::uint64_t gestes_ = 0;
    std::uint64_t geste_servi_ = 0;
    std::int64_t instant_servi_ = 0;
};

} // namespace coquille::gtk
