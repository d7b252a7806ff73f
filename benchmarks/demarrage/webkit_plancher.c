/* Le plancher d'un client qui suit l'ordre d'Ombrelis : bac à sable des processus web
 * en place, une page locale servie par un schéma à soi, une sonde faite par un client
 * HTTP neuf dans un fil à part, puis seulement la page du serveur. Avec --prechauffe,
 * la connexion de la page s'ouvre pendant la sonde comme Ombrelis l'ouvre : une vue liée,
 * jamais montrée, demande l'adresse du serveur et refuse sa propre navigation (WebKit
 * ouvre la connexion dès la demande, avant la règle). banc.py le compile lui-même.
 *
 *   webkit_plancher [--prechauffe] <adresse du serveur, finie par « / »>
 */
#include <curl/curl.h>
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char* adresse;
static gboolean prechauffe;
static WebKitWebView* vue;

static void servir(WebKitURISchemeRequest* requete, gpointer donnees) {
    (void)donnees;
    char* page = g_strdup("<!doctype html><meta charset=\"utf-8\"><p>Connexion…</p>");
    const gsize taille = strlen(page);
    GInputStream* flux = g_memory_input_stream_new_from_data(page, (gssize)taille, g_free);
    webkit_uri_scheme_request_finish(requete, flux, (gint64)taille, "text/html");
    g_object_unref(flux);
}

static gboolean naviguer(gpointer donnees) {
    (void)donnees;
    webkit_web_view_load_uri(vue, adresse);
    return G_SOURCE_REMOVE;
}

static size_t jeter(char* octets, size_t taille, size_t n, void* donnees) {
    (void)octets;
    (void)donnees;
    return taille * n;
}

/* Comme la sonde d'Ombrelis : un client neuf, les autorités du dossier haché seul. */
static gpointer sonder(gpointer donnees) {
    (void)donnees;
    char* url = g_strconcat(adresse, "api/bureau", NULL);
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Planivo-Bureau/1.0.5");
    curl_easy_setopt(c, CURLOPT_CAINFO, NULL);
    curl_easy_setopt(c, CURLOPT_CAPATH, "/etc/ssl/certs");
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, jeter);
    long statut = 0;
    if (curl_easy_perform(c) == CURLE_OK) {
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &statut);
    }
    curl_easy_cleanup(c);
    g_free(url);
    if (statut == 200) {
        g_idle_add(naviguer, NULL);
    }
    return NULL;
}

static gboolean liberer(gpointer eclaireur) {
    gtk_widget_destroy(GTK_WIDGET(eclaireur));
    g_object_unref(eclaireur);
    return G_SOURCE_REMOVE;
}

static gboolean refuser(WebKitWebView* eclaireur, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer donnees) {
    (void)type;
    (void)donnees;
    webkit_policy_decision_ignore(decision);
    g_signal_handlers_disconnect_by_func(eclaireur, G_CALLBACK(refuser), NULL);
    g_idle_add(liberer, eclaireur);
    return TRUE;
}

int main(int argc, char** argv) {
    prechauffe = argc == 3 && strcmp(argv[1], "--prechauffe") == 0;
    if (argc != 2 + prechauffe) {
        return 2;
    }
    adresse = argv[argc - 1];
    curl_global_init(CURL_GLOBAL_DEFAULT);
    gtk_init(NULL, NULL);
    WebKitWebContext* contexte = webkit_web_context_new();
    webkit_web_context_set_sandbox_enabled(contexte, TRUE);
    webkit_web_context_register_uri_scheme(contexte, "plancher", servir, NULL, NULL);
    GtkWidget* fenetre = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(fenetre), 1280, 820);
    WebKitSettings* reglages = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(reglages,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    vue = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contexte, "settings",
                                       reglages, NULL));
    gtk_container_add(GTK_CONTAINER(fenetre), GTK_WIDGET(vue));
    g_signal_connect(fenetre, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    webkit_web_view_load_uri(vue, "plancher://local/");
    gtk_widget_show_all(fenetre);
    if (prechauffe) {
        WebKitWebView* eclaireur = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(vue));
        g_object_ref_sink(eclaireur);
        g_signal_connect(eclaireur, "decide-policy", G_CALLBACK(refuser), NULL);
        webkit_web_view_load_uri(eclaireur, adresse);
    }
    g_thread_unref(g_thread_new("sonde", sonder, NULL));
    gtk_main();
    return 0;
}
