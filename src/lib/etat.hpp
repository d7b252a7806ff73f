#pragma once
// L'état partagé de l'application : un seul par processus. Chaque membre a son
// propre verrou, pris le temps d'une copie ou d'un remplacement ; jamais deux à
// la fois.

#include "serveur/reglages.hpp"

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace lib {

// Une valeur et son verrou.
template <typename T> class Garde {
public:
    explicit Garde(T valeur = {}) : valeur_(std::move(valeur)) {}
    T lire() const {
        std::lock_guard verrou(verrou_);
        return valeur_;
    }
    void remplacer(T valeur) {
        std::lock_guard verrou(verrou_);
        valeur_ = std::move(valeur);
    }
    // `f` s'exécute sous le verrou, qui reste pris jusqu'à son retour.
    template <typename F> decltype(auto) avec(F&& f) {
        std::lock_guard verrou(verrou_);
        return std::forward<F>(f)(valeur_);
    }

private:
    mutable std::mutex verrou_;
    T valeur_;
};

struct Etat {
    explicit Etat(serveur::Reglages lus) : reglages(std::move(lus)) {}

    Garde<std::optional<std::string>> erreur; // dernier échec de connexion au serveur
    Garde<serveur::Reglages> reglages;
    Garde<std::set<std::string>> origines; // origines déjà autorisées à imprimer
    // La page du serveur que la fenêtre principale n'a pas pu charger : « Réessayer » y revient.
    Garde<std::optional<std::string>> page_a_reprendre;
    std::atomic<bool> verifications_lancees{false};
};

} // namespace lib
