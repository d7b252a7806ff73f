/*
 * Provides the Windows side of dialogs, URL opening, tray icon and notifications. Dialogs and URL
 * opening run on detached threads, so the caller is not blocked; a dialog's answer comes back
 * through a future. The tray icon hangs on a hidden window whose procedure receives clicks and the
 * taskbar's creation message, and turns them into ouvrir_menu or ajouter_icone. The menu's command
 * numbers lead back to entries of description_, whose id goes to choix_. Notifications are posted
 * to fil_ and shown as balloons of that same icon, so they need creer_plateau to have succeeded
 * first.
 */
#include "coquille/windows/services_windows.hpp"

#include <commctrl.h>
#include <memory>
#include <objbase.h>
#include <thread>
#include <utility>
#include <vector>

namespace coquille::windows {

namespace {

constexpr wchar_t classe_plateau[] = L"OmbrelisPlateau";
constexpr UINT id_icone = 1;

// Returning S_OK for a button click lets the dialog close; another value would keep it open.
HRESULT CALLBACK rappel_dialogue(HWND fenetre, UINT notification, WPARAM, LPARAM, LONG_PTR) {
    // Sans fenêtre parente, le dialogue doit passer devant pour être vu.
    if (notification == TDN_CREATED) {
        SetWindowPos(fenetre, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        SetForegroundWindow(fenetre);
    }
    return S_OK;
}

} // namespace

// --- Dialogues -----------------------------------------------------------------

std::future<bool> DialoguesWindows::montrer(Dialogue dialogue) {
    // The promise is shared because the lambda is moved into the thread. If the thread cannot
    // start, the copy kept here still answers false, so the future is not left without a value.
    auto promesse = std::make_shared<std::promise<bool>>();
    auto issue = promesse->get_future();
    auto montrer = [dialogue = std::move(dialogue), promesse] {
        const std::wstring titre = large(dialogue.titre);
        // Le texte d'un TaskDialog se copie entier (Ctrl+C) : la commande suit le message.
        const std::wstring message =
            large(dialogue.message + (dialogue.commande ? "\n\n" + *dialogue.commande : ""));
        // The configuration stores bare pointers to these strings and to the button array, so they
        // must stay alive until TaskDialogIndirect returns.
        const std::wstring accepter = large(dialogue.bouton_accepter);
        const std::wstring annuler = large(dialogue.bouton_annuler.value_or(""));
        std::vector<TASKDIALOG_BUTTON> boutons{{bouton_accepter, accepter.c_str()}};
        if (dialogue.bouton_annuler) {
            boutons.push_back({bouton_annuler, annuler.c_str()});
        }
        TASKDIALOGCONFIG config{};
        config.cbSize = sizeof config;
        // Échap et la croix de fermeture valent « annuler » quand il y a deux boutons.
        config.dwFlags = dialogue.bouton_annuler ? TDF_ALLOW_DIALOG_CANCELLATION : 0;
        config.pszWindowTitle = titre.c_str();
        config.pszMainIcon =
            dialogue.genre == GenreDialogue::avertissement ? TD_WARNING_ICON : TD_INFORMATION_ICON;
        config.pszContent = message.c_str();
        config.cButtons = static_cast<UINT>(boutons.size());
        config.pButtons = boutons.data();
        config.nDefaultButton = bouton_accepter;
        config.pfCallback = &rappel_dialogue;
        int presse = 0;
        const HRESULT resultat = TaskDialogIndirect(&config, &presse, nullptr, nullptr);
        // Only the accept button gives true. Cancel, Escape, the close box and a dialog that could
        // not be shown all give false.
        promesse->set_value(SUCCEEDED(resultat) && presse == bouton_accepter);
    };
    try {
        std::thread(std::move(montrer)).detach();
    } catch (...) {
        promesse->set_value(false);
    }
    return issue;
}

// --- Ouvreur -------------------------------------------------------------------

void OuvreurWindows::ouvrir(std::string_view url) {
    // Le verbe peut attendre l'application ouverte : jamais sur le fil appelant.
    auto ouvrir = [cible = large(url)] {
        const HRESULT com =
            CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof info;
        // SEE_MASK_NOASYNC makes the call finish its work before returning, which is needed
        // because this thread ends right after it. SEE_MASK_FLAG_NO_UI keeps the system from
        // showing an error box.
        info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
        info.lpVerb = L"open";
        info.lpFile = cible.c_str();
        info.nShow = SW_SHOWNORMAL;
        ShellExecuteExW(&info);
        // CoUninitialize must balance a successful initialisation, and S_FALSE counts as one;
        // after a failure it must not be called.
        if (SUCCEEDED(com)) {
            CoUninitialize();
        }
    };
    try {
        std::thread(std::move(ouvrir)).detach();
    } catch (...) {
        // Échec ignoré, comme tout échec de l'ouvreur.
    }
}

// --- Icônes --------------------------------------------------------------------

HICON icone_rgba(std::string_view pixels, int cote) {
    // The pixels must fill the square exactly, at four bytes each: a side of 32 needs 4,096 bytes.
    // The loop below relies on this to stay inside the bitmap.
    if (cote <= 0 || pixels.size() != static_cast<std::size_t>(cote) * cote * 4) {
        return nullptr;
    }
    BITMAPV5HEADER entete{};
    entete.bV5Size = sizeof entete;
    entete.bV5Width = cote;
    entete.bV5Height = -cote; // de haut en bas, comme les pixels fournis
    entete.bV5Planes = 1;
    entete.bV5BitCount = 32;
    entete.bV5Compression = BI_BITFIELDS;
    // The masks describe a little-endian 32-bit value, so blue is the first byte in memory. An
    // RGBA pixel 10 20 30 FF is therefore stored as 30 20 10 FF.
    entete.bV5RedMask = 0x00FF0000;
    entete.bV5GreenMask = 0x0000FF00;
    entete.bV5BlueMask = 0x000000FF;
    entete.bV5AlphaMask = 0xFF000000;
    HDC ecran = GetDC(nullptr);
    void* bits = nullptr;
    HBITMAP couleur = CreateDIBSection(ecran, reinterpret_cast<BITMAPINFO*>(&entete),
                                       DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, ecran);
    if (!couleur || !bits) {
        return nullptr;
    }
    auto* sortie = static_cast<unsigned char*>(bits);
    for (std::size_t i = 0; i < pixels.size(); i += 4) { // RGBA → BGRA
        sortie[i] = static_cast<unsigned char>(pixels[i + 2]);
        sortie[i + 1] = static_cast<unsigned char>(pixels[i + 1]);
        sortie[i + 2] = static_cast<unsigned char>(pixels[i]);
        sortie[i + 3] = static_cast<unsigned char>(pixels[i + 3]);
    }
    HBITMAP masque = CreateBitmap(cote, cote, 1, 1, nullptr);
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = couleur;
    info.hbmMask = masque;
    HICON icone = CreateIconIndirect(&info);
    // CreateIconIndirect makes its own copies of the two bitmaps, so these are deleted whether or
    // not the icon was created.
    DeleteObject(couleur);
    DeleteObject(masque);
    return icone;
}

// The caller owns the result and must call DestroyIcon: the resource is loaded without LR_SHARED.
// The fallback ignores cote and expects a 32 × 32 image; pixels of another size give a null icon.
HICON icone_application(int cote, std::string_view pixels_secours) {
    if (auto* icone = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr),
                                                    MAKEINTRESOURCEW(ressource_icone), IMAGE_ICON,
                                                    cote, cote, LR_DEFAULTCOLOR))) {
        return icone;
    }
    return icone_rgba(pixels_secours, 32);
}

