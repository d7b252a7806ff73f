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

// Un échec du réseau (et non un refus, un type non montrable, une adresse sans moteur),
// rangé comme la sonde range ceux du client HTTP.
std::optional<EchecChargement> echec_reseau(const GError* erreur) {
    if (!erreur || erreur->domain == WEBKIT_POLICY_ERROR || erreur->domain == WEBKIT_PLUGIN_ERROR ||
        erreur->domain == WEBKIT_DOWNLOAD_ERROR ||
        (erreur->domain == WEBKIT_NETWORK_ERROR && erreur->code != WEBKIT_NETWORK_ERROR_FAILED &&
         erreur->code != WEBKIT_NETWORK_ERROR_TRANSPORT)) {
        return std::nullopt;
    }
    using Genre = EchecChargement::Genre;
    EchecChargement echec{Genre::autre, erreur->message ? erreur->message : ""};
    if (erreur->domain == G_RESOLVER_ERROR) {
        echec.genre = Genre::resolution;
    } else if (erreur->domain == G_TLS_ERROR) {
        echec.genre = Genre::certificat;
    } else if (erreur->domain == G_IO_ERROR) {
        switch (erreur->code) {
        case G_IO_ERROR_CONNECTION_REFUSED:
        case G_IO_ERROR_HOST_UNREACHABLE:
        case G_IO_ERROR_NETWORK_UNREACHABLE:
            echec.genre = Genre::connexion;
            break;
        case G_IO_ERROR_TIMED_OUT:
            echec.genre = Genre::delai;
            break;
        default:
            break;
        }
    }
    return echec;
}

std::string entete(WebKitURIRequest* requete, const char* nom) {
    SoupMessageHeaders* entetes = webkit_uri_request_get_http_headers(requete);
    const char* valeur = entetes ? soup_message_headers_get_one(entetes, nom) : nullptr;
    return valeur ? valeur : "";
}

// Assez pour les navigations en vol d'une page. Au-delà, la plus ancienne est oubliée :
// une navigation sans réponse (échec, redirection, cadre retiré) ne reste pas pour
// toujours, et une réponse de tête qu'on ne retrouve pas est refusée sans rien remettre
// à l'ouvreur, si bien qu'oublier ne relâche jamais la règle.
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
    // Une vue liée prend le contexte de sa vue : WebKit refuse qu'on donne les deux.
    vue_ = WEBKIT_WEB_VIEW(ouvrante
                               ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", ouvrante,
                                              "user-content-manager", contenu_, "settings",
                                              hote_.reglages_vue(), nullptr)
                               : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                              hote_.contexte_web(), "user-content-manager",
                                              contenu_, "settings", hote_.reglages_vue(), nullptr));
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
    liberer_eclaireur();
    if (fenetre_) {
        g_signal_handlers_disconnect_by_data(fenetre_, this);
        gtk_widget_destroy(fenetre_);
    }
    if (contenu_) {
        g_signal_handlers_disconnect_by_data(contenu_, this);
        g_object_unref(contenu_);
    }
}

std::expected<void, std::string> FenetreGtk::demarrer() {
    connecter(vue_, "decide-policy", G_CALLBACK(sur_decision), this);
    connecter(vue_, "create", G_CALLBACK(sur_creation), this);
    connecter(vue_, "print", G_CALLBACK(sur_impression), this);
    connecter(vue_, "load-failed", G_CALLBACK(sur_echec_chargement), this);
    connecter(vue_, "authenticate", G_CALLBACK(sur_authentification), this);
    connecter(vue_, "close", G_CALLBACK(sur_fermeture_page), this);
    connecter(vue_, "script-dialog", G_CALLBACK(sur_boite_script), this);
    connecter(vue_, "button-press-event", G_CALLBACK(sur_geste), this);
    connecter(vue_, "key-press-event", G_CALLBACK(sur_geste), this);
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
    url_hote_ = description_.url;
    webkit_web_view_load_uri(vue_, description_.url.c_str());
    return {};
}

// --- Vue web ---------------------------------------------------------------

// La règle ne vaut que pour la page de tête. WebKitGTK 2.50 ne dit pas, à l'action, quel
// cadre navigue ; la réponse, si. Les faits de l'action vont à la décision portable : ce
// qui est sûr se décide tout de suite, le reste part et la réponse de tête d'une page qui
// n'est pas des nôtres est refusée avant d'être montrée. Détail et mesures :
// docs/coquille-gtk.md.
bool FenetreGtk::permise(const std::string& url) const {
    const auto& g = description_.gestionnaires;
    return g.navigation_permise && g.navigation_permise(url);
}

