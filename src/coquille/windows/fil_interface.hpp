#pragma once
// Le fil d'interface de Windows : sa boucle de messages, et une fenêtre de messages
// (HWND_MESSAGE) qui y reçoit le travail porté depuis n'importe quel fil.

#include "coquille/fil_interface.hpp"
#include "coquille/windows/win32.hpp"

#include <functional>

namespace coquille::windows {

class BoucleMessages {
public:
    // Sur le fil qui sera celui de l'interface.
    BoucleMessages();
    ~BoucleMessages();
    BoucleMessages(const BoucleMessages&) = delete;
    BoucleMessages& operator=(const BoucleMessages&) = delete;

    // Poste le travail sans l'attendre (FilInterface::Poste).
    bool poster(std::function<void()> travail) const;
    // Le fil d'interface sur cette boucle.
    FilInterface fil() const {
        return FilInterface(
            [this](std::function<void()> travail) { return poster(std::move(travail)); });
    }

    // Fait tourner la boucle jusqu'au message de fin ; rend son code.
    int boucle();
    // Demande la fin de la boucle avec ce code. Faux si la demande n'a pas pu partir.
    bool quitter(int code) const;

private:
    static LRESULT CALLBACK procedure(HWND, UINT, WPARAM, LPARAM);
    HWND fenetre_ = nullptr;
};

} // namespace coquille::windows
