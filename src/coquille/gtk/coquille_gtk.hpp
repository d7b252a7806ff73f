#pragma once
// La coquille réelle : GTK 3 et WebKitGTK.

#include "coquille/coquille.hpp"

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace coquille::gtk {

// Initialise GTK et construit la coquille, sur le fil qui sera celui de
// l'interface. `arguments` ne sert qu'à être transmis à une première copie.
// Échec (pas d'écran, table de permissions illisible…) : le diagnostic.
std::expected<std::unique_ptr<Coquille>, std::string> creer_coquille(int* argc, char*** argv);

} // namespace coquille::gtk
