#pragma once
// Le fil d'interface de Windows : sa boucle de messages, et du travail qu'on y porte
// depuis n'importe quel fil par une fenêtre de messages (HWND_MESSAGE).

#include "coquille/windows/win32.hpp"

#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace coquille::windows {

class FilInterface {
public:
    // Sur le fil qui sera celui de l'interface.
    FilInterface();
    ~FilInterface();
    FilInterface(const FilInterface&) = delete;
    FilInterface& operator=(const FilInterface&) = delete;

    bool courant() const { return GetCurrentThreadId() == fil_; }

    // Poste le travail sans l'attendre ; il part plus tard, même posté du fil
    // d'interface (jamais pendant la distribution en cours). Faux s'il n'a pas pu
    // être porté : il est alors abandonné.
    bool poster(std::function<void()> travail) const;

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

    // Fait tourner la boucle jusqu'au message de fin ; rend son code.
    int boucle();
    // Demande la fin de la boucle avec ce code. Faux si la demande n'a pas pu partir.
    bool quitter(int code) const;

private:
    static LRESULT CALLBACK procedure(HWND, UINT, WPARAM, LPARAM);
    DWORD fil_;
    HWND fenetre_ = nullptr;
};

} // namespace coquille::windows