// --- Zone de notification ------------------------------------------------------

HMENU construire_menu(const std::vector<EntreeMenu>& entrees) {
    HMENU menu = CreatePopupMenu();
    if (!menu) {
        return nullptr;
    }
    // Numbering starts at 1 because TrackPopupMenuEx returns 0 when nothing is chosen. Separators
    // use up a number too, so number minus one is the entry's index: in A, separator, B, the last
    // gets 3 and index 2.
    UINT commande = 1;
    for (const EntreeMenu& entree : entrees) {
        if (entree.id.empty()) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        } else {
            // Un « & » du libellé s'affiche tel quel : aucune touche d'accès.
            std::wstring libelle;
            for (wchar_t c : large(entree.libelle)) {
                libelle += c;
                // Windows draws a doubled ampersand as a single one, so "A & B" is passed as "A &&
                // B".
                if (c == L'&') {
                    libelle += L'&';
                }
            }
            AppendMenuW(menu, MF_STRING, commande, libelle.c_str());
        }
        ++commande;
    }
    return menu;
}

PlateauWindows::PlateauWindows(FilInterface& fil, std::function<void(const std::string&)> choix,
                               std::string_view pixels_secours)
    : fil_(fil), choix_(std::move(choix)), pixels_secours_(pixels_secours) {}

