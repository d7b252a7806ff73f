/* Le plancher : une fenêtre GTK et une vue WebKitGTK, composition accélérée coupée
 * (comme Ombrelis), rien d'autre. Compilé avec -DBAC_A_SABLE, ses processus web passent
 * par le bac à sable, comme ceux d'Ombrelis. Charge l'adresse donnée et tourne jusqu'à
 * la fermeture de la fenêtre. banc.py le compile lui-même.
 *
 *   webkit_nu <adresse>
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    gtk_init(NULL, NULL);
#ifdef BAC_A_SABLE
    webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
#endif
    GtkWidget* fenetre = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(fenetre), 1280, 820);
    WebKitSettings* reglages = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(reglages,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* vue = webkit_web_view_new_with_settings(reglages);
    gtk_container_add(GTK_CONTAINER(fenetre), vue);
    g_signal_connect(fenetre, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(vue), argv[1]);
    gtk_widget_show_all(fenetre);
    gtk_main();
    return 0;
}
