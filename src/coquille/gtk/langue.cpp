#include "langue.hpp"

#include <clocale>
#include <cstring>
#include <gtk/gtk.h>

namespace coquille::gtk {

namespace {

bool locale_c(const char* nom) {
    return nom == nullptr || std::strcmp(nom, "C") == 0 || std::strcmp(nom, "POSIX") == 0;
}

} // namespace

void franciser() {
    // LANGUAGE passe avant la locale pour le choix du catalogue, et les processus
    // lancés en héritent.
    g_setenv("LANGUAGE", "fr", TRUE);
    gtk_disable_setlocale();
    // Une catégorie qui nomme une locale absente du système fait tout échouer :
    // le processus reste entièrement en C.
    const bool session_valide = std::setlocale(LC_ALL, "") != nullptr;
    if (!locale_c(std::setlocale(LC_MESSAGES, nullptr))) {
        return;
    }
    // Dans la locale C, gettext ignore LANGUAGE : les messages passent en C.UTF-8,
    // qui ne traduit rien d'elle-même mais laisse LANGUAGE choisir.
    const char* tout = g_getenv("LC_ALL");
    if (!session_valide || (tout && *tout)) {
        // Tout était en C : tout passe en C.UTF-8, ici et chez les processus lancés,
        // où LC_ALL l'emporte sur les autres variables.
        if (std::setlocale(LC_ALL, "C.UTF-8")) {
            g_setenv("LC_ALL", "C.UTF-8", TRUE);
        }
    } else if (std::setlocale(LC_MESSAGES, "C.UTF-8")) {
        g_setenv("LC_MESSAGES", "C.UTF-8", TRUE);
    }
}

} // namespace coquille::gtk