// The icon handles are destroyed after the notification icon and its window are gone.
// DestroyWindow works only on the thread that created the window, so destruction must happen on
// the thread that ran creer_plateau's work.
PlateauWindows::~PlateauWindows() {
    retirer();
    if (icone_) {
        DestroyIcon(icone_);
    }
    if (grande_icone_) {
        DestroyIcon(grande_icone_);
    }
}

std::expected<void, std::string> PlateauWindows::creer_plateau(DescriptionPlateau description) {
    // The lambda takes description by reference and moves from it; this holds because executer
    // hands back the lambda's result, so the parameter is still alive while it runs.
    return fil_.executer([this, &description]() -> std::expected<void, std::string> {
        if (fenetre_) {
            return std::unexpected("L'icône de notification existe déjà.");
        }
        description_ = std::move(description);
        WNDCLASSEXW classe{};
        classe.cbSize = sizeof classe;
        classe.lpfnWndProc = &PlateauWindows::procedure;
        classe.hInstance = GetModuleHandleW(nullptr);
        classe.lpszClassName = classe_plateau;
        // The result is not checked: after an earlier creation the class is already registered and
        // this call fails, yet the window can still be created. A real problem shows up in
        // CreateWindowExW.
        RegisterClassExW(&classe);
        // Une vraie fenêtre cachée, pas une fenêtre de messages : seules les premières
        // reçoivent l'annonce « TaskbarCreated » d'un Explorateur qui redémarre.
        fenetre_ = CreateWindowExW(WS_EX_TOOLWINDOW, classe_plateau, L"", WS_POPUP, 0, 0, 0, 0,
                                   nullptr, nullptr, GetModuleHandleW(nullptr), this);
        if (!fenetre_) {
            return std::unexpected("création de la fenêtre de l'icône impossible (erreur " +
                                   std::to_string(GetLastError()) + ")");
        }
        message_barre_creee_ = RegisterWindowMessageW(L"TaskbarCreated");
        icone_ = icone_application(GetSystemMetrics(SM_CXSMICON), pixels_secours_);
        grande_icone_ = icone_application(GetSystemMetrics(SM_CXICON), pixels_secours_);
        // Sans barre des tâches pour l'instant (session qui s'ouvre), l'icône viendra
        // avec l'annonce de sa création.
        ajouter_icone();
        return {};
    });
}

void PlateauWindows::retirer() {
    if (!fenetre_) {
        return;
    }
    // The icon is identified by its window and number, so it is deleted while the window still
    // exists.
    NOTIFYICONDATAW donnees{};
    donnees.cbSize = sizeof donnees;
    donnees.hWnd = fenetre_;
    donnees.uID = id_icone;
    Shell_NotifyIconW(NIM_DELETE, &donnees);
    // fenetre_ becomes null before the window is destroyed, so a second retirer returns at once
    // and bulle refuses to show anything.
    DestroyWindow(std::exchange(fenetre_, nullptr));
}

// Called at creation and again when the taskbar is recreated, since a new taskbar knows nothing of
// earlier icons. The window and description_ must be set beforehand.
bool PlateauWindows::ajouter_icone() {
    NOTIFYICONDATAW donnees{};
    donnees.cbSize = sizeof donnees;
    donnees.hWnd = fenetre_;
    donnees.uID = id_icone;
    // In version 4 the standard tooltip is hidden unless NIF_SHOWTIP asks for it. The icon flag is
    // left out when there is no image.
    donnees.uFlags = NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP | (icone_ ? NIF_ICON : 0);
    donnees.uCallbackMessage = message_rappel;
    donnees.hIcon = icone_;
    copier(donnees.szTip, large(description_.infobulle));
    if (!Shell_NotifyIconW(NIM_ADD, &donnees)) {
        return false;
    }
    donnees.uVersion = NOTIFYICON_VERSION_4;
    // The version must be set again after each addition. The result is kept because procedure
    // decodes its parameters differently depending on it.
    version4_ = Shell_NotifyIconW(NIM_SETVERSION, &donnees) != FALSE;
    return true;
}

