#include "langue.hpp"

#include <array>
#include <clocale>
#include <cstring>
#include <gtk/gtk.h>
#include <optional>
#include <string>

namespace coquille::gtk {

namespace {

bool locale_c(const char* nom) {
    return nom == nullptr || std::strcmp(nom, "C") == 0 || std::strcmp(nom, "POSIX") == 0;
}

// Les variables que franciser() peut changer, et leur valeur d'avant.
constexpr std::array<const char*, 3> variables = {"LANGUAGE", "LC_ALL", "LC_MESSAGES"};
std::array<std::optional<std::string>, 3> originales;
bool retenues = false;

} // namespace

char** environnement_de_la_session() {
    char** env = g_get_environ();
    if (!retenues) {
        return env;
    }
    for (std::size_t i = 0; i < variables.size(); ++i) {
        env = originales[i] ? g_environ_setenv(env, variables[i], originales[i]->c_str(), TRUE)
                            : g_environ_unsetenv(env, variables[i]);
    }
    return env;
}

void franciser() {
    for (std::size_t i = 0; i < variables.size(); ++i) {
        const char* valeur = g_getenv(variables[i]);
        originales[i] = valeur ? std::optional<std::string>(valeur) : std::nullopt;
    }
    retenues = true;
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
