// L'icône de planivo.exe dans la zone de notification, vue d'un autre processus, comme
// le ferait une personne : attendre qu'elle existe, choisir une entrée de son menu,
// savoir si elle y est encore ; et répondre aux dialogues de l'application.
//   plateau_essai attendre            attend l'icône (30 s), écrit la fenêtre qui la porte
//   plateau_essai choisir <fenêtre> <n>   clic droit, n fois « bas », Entrée
//   plateau_essai presente <fenêtre>  statut 0 si l'icône de cette fenêtre existe, 1 sinon
//   plateau_essai icones              écrit chaque fenêtre de planivo qui porte une icône
//   plateau_essai dialogue <titre> <bouton>   attend que le dialogue de ce titre soit
//                                     visible (30 s), écrit le texte de ses contrôles, un
//                                     par ligne, puis presse le bouton de cet identifiant
//   plateau_essai bulles              écrit le texte de chaque bulle montrée, une par ligne
//   plateau_essai placer <classe> <x> <y> <largeur> <hauteur>   déplace la fenêtre de
//                                     cette classe, comme la souris le ferait

#include <windows.h>

#include <commctrl.h>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <shellapi.h>

namespace {

constexpr UINT id_icone = 1;
constexpr UINT message_rappel = WM_APP + 2;

// NIM_MODIFY sans rien changer : la zone ne l'accepte que pour une icône qu'elle a.
bool presente(HWND fenetre) {
    NOTIFYICONDATAW donnees{};
    donnees.cbSize = sizeof donnees;
    donnees.hWnd = fenetre;
    donnees.uID = id_icone;
    return Shell_NotifyIconW(NIM_MODIFY, &donnees) != FALSE;
}

void ecrire_texte(HWND fenetre) {
    wchar_t texte[2048] = L"";
    SendMessageTimeoutW(fenetre, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(texte),
                        SMTO_ABORTIFHUNG, 2000, nullptr);
    char utf8[8192] = "";
    WideCharToMultiByte(CP_UTF8, 0, texte, -1, utf8, sizeof utf8, nullptr, nullptr);
    if (*utf8) {
        std::printf("%s\n", utf8);
    }
}

HWND lire(const wchar_t* texte) {
    return reinterpret_cast<HWND>(static_cast<INT_PTR>(std::wcstoll(texte, nullptr, 16)));
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && std::wcscmp(argv[1], L"attendre") == 0) {
        for (int i = 0; i < 300; ++i) {
            HWND fenetre = FindWindowW(L"OmbrelisPlateau", nullptr);
            if (fenetre && presente(fenetre)) {
                std::printf("%llx\n",
                            static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(fenetre)));
                return 0;
            }
            Sleep(100);
        }
        std::fputs("aucune icône de planivo dans la zone de notification\n", stderr);
        return 1;
    }
    if (argc == 2 && std::wcscmp(argv[1], L"icones") == 0) {
        HWND fenetre = nullptr;
        while ((fenetre = FindWindowExW(nullptr, fenetre, L"OmbrelisPlateau", nullptr))) {
            if (presente(fenetre)) {
                std::printf("%llx\n",
                            static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(fenetre)));
            }
        }
        return 0;
    }
    if (argc == 4 && std::wcscmp(argv[1], L"dialogue") == 0) {
        // Visible, le dialogue a tous ses contrôles : le système le montre après les avoir
        // créés et remplis.
        HWND dialogue = nullptr;
        for (int i = 0; i < 300; ++i) {
            dialogue = FindWindowW(nullptr, argv[2]);
            if (dialogue && IsWindowVisible(dialogue)) {
                break;
            }
            dialogue = nullptr;
            Sleep(100);
        }
        if (!dialogue) {
            std::fputs("dialogue jamais affiché\n", stderr);
            return 1;
        }
        EnumChildWindows(
            dialogue,
            [](HWND enfant, LPARAM) {
                ecrire_texte(enfant);
                return TRUE;
            },
            0);
        std::fflush(stdout);
        SendMessageW(dialogue, TDM_CLICK_BUTTON, std::wcstol(argv[3], nullptr, 10), 0);
        return 0;
    }
    if (argc == 3 && std::wcscmp(argv[1], L"presente") == 0) {
        return presente(lire(argv[2])) ? 0 : 1;
    }
    if (argc == 4 && std::wcscmp(argv[1], L"choisir") == 0) {
        // Les touches suivent le clic dans la file du fil de l'icône : le menu les lit.
        HWND fenetre = lire(argv[2]);
        PostMessageW(fenetre, message_rappel, MAKEWPARAM(10, 10),
                     MAKELPARAM(WM_CONTEXTMENU, id_icone));
        for (int i = std::wcstol(argv[3], nullptr, 10); i > 0; --i) {
            PostMessageW(fenetre, WM_KEYDOWN, VK_DOWN, 0);
        }
        return PostMessageW(fenetre, WM_KEYDOWN, VK_RETURN, 0) ? 0 : 1;
    }
    if (argc == 7 && std::wcscmp(argv[1], L"placer") == 0) {
        HWND fenetre = FindWindowW(argv[2], nullptr);
        auto n = [&](int i) { return static_cast<int>(std::wcstol(argv[i], nullptr, 10)); };
        return fenetre && SetWindowPos(fenetre, nullptr, n(3), n(4), n(5), n(6),
                                       SWP_NOZORDER | SWP_NOACTIVATE)
                   ? 0
                   : 1;
    }
    if (argc == 2 && std::wcscmp(argv[1], L"bulles") == 0) {
        // Les bulles montrées sont des infobulles : leur texte est celui de la bulle.
        HWND bulle = nullptr;
        while ((bulle = FindWindowExW(nullptr, bulle, L"tooltips_class32", nullptr))) {
            wchar_t texte[512] = L"";
            SendMessageTimeoutW(bulle, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(texte),
                                SMTO_ABORTIFHUNG, 2000, nullptr);
            char utf8[2048] = "";
            WideCharToMultiByte(CP_UTF8, 0, texte, -1, utf8, sizeof utf8, nullptr, nullptr);
            if (IsWindowVisible(bulle) && *utf8) {
                std::printf("%s\n", utf8);
            }
        }
        return 0;
    }
    std::fputs("usage : plateau_essai attendre | presente <fenêtre> | icones | choisir <fenêtre> "
               "<n> | dialogue <titre> <bouton> | bulles | placer <classe> <x> <y> <l> <h>\n",
               stderr);
    return 2;
}
