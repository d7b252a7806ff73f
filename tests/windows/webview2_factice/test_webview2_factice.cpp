// Le moteur de remplacement lui-même : les règles qu'il doit signaler le sont, et ce
// qu'il promet (fins plus tard, depuis la boucle) tient. Un remplaçant qui laisserait
// passer une faute rendrait muets les essais de planivo.exe.

#include "coquille/windows/com.hpp"

#include <WebView2.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace coquille::windows;
using namespace std::chrono_literals;

namespace {

using CreerEnvironnement =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// Chaque essai charge sa propre copie de la DLL : un état du remplaçant à lui, et son
// bilan écrit quand il la décharge.
class Factice : public ::testing::Test {
protected:
    // A directory of this test's own: it receives the copied DLL, the journal and the command
    // files. The name joins process id and test name, so two tests or two runs in parallel do not
    // share one.
    std::filesystem::path dossier;
    HMODULE module = nullptr;
    HWND fenetre = nullptr;
    Com<ICoreWebView2Environment> environnement;
    Com<ICoreWebView2Controller> controleur;
    Com<ICoreWebView2> vue;

    // Prepares what the DLL checks for when an environment is created: the control directory in
    // the environment, a single-threaded apartment on this thread, and a real window. The DLL
    // reads the variable at that call, so it must be set before ouvrir_vue.
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        dossier = std::filesystem::path(temp) /
                  ("webview2-factice-" + std::to_string(GetCurrentProcessId()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A process id can be reused, so leftovers of an earlier run go first; an old journal
        // would add its lines to this one.
        std::filesystem::remove_all(dossier);
        std::filesystem::create_directories(dossier);
        SetEnvironmentVariableW(L"OMBRELIS_WEBVIEW2_FACTICE", dossier.c_str());
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        // A file at another path loads as another module with its own static data, which is what
        // gives the test fresh counters and a fresh journal handle.
        std::filesystem::copy_file(std::filesystem::path(large(OMBRELIS_FACTICE)),
                                   dossier / "WebView2Loader.dll");
        module = LoadLibraryW((dossier / "WebView2Loader.dll").c_str());
        ASSERT_NE(module, nullptr);
        // Never shown, but it must be a live window: CreateCoreWebView2Controller refuses a parent
        // that fails IsWindow.
        fenetre = CreateWindowExW(0, L"STATIC", L"essai", WS_OVERLAPPEDWINDOW, 0, 0, 200, 200,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(fenetre, nullptr);
    }

    void TearDown() override {
        // Unloading comes first, because the DLL's final pass still releases objects and destroys
        // its own window, which wants this thread and its COM apartment intact.
        decharger();
        DestroyWindow(fenetre);
        CoUninitialize();
    }

    // Tout lâché, la DLL déchargée : son bilan (« fin ») est au journal.
    void decharger() {
        // The three pointers go before FreeLibrary. Their method tables live inside the DLL, so a
        // Release after the unload would jump into unmapped code, and the final report would list
        // them as still held.
        vue = nullptr;
        controleur = nullptr;
        environnement = nullptr;
        if (module) {
            // Setting module to null makes a second call harmless: tests call decharger
            // themselves, and TearDown calls it again.
            FreeLibrary(std::exchange(module, nullptr));
        }
    }

    std::vector<nlohmann::json> journal() const {
        std::vector<nlohmann::json> faits;
        std::ifstream f(dossier / "journal.jsonl");
        for (std::string ligne; std::getline(f, ligne);) {
            faits.push_back(nlohmann::json::parse(ligne));
        }
        return faits;
    }

    // The broken rules in the order they were logged, repeats included, so a test compares the
    // exact sequence and not just presence.
    std::vector<std::string> violations() const {
        std::vector<std::string> regles;
        for (const auto& fait : journal()) {
            if (fait["quoi"] == "violation") {
                regles.push_back(fait["regle"]);
            }
        }
        return regles;
    }

    // La boucle de ce fil, jusqu'à `fini` (10 s au plus).
    static void tourner(const std::function<bool()>& fini) {
        const auto echeance = std::chrono::steady_clock::now() + 10s;
        while (!fini() && std::chrono::steady_clock::now() < echeance) {
            MSG message;
            // The queue is drained before fini is asked again, so a condition set inside a handler
            // is seen once the whole task that ran the handler has returned.
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                DispatchMessageW(&message);
            }
            // With no handle to wait on, this sleeps until a message arrives or 10 ms pass, which
            // avoids a busy loop while the DLL's timer is pending.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
    }

    // Creates environment, controller and view in turn, pumping the loop after each request since
    // the completions come from it. It also checks that neither completion ran inside the call
    // that asked for it.
    void ouvrir_vue() {
        auto creer = reinterpret_cast<CreerEnvironnement>(reinterpret_cast<void*>(
            GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
        ASSERT_NE(creer, nullptr);
        bool appele_pendant = false;
        bool dans_l_appel = true;
        auto fin =
            rappel<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                   IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                   ICoreWebView2Environment*>([&](HRESULT, ICoreWebView2Environment* e) -> HRESULT {
                appele_pendant = dans_l_appel;
                // The DLL drops its own reference as soon as this handler returns, so the pointer
                // must be kept here or the environment dies at once.
                environnement = Com<ICoreWebView2Environment>::garder(e);
                return S_OK;
            });
        ASSERT_EQ(creer(nullptr, nullptr, nullptr, fin.get()), S_OK);
        dans_l_appel = false;
        tourner([&] { return static_cast<bool>(environnement); });
        ASSERT_TRUE(environnement);
        EXPECT_FALSE(appele_pendant) << "fin appelée pendant l'appel";
        auto fin_vue =
            rappel<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                   IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                   ICoreWebView2Controller*>([&](HRESULT, ICoreWebView2Controller* c) -> HRESULT {
                controleur = Com<ICoreWebView2Controller>::garder(c);
                return S_OK;
            });
        ASSERT_EQ(environnement->CreateCoreWebView2Controller(fenetre, fin_vue.get()), S_OK);
        EXPECT_FALSE(controleur) << "contrôleur rendu pendant l'appel";
        tourner([&] { return static_cast<bool>(controleur); });
        ASSERT_TRUE(controleur);
        controleur->get_CoreWebView2(vue.sortie());
        ASSERT_TRUE(vue);
    }

    // Hands the DLL one command. The commandes directory is created when the DLL opens its
    // journal, so ouvrir_vue must have run. The text is written under .tmp and then renamed: the
    // reader picks up .json names only and so cannot meet a half-written file.
    void commande(const nlohmann::json& c) {
        static int n = 0;
        const auto chemin = dossier / "commandes" / (std::to_string(++n) + ".json");
        std::ofstream(chemin.string() + ".tmp") << c.dump();
        std::filesystem::rename(chemin.string() + ".tmp", chemin);
    }
};

TEST_F(Factice, SansFauteRienNEstSignale) {
    ouvrir_vue();
    controleur->Close();
    // The final line is written during the unload, so the journal is read after it.
    decharger();
    ASSERT_FALSE(journal().empty());
    EXPECT_EQ(journal().back()["quoi"], "fin");
    EXPECT_TRUE(violations().empty());
}

TEST_F(Factice, UnObjetEncoreTenuALaFinEstSignale) {
    ouvrir_vue();
    // The extra reference keeps the controller, which holds its view, which holds the environment.
    // Three objects survive, yet the report groups them into a single violation.
    controleur->AddRef(); // jamais rendue : la DLL part avant
    decharger();
    EXPECT_EQ(violations(), std::vector<std::string>{"objets_tenus_a_la_fin"});
}

TEST_F(Factice, UnAppelDUnAutreFilEstSignale) {
    ouvrir_vue();
    std::thread([&] {
        LPWSTR source = nullptr;
        // Refused before anything is written to source, which stays null; freeing null is allowed.
        // The lambda captures by reference, so no AddRef happens on this thread and exactly one
        // violation is logged.
        vue->get_Source(&source);
        CoTaskMemFree(source);
    }).join();
    controleur->Close();
    EXPECT_EQ(violations(), std::vector<std::string>{"fil"});
}

TEST_F(Factice, UnAppelApresCloseEstSignale) {
    ouvrir_vue();
    controleur->Close();
    // Close marks both the controller and its view, so one call through each gives two violations.
    EXPECT_FALSE(SUCCEEDED(controleur->put_IsVisible(TRUE)));
    EXPECT_FALSE(SUCCEEDED(vue->Navigate(L"https://a.exemple/")));
    EXPECT_EQ(violations(), (std::vector<std::string>{"apres_close", "apres_close"}));
}

TEST_F(Factice, UnReportJamaisAcheveEstSignale) {
    ouvrir_vue();
    bool vu = false;
    EventRegistrationToken jeton{};
    // The temporary callback ends with this statement; the reference taken by the DLL on
    // registration is what keeps the handler alive afterwards.
    vue->add_NewWindowRequested(
        rappel<ICoreWebView2NewWindowRequestedEventHandler,
               IID_ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
               ICoreWebView2NewWindowRequestedEventArgs*>(
            [&](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
                Com<ICoreWebView2Deferral> report;
                args->GetDeferral(report.sortie()); // lâché sans Complete
                vu = true;
                return S_OK;
            })
            .get(),
        &jeton);
    commande({{"quoi", "nouvelle_fenetre"}, {"vue", 1}, {"url", "https://a.exemple/"}});
    // The handler and the check on its deferral run in the same dispatched task, so the violation
    // is already logged when this returns.
    tourner([&] { return vu; });
    ASSERT_TRUE(vu);
    vue->remove_NewWindowRequested(jeton);
    controleur->Close();
    EXPECT_EQ(violations(), std::vector<std::string>{"report_jamais_acheve"});
}

TEST_F(Factice, UnGestionnaireQuiTientSonCadreLeGardeEnVie) {
    ouvrir_vue();
    Com<ICoreWebView2Frame> garde;
    Com<ICoreWebView2_4> vue4 = vue.demander<ICoreWebView2_4>(IID_ICoreWebView2_4);
    ASSERT_TRUE(vue4);
    EventRegistrationToken jeton{};
    vue4->add_FrameCreated(
        rappel<ICoreWebView2FrameCreatedEventHandler, IID_ICoreWebView2FrameCreatedEventHandler,
               ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs*>(
            [&](ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs* args) -> HRESULT {
                args->get_Frame(garde.sortie());
                return S_OK;
            })
            .get(),
        &jeton);
    commande({{"quoi", "cadre"}, {"vue", 1}});
    tourner([&] { return static_cast<bool>(garde); });
    ASSERT_TRUE(garde);
    // Le cadre tenu par son propre gestionnaire : le cycle que la coquille doit éviter.
    auto cadre2 = garde.demander<ICoreWebView2Frame2>(IID_ICoreWebView2Frame2);
    EventRegistrationToken j{};
    // The lambda captures cadre2 by value, and the frame keeps the handler: each now holds the
    // other. Dropping garde and cadre2 below leaves that last reference in place, and Close
    // releases the view's handlers, not those of its frames.
    cadre2->add_WebMessageReceived(
        rappel<ICoreWebView2FrameWebMessageReceivedEventHandler,
               IID_ICoreWebView2FrameWebMessageReceivedEventHandler, ICoreWebView2Frame*,
               ICoreWebView2WebMessageReceivedEventArgs*>(
            [cadre2](ICoreWebView2Frame*, ICoreWebView2WebMessageReceivedEventArgs*) -> HRESULT {
                return S_OK;
            })
            .get(),
        &j);
    garde = nullptr;
    cadre2 = nullptr;
    controleur->Close();
    vue4 = nullptr;
    decharger();
    EXPECT_EQ(violations(), std::vector<std::string>{"objets_tenus_a_la_fin"});
}

} // namespace
