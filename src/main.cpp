// Entrée du programme : la coquille de la plateforme, puis l'application.

#ifdef _WIN32
#include "coquille/windows/coquille_windows.hpp"
#else
#include "coquille/gtk/coquille_gtk.hpp"
#endif
#include "lib/application.hpp"
#include "systeme/systeme.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

int main(int argc, char** argv) {
    // Gardés tels quels pour l'installeur d'une mise à jour (et, sous Windows, pour la
    // première copie), jamais interprétés.
#ifdef _WIN32
    // Tels que le système les découpe, en UTF-16 : ceux du runtime C suivent la page de code.
    (void)argc;
    (void)argv;
    std::vector<std::string> arguments = coquille::windows::arguments_du_processus();
    auto coquille = coquille::windows::creer_coquille(arguments);
#else
    std::vector<std::string> arguments(argv + 1, argv + argc);
    auto coquille = coquille::gtk::creer_coquille(&argc, &argv);
#endif
    if (!coquille) {
        const std::string message = "l'application n'a pas pu démarrer: " + coquille.error() + "\n";
        std::fputs(message.c_str(), stderr);
        return 101;
    }
    const int code = lib::lancer(**coquille, systeme::systeme_courant(), std::move(arguments));
    // Des tâches de fond peuvent encore attendre le fil d'interface, qui ne
    // tourne plus : on termine sans les attendre, fichiers déjà écrits.
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    // _Exit saute la recherche de fuites de fin de processus : elle se fait ici, dans les
    // constructions instrumentées seulement (une fuite y termine le processus en échec).
    __lsan_do_leak_check();
#endif
    std::_Exit(code);
}