FaitsNavigation FenetreGtk::faits(WebKitNavigationAction* action) const {
    WebKitURIRequest* requete = webkit_navigation_action_get_request(action);
    FaitsNavigation f;
    const char* uri = webkit_uri_request_get_uri(requete);
    f.url = uri ? uri : "";
    const char* methode = webkit_uri_request_get_http_method(requete);
    f.methode = methode ? methode : "";
    f.origine = entete(requete, "Origin");
    f.referent = entete(requete, "Referer");
    const char* tete = webkit_web_view_get_uri(vue_);
    f.tete = tete ? tete : "";
    switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
        f.genre = GenreNavigation::lien;
        break;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
        f.genre = GenreNavigation::formulaire;
        break;
    default:
        break;
    }
    f.redirection = webkit_navigation_action_is_redirect(action) != FALSE;
    f.geste = webkit_navigation_action_is_user_gesture(action) != FALSE && geste_neuf();
    return f;
}

bool FenetreGtk::decider_action(WebKitNavigationAction* action) {
    FaitsNavigation f = faits(action);
    if (f.redirection) {
        f.hote = tete_de_l_hote_ && f.url == f.tete;
    } else {
        // La demande de l'hôte : ni référent, ni geste, l'adresse même qu'il a chargée.
        f.hote = !url_hote_.empty() && f.url == url_hote_ && f.referent.empty() &&
                 f.genre == GenreNavigation::autre &&
                 webkit_navigation_action_is_user_gesture(action) == FALSE;
        if (f.hote) {
            url_hote_.clear();
        }
        tete_de_l_hote_ = f.hote;
    }
    const Decision d =
        coquille::decider_action(f, [this](const std::string& u) { return permise(u); });
    if (d == Decision::a_la_reponse) {
        retenir(f);
        return true;
    }
    return executer(d, f);
}

void FenetreGtk::nouvelle_fenetre(WebKitNavigationAction* action) {
    const FaitsNavigation f = faits(action);
    const Decision d =
        decider_nouvelle_fenetre(f, [this](const std::string& u) { return permise(u); });
    const auto& g = description_.gestionnaires;
    if (d == Decision::refuser_et_confier && g.nouvelle_fenetre) {
        if (f.geste) {
            servir_geste();
        }
        g.nouvelle_fenetre(f.url);
    }
}

bool FenetreGtk::executer(Decision decision, const FaitsNavigation& f) {
    switch (decision) {
    case Decision::charger:
    case Decision::a_la_reponse:
        return true;
    case Decision::refuser:
        return false;
    case Decision::refuser_et_confier:
        break;
    }
    if (f.geste) {
        servir_geste();
    }
    // La règle de l'application, la source étant déjà jugée : elle refuse et remet
    // l'adresse à l'ouvreur.
    const auto& g = description_.gestionnaires;
    return g.navigation && g.navigation(f.url, std::string(), true);
}

void FenetreGtk::refuser_en_tete(const std::string& url) {
    FaitsNavigation f = reprendre(url);
    // Le geste d'alors a pu servir depuis.
    f.geste = f.geste && geste_neuf();
    (void)executer(decider_tete(f, [this](const std::string& u) { return permise(u); }), f);
}

void FenetreGtk::retenir(const FaitsNavigation& faits) {
    std::erase_if(parties_, [&](const FaitsNavigation& f) { return f.url == faits.url; });
    if (parties_.size() == parties_max) {
        parties_.pop_front();
    }
    parties_.push_back(faits);
}

FaitsNavigation FenetreGtk::reprendre(const std::string& url) {
    auto trouvee =
        std::ranges::find_if(parties_, [&](const FaitsNavigation& f) { return f.url == url; });
    if (trouvee == parties_.end()) {
        // Rien de retenu : une page inconnue, sans geste.
        FaitsNavigation inconnue;
        inconnue.url = url;
        return inconnue;
    }
    FaitsNavigation faits = std::move(*trouvee);
    parties_.erase(trouvee);
    return faits;
}

// Un geste compte une fois : vingt window.open d'un même clic n'en font qu'un. Un geste
// est un clic ou une touche dans la vue ; l'activation par l'accessibilité n'en donne
// aucun à la fenêtre : passé une seconde, le geste que WebKit dit est repris pour neuf.
bool FenetreGtk::geste_neuf() const {
    return gestes_ > geste_servi_ || g_get_monotonic_time() - instant_servi_ >= G_USEC_PER_SEC;
}

