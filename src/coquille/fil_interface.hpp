#pragma once
// Le fil d'interface : y porter du travail depuis n'importe quel fil. La plateforme
// ne fournit que `poster` sur sa boucle (GLib, fenêtre de messages de Windows, file
// des essais) ; l'attente et le repli sont les mêmes partout.

#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

namespace coquille {

class FilInterface {
public:
    // Poste le travail sur la boucle d'interface sans l'attendre ; il part plus tard,
    // même posté du fil d'interface (jamais pendant la distribution en cours). Faux
    // s'il n'a pas pu être porté : il est alors abandonné.
    using Poste = std::function<bool(std::function<void()>)>;

    // Sur le fil qui est celui de l'interface.
    explicit FilInterface(Poste poste)
        : fil_(std::this_thread::get_id()), poste_(std::move(poste)) {}

    bool courant() const { return std::this_thread::get_id() == fil_; }

    bool poster(std::function<void()> travail) const { return poste_(std::move(travail)); }

    // Sur le fil d'interface : tout de suite. Ailleurs : posté, puis attendu.
    template <class F> auto executer(F travail) -> std::invoke_result_t<F> {
        if (courant()) {
            return travail();
        }
        using R = std::invoke_result_t<F>;
        auto tache = std::make_shared<std::packaged_task<R()>>(std::move(travail));
        auto issue = tache->get_future();
        if (!poster([tache] { (*tache)(); })) {
            // Le fil d'interface ne reçoit plus rien : le travail se fait ici.
            (*tache)();
        }
        return issue.get();
    }

private:
    std::thread::id fil_;
    Poste poste_;
};

} // namespace coquille
