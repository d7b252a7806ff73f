#include "fenetre_gtk.hpp"

#include "pont_gtk.hpp"

#include <algorithm>
#include <libsoup/soup.h>

namespace coquille::gtk {

namespace {

constexpr const char* cle_fenetre = "ombrelis-fenetre";

void connecter(gpointer objet, const char* signal, GCallback fonction, gpointer donnees) {
    g_signal_connect_data(objet, signal, fonction, donnees, nullptr, GConnectFlags{});
}

// Une pièce jointe se télécharge au lieu de s'afficher.
bool piece_jointe(WebKitURIResponse* reponse) {
    SoupMessageHeaders* entetes = webkit_uri_response_get_http_headers(reponse);
    if (!entetes) {
        return false;
    }
    char* disposition = nullptr;
    const bool lue = soup_message_headers_get_content_disposition(entetes, &disposition, nullptr);
    const bool jointe = lue && disposition && g_ascii_strcasecmp(disposition, "attachment") == 0;
    g_free(disposition);
    return jointe;
}

std::string entete(WebKitURIRequest* requete, const char* nom) {
    SoupMessageHeaders* entetes = webkit_uri_request_get_http_headers(requete);
    const char* valeur = entetes ? soup_message_headers_get_one(entetes, nom) : nullptr;
    return valeur ? valeur : "";
}

bool schema_web(const std::string& url) {
    return g_str_has_prefix(url.c_str(), "http:") || g_str_has_prefix(url.c_str(), "https:");
}

// Assez pour les navigations en vol d'une page ; au-delà, les plus anciennes sont oubliées.
constexpr std::size_t parties_max = 64;

} // namespace

FenetreGtk::FenetreGtk(HoteFenetres& hote, DescriptionFenetre description)
    : hote_(hote), description_(std::move(description)) {
    contenu_ = webkit_user_content_manager_new();
    installer_pont(contenu_);
    // Une fenêtre ouverte par une page partage le processus web de sa page ouvrante (même
    // origine, celle du serveur) : 35 Mio de moins par fenêtre, mesuré. Le gestionnaire de
    // contenu reste le sien, donc le pont sait toujours de quelle fenêtre vient un appel,
    // et le monde isolé de chaque cadre en tamponne l'adresse comme ailleurs.
    WebKitWebView* ouvrante =
        description_.ouvrante.empty() ? nullptr : hote_.vue_de(description_.ouvrante);
    vue_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", hote_.contexte_web(),
                                        "user-content-manager", contenu_, "settings",
                                        hote_.reglages_vue(), ouvrante ? "related-view" : nullptr,
                                        ouvrante, nullptr));
    g_object_set_data(G_OBJECT(vue_), cle_fenetre, this);

    fenetre_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(fenetre_), description_.titre.c_str());
    gtk_window_set_default_size(GTK_WINDOW(fenetre_), description_.largeur, description_.hauteur);
    GdkGeometry limites{};
    limites.min_width = description_.largeur_min;
    limites.min_height = description_.hauteur_min;
    gtk_window_set_geometry_hints(GTK_WINDOW(fenetre_), nullptr, &limites, GDK_HINT_MIN_SIZE);
    gtk_container_add(GTK_CONTAINER(fenetre_), GTK_WIDGET(vue_));
    gtk_widget_show(GTK_WIDGET(vue_));
}

FenetreGtk::~FenetreGtk() {
    if (fenetre_) {
        g_signal_handlers_disconnect_by_data(fenetre_, this);
        gtk_widget_destroy(fenetre_);
    }
    if (contenu_) {
        g_signal_handlers_disconnect_by_data(contenu_, this);
        g_object_unref(contenu_);
    }
}

void FenetreGtk::demarrer() {
    connecter(vue_, "decide-policy", G_CALLBACK(sur_decision), this);
    connecter(vue_, "create", G_CALLBACK(sur_creation), this);
    connecter(vue_, "print", G_CALLBACK(sur_impression), this);
    connecter(vue_, "load-failed", G_CALLBACK(sur_echec_chargement), this);
    connecter(vue_, "authenticate", G_CALLBACK(sur_authentification), this);
    connecter(vue_, "close", G_CALLBACK(sur_fermeture_page), this);
    const std::string signal = std::string("script-message-with-reply-received::") + "ombrelis";
    connecter(contenu_, signal.c_str(), G_CALLBACK(sur_message), this);
    connecter(fenetre_, "configure-event", G_CALLBACK(sur_configuration), this);
    connecter(fenetre_, "window-state-event", G_CALLBACK(sur_etat), this);
    connecter(fenetre_, "delete-event", G_CALLBACK(sur_suppression), this);
    connecter(fenetre_, "map-event", G_CALLBACK(sur_montree), this);
    connecter(fenetre_, "destroy", G_CALLBACK(sur_destruction), this);

    if (auto* memoire = hote_.memoire()) {
        memoire->fenetre_creee(description_.label, *this);
    } else {
        montrer_et_focaliser();
    }
    derniere_position_ = position();
    webkit_web_view_load_uri(vue_, description_.url.c_str());
}

