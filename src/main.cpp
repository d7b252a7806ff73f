// Entrée du programme : la coquille GTK, puis l'application.

#include "coquille/gtk/coquille_gtk.hpp"
#include "lib/application.hpp"
#include "systeme/systeme.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

int main(int argc, char** argv) {
    // Gardés tels quels pour l'installeur d'une mise à jour, jamais interprétés.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    auto coquille = coquille::gtk::creer_coquille(&argc, &argv);
    if (!coquille) {
        const std::string message = "l'application n'a pas pu démarrer: " + coquille.error() + "\n";
        std::fputs(message.c_str(), stderr);
        return 101;
    }
    const int code = lib::lancer(**coquille, systeme::systeme_courant(), std::move(arguments));
    // Des tâches de fond peuvent encore attendre le fil d'interface, qui ne
    // tourne plus : on termine sans les attendre, fichiers déjà écrits.
    std::fflush(nullptr);
    std::_Exit(code);
}
