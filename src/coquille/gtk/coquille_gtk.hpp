#pragma once
// La coquille réelle : GTK 3 et WebKitGTK.

#include "coquille/coquille.hpp"

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace coquille::gtk {

// Initialise GTK et construit la coquille, sur le fil qui sera celui de
// l'interface. La ligne de commande n'est pas lue : elle n'est que transmise à la
// première copie par une copie suivante. Échec (pas d'affichage, table de
// permissions illisible…) : le diagnostic.
std::expected<std::unique_ptr<Coquille>, std::string> creer_coquille(int* argc, char*** argv);

} // namespace coquille::gtk