// --- Vue web ---------------------------------------------------------------

// La règle ne vaut que pour la page de tête. WebKitGTK 2.50 ne dit pas, à l'action, quel
// cadre navigue ; la réponse, si. On décide à l'action ce qui est sûr, on laisse partir
// le reste et la réponse de tête d'une page qui n'est pas des nôtres est refusée avant
// d'être montrée. Un corps de formulaire ne part jamais vers une autre origine depuis
// la tête. Détail et mesures : docs/coquille-gtk.md.
bool FenetreGtk::permise(const std::string& url) const {
    const auto& g = description_.gestionnaires;
    return g.navigation_permise && g.navigation_permise(url);
}

bool FenetreGtk::refuser_en_tete(const std::string& url) {
    const Partie partie = reprendre(url);
    const auto& g = description_.gestionnaires;
    return g.navigation && g.navigation(url, partie.source, partie.geste);
}

bool FenetreGtk::decider_action(WebKitNavigationAction* action) {
    WebKitURIRequest* requete = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(requete);
    const std::string url = uri ? uri : "";
    if (permise(url)) {
        return true;
    }
    const bool geste = webkit_navigation_action_is_user_gesture(action) != FALSE;
    const char* methode = webkit_uri_request_get_http_method(requete);
    const bool corps = methode && g_strcmp0(methode, "GET") != 0 && g_strcmp0(methode, "HEAD") != 0;
    // Qui la lance : l'origine d'un envoi de formulaire, sinon le référent.
    std::string source = corps ? entete(requete, "Origin") : "";
    if (source.empty()) {
        source = entete(requete, "Referer");
    }
    const char* tete = webkit_web_view_get_uri(vue_);
    const auto type = webkit_navigation_action_get_navigation_type(action);
    const bool clic = type == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                      type == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED ||
                      type == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED;
    const bool des_notres = !source.empty() && permise(source);
    // Une page d'une autre origine : jamais le cadre de tête, qui ne montre que les nôtres.
    const bool cadre_etranger = !source.empty() && source != "null" && !des_notres;
    bool en_tete = false;
    if (webkit_navigation_action_is_redirect(action)) {
        // Redirigée, la tête porte déjà la nouvelle adresse ; un sous-cadre, non.
        en_tete = tete && url == tete;
    } else if (!schema_web(url)) {
        // mailto, tel… : aucun cadre ne les charge, la règle décide tout de suite.
        en_tete = true;
    } else if (corps) {
        // Un corps ne part que d'un cadre étranger vers son cadre : sinon il pourrait
        // atteindre une autre origine depuis la tête.
        en_tete = !cadre_etranger;
    } else {
        // Un clic dans une de nos pages remplace la tête : le navigateur reçoit le lien
        // sans que la fenêtre l'ait demandé avant lui.
        en_tete = clic && des_notres;
    }
    if (en_tete) {
        const auto& g = description_.gestionnaires;
        return g.navigation && g.navigation(url, source, geste);
    }
    retenir({url, source, geste});
    return true;
}

void FenetreGtk::retenir(Partie partie) {
    if (parties_.size() == parties_max) {
        parties_.pop_front();
    }
    parties_.push_back(std::move(partie));
}

FenetreGtk::Partie FenetreGtk::reprendre(const std::string& url) {
    for (auto it = parties_.rbegin(); it != parties_.rend(); ++it) {
        if (it->url == url) {
            Partie partie = std::move(*it);
            parties_.erase(std::next(it).base());
            return partie;
        }
    }
    return {url, "", false};
}

