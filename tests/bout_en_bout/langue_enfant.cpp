// Programme d'essai : franciser() puis GTK, comme planivo au départ ; écrit la
// traduction d'un texte de GTK, puis celle d'un texte de WebKit vue par un
// processus qu'il lance (comme le processus web), une par ligne ; enfin la langue
// que recevraient les programmes de l'utilisateur.
// Avec l'argument « web », il ne fait que le processus lancé.

#include "coquille/gtk/langue.hpp"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <glib/gi18n.h>
#include <gtk/gtk.h>
#include <initializer_list>
#include <libintl.h>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "web") == 0) {
        // Ce que fait un processus web au départ : la locale de son environnement.
        std::setlocale(LC_ALL, "");
        bind_textdomain_codeset("WebKitGTK-4.1", "UTF-8");
        std::printf("%s\n", dgettext("WebKitGTK-4.1", "Fill out this field"));
        return 0;
    }
    coquille::gtk::franciser();
    // Sans affichage, GTK échoue à l'ouvrir mais a déjà branché ses catalogues.
    (void)gtk_init_check(nullptr, nullptr);
    std::printf("%s\n", g_dgettext("gtk30", "Print"));
    std::fflush(stdout);
    gchar* sortie = nullptr;
    const gchar* commande[] = {"/proc/self/exe", "web", nullptr};
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(commande), nullptr, G_SPAWN_DEFAULT, nullptr,
                      nullptr, &sortie, nullptr, nullptr, nullptr)) {
        return 1;
    }
    std::printf("%s", sortie);
    g_free(sortie);
    // Ce que reçoivent les programmes de l'utilisateur : la langue de la session.
    char** session = coquille::gtk::environnement_de_la_session();
    for (const char* nom : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) {
        const char* valeur = g_environ_getenv(session, nom);
        std::printf("%s=%s\n", nom, valeur ? valeur : "(absente)");
    }
    g_strfreev(session);
    return 0;
}
