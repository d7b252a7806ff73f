// Essais de la coquille Windows contre les vrais objets Win32 (sous Wine, avec un
// affichage Xvfb) : zone de notification et son menu, dialogues des tâches, bulles,
// ouvreur, instance unique entre deux processus, géométrie des fenêtres.

#include "coquille/windows/fil_interface.hpp"
#include "coquille/windows/geometrie_windows.hpp"
#include "coquille/windows/instance_unique.hpp"
#include "coquille/windows/services_windows.hpp"

#include <chrono>
#include <commctrl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <thread>

using namespace coquille;
using namespace coquille::windows;
using namespace std::chrono_literals;

namespace {

const std::vector<EntreeMenu> menu_application = {
    {"ouvrir", "Ouvrir Ombrelis"},
    {"", ""},
    {"mises-a-jour", "Rechercher les mises à jour…"},
    {"changer-serveur", "Changer de serveur…"},
    {"", ""},
    {"quitter", "Quitter"},
};

std::filesystem::path dossier_temporaire(const char* nom) {
    wchar_t tampon[MAX_PATH];
    GetTempPathW(MAX_PATH, tampon);
    auto dossier = std::filesystem::path(tampon) /
                   (std::string(nom) + "-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::remove_all(dossier);
    std::filesystem::create_directories(dossier);
    return dossier;
}

// Fait tourner la boucle du fil d'interface jusqu'à ce que `fini` soit vrai (ou 10 s).
void tourner_jusqu_a(FilInterface& fil, const std::function<bool()>& fini) {
    const auto echeance = std::chrono::steady_clock::now() + 10s;
    while (!fini() && std::chrono::steady_clock::now() < echeance) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        fil.poster([] {});
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

// --- Menu et zone de notification ---------------------------------------------

TEST(MenuWindows, LibellesOrdreEtSeparateursExacts) {
    HMENU menu = construire_menu(menu_application);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(GetMenuItemCount(menu), 6);
    const wchar_t* attendus[] = {
        L"Ouvrir Ombrelis",          nullptr, L"Rechercher les mises à jour\u2026",
        L"Changer de serveur\u2026", nullptr, L"Quitter"};
    for (int i = 0; i < 6; ++i) {
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID;
        ASSERT_TRUE(GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info));
        if (!attendus[i]) {
            EXPECT_TRUE(info.fType & MFT_SEPARATOR) << i;
            continue;
        }
        wchar_t libelle[128] = {};
        GetMenuStringW(menu, static_cast<UINT>(i), libelle, 128, MF_BYPOSITION);
        EXPECT_STREQ(libelle, attendus[i]);
        EXPECT_EQ(info.wID, static_cast<UINT>(i + 1));
        EXPECT_FALSE(info.fState & (MFS_DISABLED | MFS_CHECKED));
    }
    DestroyMenu(menu);
}

class PlateauEssai : public ::testing::Test {
protected:
    BoucleMessages boucle;
    FilInterface fil = boucle.fil();
    std::vector<std::string> choix;
    PlateauWindows plateau{fil, [this](const std::string& id) { choix.push_back(id); }};

    void SetUp() override {
        ASSERT_TRUE(plateau.creer_plateau({"principale", "Ombrelis", menu_application}));
    }

    // Un clic sur l'icône, puis le clavier dans le menu ouvert : n fois « bas »,
    // puis Entrée (ou Échap). Le menu lit les touches dans la file de ce fil.
    void cliquer_et_choisir(bool droit, int bas, bool entree = true) {
        const UINT clic = plateau.version4()
                              ? (droit ? static_cast<UINT>(WM_CONTEXTMENU) : NIN_SELECT)
                              : (droit ? WM_RBUTTONUP : WM_LBUTTONUP);
        HWND h = plateau.fenetre();
        PostMessageW(h, PlateauWindows::message_rappel, MAKEWPARAM(10, 10), MAKELPARAM(clic, 1));
        for (int i = 0; i < bas; ++i) {
            PostMessageW(h, WM_KEYDOWN, VK_DOWN, 0);
        }
        PostMessageW(h, WM_KEYDOWN, entree ? VK_RETURN : VK_ESCAPE, 0);
        const std::size_t avant = choix.size();
        bool fin = false;
        fil.poster([&] { fin = true; });
        tourner_jusqu_a(fil, [&] { return fin && (!entree || choix.size() > avant); });
    }
};

TEST_F(PlateauEssai, ChaqueEntreeDuMenuArriveAuGestionnaire) {
    // Rang dans le menu, séparateurs sautés par le clavier.
    cliquer_et_choisir(true, 1);
    cliquer_et_choisir(false, 2);
    cliquer_et_choisir(true, 3);
    cliquer_et_choisir(false, 4);
    EXPECT_EQ(choix,
              (std::vector<std::string>{"ouvrir", "mises-a-jour", "changer-serveur", "quitter"}));
    cliquer_et_choisir(true, 2, false);
    EXPECT_EQ(choix.size(), 4u) << "Échap ne choisit rien";
}

TEST_F(PlateauEssai, LIconeRevientQuandLaBarreDesTachesRenait) {
    NOTIFYICONDATAW donnees{};
    donnees.cbSize = sizeof donnees;
    donnees.hWnd = plateau.fenetre();
    donnees.uID = 1;
    if (!Shell_NotifyIconW(NIM_DELETE, &donnees)) {
        GTEST_SKIP() << "pas de zone de notification dans cette session";
    }
    EXPECT_FALSE(plateau.bulle(L"Téléchargement terminé", L"x")) << "icône retirée";
    SendMessageW(plateau.fenetre(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(plateau.bulle(L"Téléchargement terminé",
                              L"Le fichier est dans votre dossier Téléchargements."));
}

TEST(NotificationsWindows, SansIconeLaBulleEstAbandonneeSansBruit) {
    BoucleMessages boucle;
    FilInterface fil = boucle.fil();
    PlateauWindows plateau(fil, nullptr);
    NotificationsWindows notifications(fil, plateau);
    notifications.notifier("Téléchargement interrompu", "Le fichier n'a pas pu être enregistré.");
    bool fin = false;
    fil.poster([&] { fin = true; });
    tourner_jusqu_a(fil, [&] { return fin; });
    EXPECT_TRUE(fin);
}

TEST(IconeWindows, PixelsRgbaDonnentUneIconeDeLaBonneTaille) {
    const std::string pixels(32 * 32 * 4, '\x7f');
    HICON icone = icone_rgba(pixels, 32);
    ASSERT_NE(icone, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icone, &info));
    BITMAP image{};
    GetObjectW(info.hbmColor, sizeof image, &image);
    EXPECT_EQ(image.bmWidth, 32);
    EXPECT_EQ(image.bmBitsPixel, 32);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icone);
    EXPECT_EQ(icone_rgba(pixels.substr(1), 32), nullptr);
}

// --- Dialogues -------------------------------------------------------------------

// Attend le dialogue de ce titre, puis presse le bouton (ou ferme la fenêtre).
void repondre(const wchar_t* titre, std::optional<int> bouton) {
    HWND dialogue = nullptr;
    const auto echeance = std::chrono::steady_clock::now() + 10s;
    while (!(dialogue = FindWindowW(nullptr, titre)) &&
           std::chrono::steady_clock::now() < echeance) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_NE(dialogue, nullptr) << "dialogue jamais affiché";
    if (bouton) {
        SendMessageW(dialogue, TDM_CLICK_BUTTON, static_cast<WPARAM>(*bouton), 0);
    } else {
        PostMessageW(dialogue, WM_CLOSE, 0, 0);
    }
}

TEST(DialoguesWindows, SeulLeBoutonDAcceptationVautAcceptation) {
    DialoguesWindows dialogues;
    const struct {
        std::optional<std::string> annuler;
        std::optional<int> bouton;
        bool attendu;
    } cas[] = {
        {"Annuler", bouton_accepter, true},
        {"Annuler", bouton_annuler, false},
        {"Annuler", std::nullopt, false}, // fermé autrement
        {std::nullopt, bouton_accepter, true},
    };
    for (const auto& c : cas) {
        Dialogue d;
        d.titre = "Changer de serveur";
        d.message = "Vous allez quitter ce serveur pour en indiquer un autre.";
        d.bouton_accepter = c.annuler ? "Changer d'adresse" : "OK";
        d.bouton_annuler = c.annuler;
        auto reponse = dialogues.montrer(d);
        repondre(L"Changer de serveur", c.bouton);
        ASSERT_EQ(reponse.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(reponse.get(), c.attendu);
    }
}

// --- Ouvreur ----------------------------------------------------------------------

TEST(OuvreurWindows, LAdresseEntiereVaAuProgrammeDuSchema) {
    // essai_wine.sh a inscrit ecrire_arguments.exe comme programme de « ombrelis-essai:».
    const char* temoin = std::getenv("OMBRELIS_TEMOIN_OUVREUR");
    ASSERT_NE(temoin, nullptr);
    std::filesystem::remove(temoin);
    OuvreurWindows ouvreur;
    const std::string adresse = "https://h\xc3\xb4te.exemple/a%20b?c=d&e=f#g";
    ouvreur.ouvrir(adresse);
    const auto echeance = std::chrono::steady_clock::now() + 15s;
    while (!std::filesystem::exists(temoin) && std::chrono::steady_clock::now() < echeance) {
        std::this_thread::sleep_for(50ms);
    }
    std::ifstream f(temoin);
    std::stringstream contenu;
    contenu << f.rdbuf();
    EXPECT_EQ(contenu.str(), adresse + "\n");
}

// --- Instance unique --------------------------------------------------------------

constexpr char identifiant_essai[] = "fr.velmor.ombrelis.essai";

TEST(InstanceUniqueWindows, MessageDuTubeAllerRetourEtRefus) {
    const DemarrageTransmis t{std::filesystem::path(L"C:\\dossier é"),
                              {"--un", "deux mots", "é", ""}};
    EXPECT_EQ(decoder_demarrage(coder_demarrage(t)), t);
    for (const char* mauvais : {"", "[]", "{\"dossier\":1,\"arguments\":[]}",
                                "{\"dossier\":\"a\",\"arguments\":[1]}", "{\"dossier\":\"a\"}"}) {
        EXPECT_FALSE(decoder_demarrage(mauvais)) << mauvais;
    }
    EXPECT_FALSE(decoder_demarrage(std::string(70000, ' ')));
}

// Lance ce même programme en mode « copie » : il revendique l'instance et finit.
PROCESS_INFORMATION lancer_copie(const char* mode, const std::filesystem::path& dossier,
                                 const std::wstring& arguments) {
    wchar_t module[MAX_PATH];
    GetModuleFileNameW(nullptr, module, MAX_PATH);
    std::wstring ligne = L"\"" + std::wstring(module) + L"\" " + arguments;
    SetEnvironmentVariableA("OMBRELIS_COPIE", mode);
    STARTUPINFOW demarrage{};
    demarrage.cb = sizeof demarrage;
    PROCESS_INFORMATION processus{};
    const BOOL lance = CreateProcessW(nullptr, ligne.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                      dossier.c_str(), &demarrage, &processus);
    SetEnvironmentVariableA("OMBRELIS_COPIE", nullptr);
    EXPECT_TRUE(lance);
    return processus;
}

DWORD attendre_fin(const PROCESS_INFORMATION& p) {
    EXPECT_EQ(WaitForSingleObject(p.hProcess, 20000), WAIT_OBJECT_0);
    DWORD code = 999;
    GetExitCodeProcess(p.hProcess, &code);
    CloseHandle(p.hProcess);
    CloseHandle(p.hThread);
    return code;
}

TEST(InstanceUniqueWindows, UneSecondeCopieTransmetEtFinitAvecZero) {
    std::mutex verrou;
    std::vector<DemarrageTransmis> recus;
    InstanceUnique premiere;
    ASSERT_EQ(premiere.revendiquer(identifiant_essai, {},
                                   [&](DemarrageTransmis t) {
                                       std::lock_guard g(verrou);
                                       recus.push_back(std::move(t));
                                   }),
              InstanceUnique::Issue::premiere);

    const auto dossier = dossier_temporaire("seconde");
    const auto copie = lancer_copie("seconde", dossier, L"--un \"deux mots\" \u00e9");
    EXPECT_EQ(attendre_fin(copie), 0u);
    const auto echeance = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < echeance) {
        std::lock_guard g(verrou);
        if (!recus.empty()) {
            break;
        }
    }
    std::lock_guard g(verrou);
    ASSERT_EQ(recus.size(), 1u);
    EXPECT_EQ(std::filesystem::equivalent(recus[0].dossier, dossier), true);
    EXPECT_EQ(recus[0].arguments, (std::vector<std::string>{"--un", "deux mots", "\xc3\xa9"}));
}

TEST(InstanceUniqueWindows, LesRestesDUnePremiereCopieTueeNeBloquentRien) {
    const auto dossier = dossier_temporaire("tuee");
    const auto pret = dossier / "pret";
    const auto copie = lancer_copie("premiere", dossier, L"");
    const auto echeance = std::chrono::steady_clock::now() + 20s;
    while (!std::filesystem::exists(pret) && std::chrono::steady_clock::now() < echeance) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(std::filesystem::exists(pret));
    TerminateProcess(copie.hProcess, 9);
    attendre_fin(copie);

    InstanceUnique nouvelle;
    const auto debut = std::chrono::steady_clock::now();
    EXPECT_EQ(nouvelle.revendiquer(identifiant_essai, {}, nullptr),
              InstanceUnique::Issue::premiere);
    EXPECT_LT(std::chrono::steady_clock::now() - debut, 2s) << "aucune attente du tube mort";
}

// Un client brut du tube de la première copie, qui n'écrit rien de lui-même.
HANDLE client_brut(const std::wstring& nom) {
    const auto echeance = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < echeance) {
        HANDLE h = CreateFileW(nom.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               0, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            return h;
        }
        if (GetLastError() == ERROR_PIPE_BUSY) {
            WaitNamedPipeW(nom.c_str(), 200);
        } else {
            Sleep(20);
        }
    }
    ADD_FAILURE() << "tube injoignable";
    return INVALID_HANDLE_VALUE;
}

// Vrai quand la première copie a coupé ce client (10 s au plus).
bool coupe(HANDLE client) {
    const auto echeance = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < echeance) {
        if (!PeekNamedPipe(client, nullptr, 0, nullptr, nullptr, nullptr)) {
            return true;
        }
        Sleep(50);
    }
    return false;
}