gboolean FenetreGtk::sur_decision(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer donnees) {
    auto* soi = static_cast<FenetreGtk*>(donnees);
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(navigation);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            // Jamais de fenêtre surgissante de la vue web elle-même.
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (soi->description_.gestionnaires.nouvelle_fenetre) {
                soi->description_.gestionnaires.nouvelle_fenetre(uri ? uri : "");
            }
            webkit_policy_decision_ignore(decision);
        } else if (soi->decider_action(action)) {
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* reponse = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        const char* uri =
            webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(reponse));
        const std::string url = uri ? uri : "";
        if (!webkit_response_policy_decision_is_main_frame_main_resource(reponse)) {
            // Un sous-cadre charge comme sur le web.
            (void)soi->reprendre(url);
            return FALSE;
        }
        if (!soi->permise(url)) {
            // La tête allait montrer une page qui n'est pas des nôtres : rien n'est montré.
            (void)soi->refuser_en_tete(url);
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (piece_jointe(webkit_response_policy_decision_get_response(reponse)) ||
            !webkit_response_policy_decision_is_mime_type_supported(reponse)) {
            webkit_policy_decision_download(decision);
            return TRUE;
        }
        return FALSE;
    }
    }
    return FALSE;
}

GtkWidget* FenetreGtk::sur_creation(WebKitWebView*, WebKitNavigationAction* action,
                                    gpointer donnees) {
    auto* soi = static_cast<FenetreGtk*>(donnees);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (soi->description_.gestionnaires.nouvelle_fenetre) {
        soi->description_.gestionnaires.nouvelle_fenetre(uri ? uri : "");
    }
    return nullptr;
}

gboolean FenetreGtk::sur_impression(WebKitWebView*, WebKitPrintOperation*, gpointer donnees) {
    static_cast<FenetreGtk*>(donnees)->planifier_impression();
    return TRUE;
}

gboolean FenetreGtk::sur_authentification(WebKitWebView*, WebKitAuthenticationRequest* demande,
                                          gpointer donnees) {
    auto* soi = static_cast<FenetreGtk*>(donnees);
    if (webkit_authentication_request_is_for_proxy(demande)) {
        return FALSE;
    }
    // Une page d'ailleurs partie en tête demande un mot de passe avant sa réponse : pas de
    // boîte dans nos fenêtres pour une autre origine ; la réponse suit et la règle s'applique.
    WebKitSecurityOrigin* origine = webkit_authentication_request_get_security_origin(demande);
    char* texte = origine ? webkit_security_origin_to_string(origine) : nullptr;
    const bool des_notres = texte && soi->permise(texte);
    g_free(texte);
    if (origine) {
        webkit_security_origin_unref(origine);
    }
    if (des_notres) {
        return FALSE;
    }
    webkit_authentication_request_authenticate(demande, nullptr); // sans identifiants
    return TRUE;
}

gboolean FenetreGtk::sur_echec_chargement(WebKitWebView*, WebKitLoadEvent, gchar* uri,
                                          GError* erreur, gpointer donnees) {
    auto* soi = static_cast<FenetreGtk*>(donnees);
    // Une page devenue téléchargement, ou une navigation refusée, n'est pas une
    // erreur : on reste sur la page courante sans page d'erreur.
    const bool interrompu =
        erreur && erreur->domain == WEBKIT_POLICY_ERROR &&
        erreur->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE;
    const bool annule = erreur && erreur->domain == WEBKIT_NETWORK_ERROR &&
                        erreur->code == WEBKIT_NETWORK_ERROR_CANCELLED;
    const std::string url = uri ? uri : "";
    if (interrompu || annule) {
        (void)soi->reprendre(url);
        return TRUE;
    }
    // Une page d'ailleurs partie en tête et restée sans réponse (hôte injoignable,
    // certificat) : pas de page d'erreur à sa place, la règle s'applique comme à la réponse.
    if (!soi->permise(url)) {
        (void)soi->refuser_en_tete(url);
        return TRUE;
    }
    return FALSE;
}

void FenetreGtk::sur_fermeture_page(WebKitWebView*, gpointer donnees) {
    static_cast<FenetreGtk*>(donnees)->fermer();
}

gboolean FenetreGtk::sur_message(WebKitUserContentManager*, JSCValue* valeur,
                                 WebKitScriptMessageReply* reponse, gpointer donnees) {
    auto* soi = static_cast<FenetreGtk*>(donnees);
    traiter_message(soi->hote_.pont(), soi->description_.label, valeur, reponse);
    return TRUE;
}

