#pragma once
// Exécution des tâches de fond : un groupe de fils de travail avec des minuteries.
// L'horloge est celle de l'implémentation : les tests en fournissent une qu'ils
// avancent eux-mêmes.

#include <chrono>
#include <functional>
#include <memory>

namespace coquille {

using Tache = std::function<void()>;

class Taches {
public:
    virtual ~Taches() = default;
    // Lance la tâche sur un fil de travail, sans l'attendre.
    virtual void lancer(Tache tache) = 0;
    // Lance la tâche une fois le délai écoulé, sans occuper de fil pendant l'attente.
    virtual void lancer_apres(std::chrono::seconds delai, Tache tache) = 0;
};

// Implémentation réelle (Asio) : `fils` fils de travail, horloge monotone du
// système. À la destruction, les minuteries en cours sont abandonnées et les
// tâches en cours sont attendues.
// Une tâche peut attendre longtemps (sonde, réponse à un dialogue) : assez de
// fils pour que quelques attentes n'arrêtent pas le reste.
std::unique_ptr<Taches> creer_taches(unsigned fils = 8);

} // namespace coquille
