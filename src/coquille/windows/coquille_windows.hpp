#pragma once
// La coquille réelle de Windows : boucle de messages, zone de notification,
// dialogues des tâches, bulles, ouvreur, instance unique et géométrie des fenêtres.
// Les fenêtres elles-mêmes attendent la vue web (WebView2) : d'ici là, leur
// fabrique échoue avec un motif clair.

#include "coquille/coquille.hpp"

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace coquille::windows {

// Construit la coquille sur le fil qui sera celui de l'interface. `arguments` (la
// ligne de commande, sans le programme) n'est pas lu : une copie suivante le
// transmet seulement à la première.
std::expected<std::unique_ptr<Coquille>, std::string>
creer_coquille(std::vector<std::string> arguments);

// Les arguments du processus, découpés par le système, en UTF-8, sans le programme.
std::vector<std::string> arguments_du_processus();

} // namespace coquille::windows