struct Recus {
    std::mutex verrou;
    std::vector<DemarrageTransmis> liste;
    // La première copie, dont chaque remise reçue s'ajoute à la liste.
    InstanceUnique::Issue revendiquer(InstanceUnique& premiere) {
        return premiere.revendiquer(identifiant_essai, {}, [this](DemarrageTransmis t) {
            std::lock_guard g(verrou);
            liste.push_back(std::move(t));
        });
    }
    std::size_t attendre(std::size_t n) {
        const auto echeance = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < echeance) {
            {
                std::lock_guard g(verrou);
                if (liste.size() >= n) {
                    break;
                }
            }
            Sleep(20);
        }
        std::lock_guard g(verrou);
        return liste.size();
    }
};

TEST(InstanceUniqueWindows, DesClientsMuetsNeRetiennentNiLaPremiereNiUneVraieSeconde) {
    Recus recus;
    InstanceUnique premiere;
    ASSERT_EQ(recus.revendiquer(premiere), InstanceUnique::Issue::premiere);

    // Plus de clients muets que la première copie n'en sert à la fois.
    const auto debut = std::chrono::steady_clock::now();
    std::vector<HANDLE> muets;
    for (std::size_t i = 0; i < coquille::pairs_max_remise + 2; ++i) {
        muets.push_back(client_brut(premiere.nom_tube()));
    }
    const auto dossier = dossier_temporaire("pendant-les-muets");
    const auto copie = lancer_copie("seconde", dossier, L"--pendant");
    EXPECT_EQ(attendre_fin(copie), 0u);
    EXPECT_EQ(recus.attendre(1), 1u);

    // Chaque client muet perd sa connexion à l'échéance, pas plus tard.
    for (HANDLE h : muets) {
        EXPECT_TRUE(coupe(h));
        CloseHandle(h);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - debut, coquille::delai_remise + 8s);
    EXPECT_EQ(recus.attendre(1), 1u);
}

