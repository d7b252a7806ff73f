/*
 * Moves closures from one thread to the thread that runs the message loop, by boxing each on the
 * heap and sending its address through a window. Posting gives the box to the queue, the loop
 * dispatches it, and the window procedure takes it back, runs it and frees it. Construction, loop
 * and destruction belong on the same thread, because Windows ties a window and its queue to the
 * thread that created it.
 */
#include "coquille/windows/fil_interface.hpp"

namespace coquille::windows {

namespace {

constexpr UINT message_travail = WM_APP + 1;
constexpr wchar_t classe_fenetre[] = L"OmbrelisFilInterface";

using Travail = std::function<void()>;

} // namespace

BoucleMessages::BoucleMessages() {
    WNDCLASSEXW classe{};
    classe.cbSize = sizeof classe;
    classe.lpfnWndProc = &BoucleMessages::procedure;
    classe.hInstance = GetModuleHandleW(nullptr);
    classe.lpszClassName = classe_fenetre;
    RegisterClassExW(&classe); // déjà enregistrée : la suite réussit quand même
    fenetre_ = CreateWindowExW(0, classe_fenetre, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
}

BoucleMessages::~BoucleMessages() {
    if (!fenetre_) {
        return;
    }
    // Le travail resté en file est abandonné sans s'exécuter.
    MSG message;
    // Each pending lParam still owns a heap closure, which destroying the window would not free.
    while (PeekMessageW(&message, fenetre_, message_travail, message_travail, PM_REMOVE)) {
        std::unique_ptr<Travail>(reinterpret_cast<Travail*>(message.lParam));
    }
    DestroyWindow(fenetre_);
}

bool BoucleMessages::poster(std::function<void()> travail) const {
    if (!fenetre_) {
        return false;
    }
    auto boite = std::make_unique<Travail>(std::move(travail));
    if (!PostMessageW(fenetre_, message_travail, 0, reinterpret_cast<LPARAM>(boite.get()))) {
        return false;
    }
    // The receiver may already have run and deleted the closure here, so the pointer is given up
    // without being read. Before a successful post, the box still frees itself.
    boite.release();
    return true;
}

LRESULT CALLBACK BoucleMessages::procedure(HWND fenetre, UINT message, WPARAM w, LPARAM l) {
    if (message == message_travail) {
        std::unique_ptr<Travail> travail(reinterpret_cast<Travail*>(l));
        (*travail)();
        return 0;
    }
    return DefWindowProcW(fenetre, message, w, l);
}

int BoucleMessages::boucle() {
    MSG message;
    while (true) {
        // The null filter also lets through WM_QUIT, which belongs to no window.
        const BOOL lu = GetMessageW(&message, nullptr, 0, 0);
        if (lu == 0) {
            return static_cast<int>(message.wParam);
        }
        if (lu == -1) {
            return 0;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

bool BoucleMessages::quitter(int code) const {
    // PostQuitMessage ends the loop of the calling thread, so it has to run as posted work.
    return poster([code] { PostQuitMessage(code); });
}

} // namespace coquille::windows
