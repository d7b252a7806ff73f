#pragma once
// Le fil d'interface (celui de GTK) : y porter du travail depuis un autre fil.

#include <functional>
#include <future>
#include <thread>
#include <type_traits>

namespace coquille::gtk {

// Poste la fonction sur la boucle principale de GLib, sans l'attendre ; elle
// s'exécute plus tard, même quand on poste depuis le fil d'interface.
void poster(std::function<void()> travail);

class FilInterface {
public:
    FilInterface() : fil_(std::this_thread::get_id()) {}
    bool courant() const { return std::this_thread::get_id() == fil_; }

    // Sur le fil d'interface : tout de suite. Ailleurs : posté, puis attendu.
    template <class F> auto executer(F travail) -> std::invoke_result_t<F> {
        if (courant()) {
            return travail();
        }
        using R = std::invoke_result_t<F>;
        auto tache = std::make_shared<std::packaged_task<R()>>(std::move(travail));
        auto issue = tache->get_future();
        poster([tache] { (*tache)(); });
        return issue.get();
    }

private:
    std::thread::id fil_;
};

} // namespace coquille::gtk