void FenetreGtk::planifier_impression() {
    // La boîte d'impression tourne dans une boucle imbriquée : jamais pendant la
    // distribution d'une commande ni dans un signal, toujours depuis la boucle.
    std::weak_ptr<FenetreGtk> faible = weak_from_this();
    poster([faible] {
        auto soi = faible.lock();
        if (!soi || !soi->fenetre_) {
            return;
        }
        WebKitPrintOperation* operation = webkit_print_operation_new(soi->vue_);
        webkit_print_operation_run_dialog(operation, GTK_WINDOW(soi->fenetre_));
        g_object_unref(operation);
    });
}

// --- Opérations de la fenêtre ---------------------------------------------

std::expected<void, std::string> FenetreGtk::naviguer(std::string_view url) {
    const std::string adresse(url);
    return hote_.fil().executer([this, adresse]() -> std::expected<void, std::string> {
        if (!fenetre_) {
            return std::unexpected("Fenêtre fermée.");
        }
        if (!g_uri_is_valid(adresse.c_str(), G_URI_FLAGS_NONE, nullptr)) {
            return std::unexpected("Adresse invalide : " + adresse);
        }
        webkit_web_view_load_uri(vue_, adresse.c_str());
        return {};
    });
}

void FenetreGtk::evaluer(std::string_view script) {
    const std::string texte(script);
    auto soi = shared_from_this();
    poster([soi, texte] {
        if (soi->fenetre_) {
            webkit_web_view_evaluate_javascript(soi->vue_, texte.c_str(), -1, nullptr, nullptr,
                                                nullptr, nullptr, nullptr);
        }
    });
}

std::expected<void, std::string> FenetreGtk::imprimer() {
    return hote_.fil().executer([this]() -> std::expected<void, std::string> {
        if (!fenetre_) {
            return std::unexpected("Fenêtre fermée.");
        }
        planifier_impression();
        return {};
    });
}

void FenetreGtk::restaurer() {
    hote_.fil().executer([this] {
        if (fenetre_) {
            gtk_window_deiconify(GTK_WINDOW(fenetre_));
        }
    });
}

void FenetreGtk::montrer() {
    hote_.fil().executer([this] {
        if (fenetre_) {
            gtk_widget_show(fenetre_);
        }
    });
}

void FenetreGtk::focaliser() {
    hote_.fil().executer([this] {
        if (fenetre_) {
            gtk_window_present_with_time(GTK_WINDOW(fenetre_), GDK_CURRENT_TIME);
        }
    });
}

std::string FenetreGtk::url_courante() const {
    return hote_.fil().executer([this]() -> std::string {
        const char* uri = fenetre_ ? webkit_web_view_get_uri(vue_) : nullptr;
        return uri ? uri : "";
    });
}

void FenetreGtk::fermer() {
    auto soi = shared_from_this();
    hote_.fil().executer([soi] {
        if (soi->fenetre_) {
            gtk_window_close(GTK_WINDOW(soi->fenetre_));
        }
    });
}

// --- Événements de la fenêtre ---------------------------------------------

gboolean FenetreGtk::sur_configuration(GtkWidget*, GdkEventConfigure*, gpointer donnees) {
    auto* soi = static_cast<FenetreGtk*>(donnees);
    const auto ici = soi->position();
    if (ici != soi->derniere_position_) {
        soi->derniere_position_ = ici;
        if (auto* memoire = soi->hote_.memoire()) {
            memoire->fenetre_deplacee(soi->description_.label, *soi);
        }
    }
    return FALSE;
}

