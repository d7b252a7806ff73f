#include "fil_interface.hpp"

#include <glib.h>
#include <memory>

namespace coquille::gtk {

void poster(std::function<void()> travail) {
    auto boite = std::make_unique<std::function<void()>>(std::move(travail));
    // Toujours par une source de la boucle : même depuis le fil d'interface, le
    // travail part après le retour de l'appelant (jamais pendant une distribution).
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer donnees) -> gboolean {
            (*static_cast<std::function<void()>*>(donnees))();
            return G_SOURCE_REMOVE;
        },
        boite.release(),
        [](gpointer donnees) {
            std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(donnees));
        });
}

} // namespace coquille::gtk