bool PlateauWindows::bulle(std::wstring_view titre, std::wstring_view corps) {
    if (!fenetre_) {
        return false;
    }
    NOTIFYICONDATAW donnees{};
    donnees.cbSize = sizeof donnees;
    donnees.hWnd = fenetre_;
    donnees.uID = id_icone;
    donnees.uFlags = NIF_INFO;
    copier(donnees.szInfoTitle, titre);
    copier(donnees.szInfo, corps);
    if (grande_icone_) {
        donnees.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON;
        donnees.hBalloonIcon = grande_icone_;
    } else {
        donnees.dwInfoFlags = NIIF_INFO;
    }
    return Shell_NotifyIconW(NIM_MODIFY, &donnees) != FALSE;
}

void PlateauWindows::ouvrir_menu(int x, int y) {
    // TrackPopupMenuEx runs its own message loop, so another click can reach procedure while the
    // menu is open; the flag stops a second menu from opening inside the first.
    if (menu_ouvert_) {
        return;
    }
    HMENU menu = construire_menu(description_.menu);
    if (!menu) {
        return;
    }
    menu_ouvert_ = true;
    // Sans cela, le menu ne se referme pas quand on clique ailleurs.
    SetForegroundWindow(fenetre_);
    UINT alignement = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    const int commande = static_cast<int>(
        TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | alignement, x, y,
                         fenetre_, nullptr));
    // This empty message forces a task switch back to the window after the menu closes; without
    // it, the next menu could vanish as soon as it opens.
    PostMessageW(fenetre_, WM_NULL, 0, 0);
    DestroyMenu(menu);
    menu_ouvert_ = false;
    // A dismissed menu gives 0 and ends here. The callback comes last, when the menu is destroyed
    // and the flag lowered, so it may run a message loop without blocking the next opening.
    if (commande > 0 && static_cast<std::size_t>(commande) <= description_.menu.size() && choix_) {
        choix_(description_.menu[static_cast<std::size_t>(commande) - 1].id);
    }
}

LRESULT CALLBACK PlateauWindows::procedure(HWND fenetre, UINT message, WPARAM w, LPARAM l) {
    // The object pointer passed to CreateWindowExW arrives with this message and is stored in the
    // window. Messages that come before it find no object and take the default handling below.
    if (message == WM_NCCREATE) {
        auto* creation = reinterpret_cast<CREATESTRUCTW*>(l);
        SetWindowLongPtrW(fenetre, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    }
    auto* soi = reinterpret_cast<PlateauWindows*>(GetWindowLongPtrW(fenetre, GWLP_USERDATA));
    if (!soi) {
        return DefWindowProcW(fenetre, message, w, l);
    }
    if (message == message_rappel) {
        const UINT evenement = LOWORD(l);
        POINT point{};
        GetCursorPos(&point);
        if (soi->version4_) {
            // Version 4 : l'ancre du menu vient avec le message (coordonnées d'écran).
            point.x = static_cast<short>(LOWORD(w));
            // The conversion to short keeps the sign: on a screen left of the main one, the word
            // 65,336 means -200.
            point.y = static_cast<short>(HIWORD(w));
            // Version 4 also sends the raw button messages for a click; they are ignored here so
            // that one click does not ask for the menu twice.
            if (evenement == NIN_SELECT || evenement == NIN_KEYSELECT ||
                evenement == WM_CONTEXTMENU) {
                soi->ouvrir_menu(point.x, point.y);
            }
        } else if (evenement == WM_LBUTTONUP || evenement == WM_RBUTTONUP) {
            soi->ouvrir_menu(point.x, point.y);
        }
        return 0;
    }
    // The number comes from RegisterWindowMessageW at run time and is 0 until then, so the first
    // test keeps message 0, WM_NULL, from matching.
    if (soi->message_barre_creee_ != 0 && message == soi->message_barre_creee_) {
        soi->ajouter_icone();
        return 0;
    }
    return DefWindowProcW(fenetre, message, w, l);
}

// --- Notifications -------------------------------------------------------------

void NotificationsWindows::notifier(std::string_view titre, std::string_view corps) {
    // Une bulle qui ne peut pas s'afficher est abandonnée sans bruit.
    fil_.poster(
        [this, titre = large(titre), corps = large(corps)] { plateau_.bulle(titre, corps); });
}

} // namespace coquille::windows
