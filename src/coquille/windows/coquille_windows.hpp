#pragma once
// La coquille réelle de Windows : fenêtres sur Microsoft Edge WebView2, boucle de
// messages, zone de notification, dialogues des tâches, bulles, ouvreur, instance
// unique et géométrie des fenêtres.

#include "coquille/coquille.hpp"

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace coquille::windows {

// Construit la coquille sur le fil qui sera celui de l'interface ; échoue, avec un texte
// qui dit quoi installer, quand le moteur WebView2 manque. `arguments` (la
// ligne de commande, sans le programme) n'est pas lu : une copie suivante le
// transmet seulement à la première.
std::expected<std::unique_ptr<Coquille>, std::string>
creer_coquille(std::vector<std::string> arguments);

// Les arguments du processus, découpés par le système, en UTF-8, sans le programme.
std::vector<std::string> arguments_du_processus();

} // namespace coquille::windows