gboolean FenetreGtk::sur_etat(GtkWidget*, GdkEventWindowState* evenement, gpointer donnees) {
    auto* soi = static_cast<FenetreGtk*>(donnees);
    soi->plein_ecran_ = (evenement->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
}

gboolean FenetreGtk::sur_suppression(GtkWidget*, GdkEvent*, gpointer donnees) {
    auto* soi = static_cast<FenetreGtk*>(donnees);
    if (auto* memoire = soi->hote_.memoire()) {
        memoire->fenetre_fermee(soi->description_.label, *soi);
    }
    return FALSE; // fermer sans question
}

void FenetreGtk::sur_destruction(GtkWidget*, gpointer donnees) {
    auto* soi = static_cast<FenetreGtk*>(donnees);
    g_signal_handlers_disconnect_by_data(soi->vue_, soi);
    g_signal_handlers_disconnect_by_data(soi->contenu_, soi);
    soi->fenetre_ = nullptr;
    soi->vue_ = nullptr;
    soi->hote_.fenetre_detruite(soi->description_.label);
}

// --- Géométrie ----------------------------------------------------------------

int FenetreGtk::echelle() const {
    return fenetre_ ? gtk_widget_get_scale_factor(fenetre_) : 1;
}

std::vector<Moniteur> FenetreGtk::moniteurs() const {
    std::vector<Moniteur> liste;
    GdkDisplay* ecran = gdk_display_get_default();
    if (!ecran) {
        return liste;
    }
    for (int i = 0; i < gdk_display_get_n_monitors(ecran); ++i) {
        GdkMonitor* moniteur = gdk_display_get_monitor(ecran, i);
        GdkRectangle r{};
        gdk_monitor_get_geometry(moniteur, &r);
        const int e = gdk_monitor_get_scale_factor(moniteur);
        liste.push_back({r.x * e, r.y * e, static_cast<std::uint32_t>(r.width * e),
                         static_cast<std::uint32_t>(r.height * e)});
    }
    return liste;
}

std::pair<std::int32_t, std::int32_t> FenetreGtk::position() const {
    int x = 0;
    int y = 0;
    if (fenetre_) {
        gtk_window_get_position(GTK_WINDOW(fenetre_), &x, &y);
    }
    return {x * echelle(), y * echelle()};
}

std::pair<std::uint32_t, std::uint32_t> FenetreGtk::taille() const {
    int l = 0;
    int h = 0;
    if (fenetre_) {
        gtk_window_get_size(GTK_WINDOW(fenetre_), &l, &h);
    }
    return {static_cast<std::uint32_t>(l * echelle()), static_cast<std::uint32_t>(h * echelle())};
}

bool FenetreGtk::agrandie() const {
    return fenetre_ && gtk_window_is_maximized(GTK_WINDOW(fenetre_));
}

bool FenetreGtk::plein_ecran() const {
    return plein_ecran_;
}

bool FenetreGtk::decoree() const {
    return fenetre_ && gtk_window_get_decorated(GTK_WINDOW(fenetre_));
}

bool FenetreGtk::visible() const {
    return fenetre_ && gtk_widget_get_visible(fenetre_);
}

void FenetreGtk::placer(std::int32_t x, std::int32_t y) {
    if (fenetre_) {
        gtk_window_move(GTK_WINDOW(fenetre_), x / echelle(), y / echelle());
        // Avant la mise à l'écran, le gestionnaire de fenêtres peut encore décaler
        // la fenêtre de son cadre : la place est redonnée une fois la fenêtre montrée.
        if (!gtk_widget_get_mapped(fenetre_)) {
            place_en_attente_ = {x, y};
        }
    }
}

gboolean FenetreGtk::sur_montree(GtkWidget*, GdkEvent*, gpointer donnees) {
    auto* soi = static_cast<FenetreGtk*>(donnees);
    if (soi->place_en_attente_ && soi->fenetre_) {
        const auto [x, y] = *soi->place_en_attente_;
        soi->place_en_attente_.reset();
        gtk_window_move(GTK_WINDOW(soi->fenetre_), x / soi->echelle(), y / soi->echelle());
    }
    return FALSE;
}

void FenetreGtk::redimensionner(std::uint32_t largeur, std::uint32_t hauteur) {
    if (fenetre_) {
        // GTK veut des entiers positifs : la taille vient déjà ramenée aux écrans.
        const std::uint32_t e = static_cast<std::uint32_t>(echelle());
        const auto logique = [e](std::uint32_t v) {
            return static_cast<int>(std::clamp<std::uint32_t>(v / e, 1, G_MAXINT));
        };
        gtk_window_resize(GTK_WINDOW(fenetre_), logique(largeur), logique(hauteur));
    }
}

void FenetreGtk::agrandir() {
    if (fenetre_) {
        gtk_window_maximize(GTK_WINDOW(fenetre_));
    }
}

void FenetreGtk::mettre_plein_ecran(bool plein) {
    if (!fenetre_) {
        return;
    }
    if (plein) {
        gtk_window_fullscreen(GTK_WINDOW(fenetre_));
    } else {
        gtk_window_unfullscreen(GTK_WINDOW(fenetre_));
    }
}

void FenetreGtk::decorer(bool decoree) {
    if (fenetre_) {
        gtk_window_set_decorated(GTK_WINDOW(fenetre_), decoree);
    }
}

void FenetreGtk::montrer_et_focaliser() {
    if (fenetre_) {
        gtk_widget_show(fenetre_);
        gtk_window_present_with_time(GTK_WINDOW(fenetre_), GDK_CURRENT_TIME);
    }
}

} // namespace coquille::gtk