TEST(InstanceUniqueWindows, DesArgumentsDemesuresSontAccusesEtLaCopieFinitAvecZero) {
    Recus recus;
    InstanceUnique premiere;
    ASSERT_EQ(recus.revendiquer(premiere), InstanceUnique::Issue::premiere);
    // 25 000 « € » : 75 000 octets en UTF-8, au-delà de la limite d'un message.
    const auto dossier = dossier_temporaire("demesuree");
    const auto copie = lancer_copie("seconde", dossier, std::wstring(25000, L'\u20ac'));
    EXPECT_EQ(attendre_fin(copie), 0u);
    ASSERT_EQ(recus.attendre(1), 1u);
    EXPECT_EQ(recus.liste[0], DemarrageTransmis{}) << "trop long pour être lu, mais accusé";
}

// --- Géométrie et mémoire des fenêtres ---------------------------------------------

HWND nouvelle_fenetre() {
    static const bool enregistree = [] {
        WNDCLASSEXW classe{};
        classe.cbSize = sizeof classe;
        classe.lpfnWndProc = DefWindowProcW;
        classe.hInstance = GetModuleHandleW(nullptr);
        classe.lpszClassName = L"OmbrelisEssaiFenetre";
        return RegisterClassExW(&classe) != 0;
    }();
    EXPECT_TRUE(enregistree);
    return CreateWindowExW(0, L"OmbrelisEssaiFenetre", L"Ombrelis", WS_OVERLAPPEDWINDOW, 50, 50,
                           400, 300, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

RECT place_normale(HWND h) {
    WINDOWPLACEMENT p{};
    p.length = sizeof p;
    GetWindowPlacement(h, &p);
    return p.rcNormalPosition;
}

TEST(GeometrieWindows, PlaceEtTailleRetenuesDUneExecutionALAutre) {
    const auto fichier = dossier_temporaire("geometrie") / ".window-state.json";
    {
        MemoireFenetres memoire(fichier);
        HWND h = nouvelle_fenetre();
        GeometrieWindows g(h);
        memoire.fenetre_creee("principale", g); // rien de retenu : montrée telle quelle
        EXPECT_TRUE(IsWindowVisible(h));
        g.placer(130, 140);
        g.redimensionner(700, 500);
        memoire.fenetre_deplacee("principale", g);
        memoire.sortie({{"principale", &g}});
        DestroyWindow(h);
    }
    MemoireFenetres memoire(fichier);
    const auto e = memoire.entrees().at("principale");
    EXPECT_EQ(std::pair(e.x, e.y), std::pair(130, 140));
    EXPECT_EQ(std::pair(e.width, e.height), std::pair(700u, 500u));
    EXPECT_EQ(std::pair(e.prev_x, e.prev_y), std::pair(50, 50));
    HWND h = nouvelle_fenetre();
    GeometrieWindows g(h);
    memoire.fenetre_creee("principale", g);
    EXPECT_EQ(g.position(), std::pair(130, 140));
    EXPECT_EQ(g.taille(), std::pair(700u, 500u));
    EXPECT_TRUE(g.visible());
    DestroyWindow(h);
}

TEST(GeometrieWindows, UnRectangleHorsDesEcransNEstPasApplique) {
    HWND h = nouvelle_fenetre();
    GeometrieWindows g(h);
    g.placer(-30000, -30000);
    EXPECT_EQ(g.position(), std::pair(50, 50));
    DestroyWindow(h);
}

TEST(GeometrieWindows, AgrandieAvecLaPlaceDAvantSonDernierDeplacement) {
    const auto fichier = dossier_temporaire("agrandie") / ".window-state.json";
    std::ofstream(fichier) << R"({"principale": {"width": 640, "height": 480, "x": -8, "y": -8,
        "prev_x": 110, "prev_y": 120, "maximized": true, "visible": true, "decorated": true,
        "fullscreen": false}})";
    MemoireFenetres memoire(fichier);
    HWND h = nouvelle_fenetre();
    GeometrieWindows g(h);
    memoire.fenetre_creee("principale", g);
    EXPECT_TRUE(IsZoomed(h));
    const RECT normale = place_normale(h);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(MonitorFromWindow(h, MONITOR_DEFAULTTONEAREST), &info);
    EXPECT_EQ(normale.left + info.rcWork.left - info.rcMonitor.left, 110);
    EXPECT_EQ(normale.top + info.rcWork.top - info.rcMonitor.top, 120);
    ShowWindow(h, SW_RESTORE);
    EXPECT_EQ(g.taille(), std::pair(640u, 480u));
    DestroyWindow(h);
}