void FenetreGtk::servir_geste() {
    geste_servi_ = gestes_;
    instant_servi_ = g_get_monotonic_time();
}

gboolean FenetreGtk::sur_geste(GtkWidget*, GdkEvent*, gpointer donnees) {
    ++static_cast<FenetreGtk*>(donnees)->gestes_;
    return FALSE;
}

// Aucune boîte de script n'est montrée, pour la page comme pour ses cadres : une boîte
// de la vue porte l'adresse de la page de tête, quel que soit le cadre qui la demande.
// alert ne montre rien, confirm et prompt répondent non, une page qui retient son départ
// (beforeunload) laisse partir.
gboolean FenetreGtk::sur_boite_script(WebKitWebView*, WebKitScriptDialog* boite, gpointer) {
    switch (webkit_script_dialog_get_dialog_type(boite)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(boite, FALSE);
        break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(boite, TRUE);
        break;
    default:
        break;
    }
    return TRUE;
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
            soi->nouvelle_fenetre(action);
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
            soi->refuser_en_tete(url);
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
    static_cast<FenetreGtk*>(donnees)->nouvelle_fenetre(action);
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
        if (interrompu) {
            soi->remontrer_si_vide();
        }
        return TRUE;
    }
    // Une page d'ailleurs partie en tête et restée sans réponse (hôte injoignable,
    // certificat) : pas de page d'erreur à sa place, la règle s'applique comme à la réponse.
    if (!soi->permise(url)) {
        soi->refuser_en_tete(url);
        soi->remontrer_si_vide();
        return TRUE;
    }
    const auto echec = echec_reseau(erreur);
    const auto& g = soi->description_.gestionnaires;
    return echec && g.echec_chargement && g.echec_chargement(url, *echec) ? TRUE : FALSE;
}

void FenetreGtk::remontrer_si_vide() {
    const char* montree = webkit_web_view_get_uri(vue_);
    if (remontrer_premiere_page(description_.url, montree ? montree : "")) {
        url_hote_ = description_.url;
        webkit_web_view_load_uri(vue_, description_.url.c_str());
    }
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
        url_hote_ = adresse;
        webkit_web_view_load_uri(vue_, adresse.c_str());
        return {};
    });
}

// WebKit ouvre la connexion d'une navigation demandée par l'hôte dès la demande, avant
// même d'en consulter la règle. Une vue liée à la nôtre (même session réseau, même
// processus web), jamais montrée et sans pont, demande l'adresse et refuse d'emblée sa
// propre navigation : la connexion s'ouvre, aucune requête ne part, et la vraie
// navigation, plus tard, la trouve prête. Mesures : docs/performances.md.
void FenetreGtk::prechauffer(std::string_view url) {
    const std::string adresse(url);
    hote_.fil().executer([this, adresse] {
        if (!fenetre_ || eclaireur_ ||
            !g_uri_is_valid(adresse.c_str(), G_URI_FLAGS_NONE, nullptr)) {
            return;
        }
        WebKitUserContentManager* vide = webkit_user_content_manager_new();
        eclaireur_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", vue_,
                                                  "user-content-manager", vide, "settings",
                                                  hote_.reglages_vue(), nullptr));
        g_object_unref(vide);
        g_object_ref_sink(eclaireur_);
        connecter(eclaireur_, "decide-policy", G_CALLBACK(sur_decision_eclaireur), this);
        webkit_web_view_load_uri(eclaireur_, adresse.c_str());
    });
}

gboolean FenetreGtk::sur_decision_eclaireur(WebKitWebView*, WebKitPolicyDecision* decision,
                                            WebKitPolicyDecisionType, gpointer donnees) {
    webkit_policy_decision_ignore(decision);
    // Pas dans son propre signal : la vue est défaite depuis la boucle.
    std::weak_ptr<FenetreGtk> faible = static_cast<FenetreGtk*>(donnees)->weak_from_this();
    poster([faible] {
        if (auto soi = faible.lock()) {
            soi->liberer_eclaireur();
        }
    });
    return TRUE;
}

void FenetreGtk::liberer_eclaireur() {
    if (!eclaireur_) {
        return;
    }
    g_signal_handlers_disconnect_by_data(eclaireur_, this);
    gtk_widget_destroy(GTK_WIDGET(eclaireur_));
    g_object_unref(eclaireur_);
    eclaireur_ = nullptr;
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
