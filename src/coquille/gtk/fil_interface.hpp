#pragma once
// Le fil d'interface de GTK : la boucle principale de GLib.

#include "coquille/fil_interface.hpp"

#include <functional>

namespace coquille::gtk {

// Poste la fonction sur la boucle principale de GLib, sans l'attendre ; elle
// s'exécute plus tard, même quand on poste depuis le fil d'interface.
void poster(std::function<void()> travail);

// Le fil d'interface sur cette boucle ; sur le fil qui la fait tourner.
inline FilInterface fil_glib() {
    return FilInterface([](std::function<void()> travail) {
        poster(std::move(travail));
        return true;
    });
}

} // namespace coquille::gtk