TEST(GeometrieWindows, PleinEcranEtCadre) {
    HWND h = nouvelle_fenetre();
    GeometrieWindows g(h);
    g.decorer(false);
    EXPECT_FALSE(g.decoree());
    g.mettre_plein_ecran(true);
    EXPECT_TRUE(g.plein_ecran());
    g.decorer(true); // retenu pour la sortie du plein écran
    g.mettre_plein_ecran(false);
    EXPECT_FALSE(g.plein_ecran());
    EXPECT_TRUE(g.decoree());
    DestroyWindow(h);
}

TEST(GeometrieWindows, TaillesLogiquesAuDpiDeLaFenetre) {
    HWND h = nouvelle_fenetre();
    const UINT dpi = GetDpiForWindow(h) ? GetDpiForWindow(h) : 96;
    EXPECT_EQ(physiques(h, 1280), MulDiv(1280, static_cast<int>(dpi), 96));
    const SIZE s = exterieur(h, 900, 600);
    EXPECT_GT(s.cx, 900);
    EXPECT_GT(s.cy, 600);
    DestroyWindow(h);
}

// --- L'exécutable ---------------------------------------------------------------------

TEST(ExecutableWindows, BlocDeVersionIconesManifesteEtSousSysteme) {
    const std::wstring chemin = large(OMBRELIS_PLANIVO);
    DWORD poignee = 0;
    const DWORD taille = GetFileVersionInfoSizeW(chemin.c_str(), &poignee);
    ASSERT_GT(taille, 0u);
    std::vector<BYTE> bloc(taille);
    ASSERT_TRUE(GetFileVersionInfoW(chemin.c_str(), 0, taille, bloc.data()));
    void* valeur = nullptr;
    UINT longueur = 0;
    ASSERT_TRUE(VerQueryValueW(bloc.data(), L"\\", &valeur, &longueur));
    const auto* fixe = static_cast<const VS_FIXEDFILEINFO*>(valeur);
    EXPECT_EQ(fixe->dwFileVersionMS, 0x00010000u); // 1.0
    EXPECT_EQ(fixe->dwFileVersionLS, 0x00050000u); // 5.0
    EXPECT_EQ(fixe->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixe->dwProductVersionLS, 0x00050000u);
    ASSERT_TRUE(VerQueryValueW(bloc.data(), L"\\VarFileInfo\\Translation", &valeur, &longueur));
    ASSERT_EQ(longueur, 4u);
    EXPECT_EQ(static_cast<const WORD*>(valeur)[0], 0x0000); // langue neutre
    EXPECT_EQ(static_cast<const WORD*>(valeur)[1], 1200);   // Unicode
    const std::pair<const wchar_t*, const wchar_t*> champs[] = {
        {L"CompanyName", L"Velmor"},   {L"FileDescription", L"Ombrelis"},
        {L"FileVersion", L"1.0.5"},    {L"ProductName", L"Ombrelis"},
        {L"ProductVersion", L"1.0.5"},
    };
    for (const auto& [nom, attendu] : champs) {
        const std::wstring cle = std::wstring(L"\\StringFileInfo\\000004b0\\") + nom;
        ASSERT_TRUE(VerQueryValueW(bloc.data(), cle.c_str(), &valeur, &longueur)) << etroit(nom);
        EXPECT_STREQ(static_cast<const wchar_t*>(valeur), attendu);
    }

    HMODULE module = LoadLibraryExW(chemin.c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr);
    HRSRC groupe = FindResourceW(module, MAKEINTRESOURCEW(ressource_icone), MAKEINTRESOURCEW(14));
    ASSERT_NE(groupe, nullptr) << "groupe d'icônes 1";
    const auto* octets = static_cast<const BYTE*>(LockResource(LoadResource(module, groupe)));
    const WORD nombre = *reinterpret_cast<const WORD*>(octets + 4);
    ASSERT_EQ(nombre, 6);
    std::vector<int> cotes;
    for (WORD i = 0; i < nombre; ++i) {
        const BYTE* entree = octets + 6 + 14 * i;
        cotes.push_back(entree[0] == 0 ? 256 : entree[0]);
        EXPECT_EQ(*reinterpret_cast<const WORD*>(entree + 6), 32) << "image 32 bits";
    }
    EXPECT_EQ(cotes, (std::vector<int>{16, 24, 32, 48, 64, 256}));

    HRSRC manifeste = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(manifeste, nullptr) << "manifeste";
    const std::string texte(static_cast<const char*>(LockResource(LoadResource(module, manifeste))),
                            SizeofResource(module, manifeste));
    for (const char* attendu : {"name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
                                "PerMonitorV2, PerMonitor", "<activeCodePage", ">UTF-8<",
                                "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", "asInvoker"}) {
        EXPECT_NE(texte.find(attendu), std::string::npos) << attendu;
    }
    FreeLibrary(module);

    // Programme graphique : sous-système Windows GUI dans l'en-tête PE.
    std::ifstream f(std::filesystem::path(chemin), std::ios::binary);
    std::string debut(4096, '\0');
    f.read(debut.data(), static_cast<std::streamsize>(debut.size()));
    const auto pe = *reinterpret_cast<const std::uint32_t*>(debut.data() + 0x3c);
    const auto sous_systeme = *reinterpret_cast<const WORD*>(debut.data() + pe + 24 + 68);
    EXPECT_EQ(sous_systeme, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

} // namespace

int main(int argc, char** argv) {
    // Mode « copie » des essais d'instance unique : ce programme relancé par lui-même.
    if (const char* mode = std::getenv("OMBRELIS_COPIE")) {
        wchar_t dossier[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, dossier);
        DemarrageTransmis transmis{dossier, {}};
        int n = 0;
        wchar_t** liste = CommandLineToArgvW(GetCommandLineW(), &n);
        for (int i = 1; i < n; ++i) {
            transmis.arguments.push_back(etroit(liste[i]));
        }
        InstanceUnique instance;
        const auto issue = instance.revendiquer(identifiant_essai, transmis, nullptr);
        if (std::string_view(mode) == "premiere") {
            std::ofstream(std::filesystem::path(dossier) / "pret") << "1";
            Sleep(INFINITE);
        }
        return issue == InstanceUnique::Issue::seconde ? 0 : 3;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
