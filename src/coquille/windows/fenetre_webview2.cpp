/*
 * Puts one application window on screen with a WebView2 view inside it, and supplies the loader
 * and environment options the engine starts from. demarrer creates the Win32 window at once, then
 * the view is born in steps: environment, controller, vue_prete, each step arriving in a callback
 * that may find the window already closed. Until the view exists, a_charger_ holds the address to
 * show. Engine events and page messages go to the handlers of description_ or to the bridge, and
 * replies come back through the interface thread. Window, view and frames belong to that thread,
 * so the public operations go through hote_.fil(). liberer_vue undoes the view, whether the window
 * closes, the object dies or the program exits.
 */
#include "coquille/windows/fenetre_webview2.hpp"

#include "coquille/logique_webview2.hpp"
#include "coquille/origine_locale.hpp"
#include "coquille/windows/scripts_webview2.hpp"

#include <filesystem>
#include <memory>
#include <shlwapi.h>

namespace coquille::windows {

namespace {

// Registration and creation must use the same name: it is what ties a new window to the procedure
// below.
constexpr wchar_t classe_fenetre[] = L"OmbrelisFenetre";

// --- Options de l'environnement -------------------------------------------------

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

class SchemaLocal final : public ObjetCom<ICoreWebView2CustomSchemeRegistration,
                                          IID_ICoreWebView2CustomSchemeRegistration> {
public:
    // Texts returned through an out parameter follow the COM rule: allocated with CoTaskMemAlloc
    // by copie_com, freed by the caller. A null copy means memory ran out and becomes
    // E_OUTOFMEMORY.
    HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* nom) override {
        *nom = copie_com(large(schema_local));
        return *nom ? S_OK : E_OUTOFMEMORY;
    }
    // Un schéma sûr (contexte sécurisé) : la page locale y vit comme en HTTPS.
    HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* sur) override {
        *sur = TRUE;
        return S_OK;
    }
    // In this class and in the options class, the put_ and Set methods accept a value and drop it,
    // answering S_OK. The getters always give the fixed settings written here.
    HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL) override { return S_OK; }
    // Aucune autre origine ne peut demander nos pages.
    HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* nombre, LPWSTR** origines) override {
        *nombre = 0;
        *origines = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32, LPCWSTR*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* autorite) override {
        *autorite = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL) override { return S_OK; }
};

// L'objet d'options que WRL fournirait (WebView2EnvironmentOptions.h en dépend).
class OptionsEnvironnement final : public ICoreWebView2EnvironmentOptions,
                                   public ICoreWebView2EnvironmentOptions4 {
public:
    // sortie()[0] is the same as *sortie(). The new object is born with a count of 1 and schema_
    // takes over that reference without adding one, so releasing schema_ is enough to destroy it.
    OptionsEnvironnement() { schema_.sortie()[0] = new SchemaLocal(); }
    virtual ~OptionsEnvironnement() = default;

    // ObjetCom serves a single interface and this object has two, each with its own IUnknown base,
    // hence a hand-written version. Each cast picks the base whose method table the caller
    // expects. IUnknown must give the same pointer on every request, because COM compares those
    // pointers to recognise an object.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** objet) override {
        if (!objet) {
            return E_POINTER;
        }
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions)) {
            *objet = static_cast<ICoreWebView2EnvironmentOptions*>(this);
        } else if (IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions4)) {
            *objet = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
        } else {
            *objet = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    // Example of a life: 1 at creation, 2 when the engine takes its reference, 1 when our Com lets
    // go, 0 when the engine is done, and then the object deletes itself. The result is held in a
    // local because no member may be read after the delete.
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG reste = --references_;
        if (reste == 0) {
            delete this;
        }
        return reste;
    }

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* valeur) override {
        *valeur = copie_com(L"");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return S_OK; }
    // Les textes du moteur (impression, validation des formulaires) en français, quelle
    // que soit la langue de la session.
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* valeur) override {
        *valeur = copie_com(L"fr-FR");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* valeur) override {
        // La version du moteur que le SDK restauré vise (lue dans ses en-têtes à la
        // construction).
        *valeur = copie_com(OMBRELIS_WEBVIEW2_CIBLE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* valeur) override {
        *valeur = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
        UINT32* nombre, ICoreWebView2CustomSchemeRegistration*** schemas) override {
        // The caller becomes owner of both the array and the pointer in it: it frees the first and
        // releases the second. The array therefore comes from CoTaskMemAlloc, with room for one
        // pointer.
        auto** tableau = static_cast<ICoreWebView2CustomSchemeRegistration**>(
            CoTaskMemAlloc(sizeof(ICoreWebView2CustomSchemeRegistration*)));
        if (!tableau) {
            return E_OUTOFMEMORY;
        }
        tableau[0] = schema_.get();
        // This reference is for the caller. Without it, the caller's Release would use up the one
        // schema_ holds, and the scheme would be destroyed while schema_ still points to it.
        tableau[0]->AddRef();
        *nombre = 1;
        *schemas = tableau;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    SetCustomSchemeRegistrations(UINT32, ICoreWebView2CustomSchemeRegistration**) override {
        return S_OK;
    }

private:
    std::atomic<ULONG> references_{1};
    Com<ICoreWebView2CustomSchemeRegistration> schema_;
};

#pragma GCC diagnostic pop

// Finds the folder of the running program, whatever the length of its path, by growing the buffer
// until the whole name fits. An empty path means the system gave no name.
std::filesystem::path dossier_executable() {
    std::wstring chemin(MAX_PATH, L'\0');
    while (true) {
        const DWORD n =
            GetModuleFileNameW(nullptr, chemin.data(), static_cast<DWORD>(chemin.size()));
        if (n == 0) {
            return {};
        }
        // A name that fits gives its length without the final zero, so strictly less than the
        // buffer; a truncated one gives the buffer size itself. With a 300-character path, the
        // first call gets 260 out of 260 and the buffer doubles to 520; the second returns 300,
        // and the text is cut to 300 before its folder is taken.
        if (n < chemin.size()) {
            chemin.resize(n);
            return std::filesystem::path(chemin).parent_path();
        }
        chemin.resize(chemin.size() * 2);
    }
}

} // namespace

// Checks in turn that the loader is there, that it has both functions and that an engine is
// installed. Each failure returns the same advice followed by its own cause, so creer_coquille can
// give up before any window exists.
std::expected<ChargeurWebView2, std::string> charger_webview2() {
    constexpr std::string_view besoin =
        "Ombrelis a besoin du moteur Microsoft Edge WebView2 ; installez le « Runtime "
        "Microsoft Edge WebView2 » puis relancez Ombrelis";
    // Le chargeur vient du dossier de l'exécutable, jamais du chemin de recherche.
    const auto dll = dossier_executable() / L"WebView2Loader.dll";
    // With a full path, this flag makes Windows look for the DLL's own dependencies in the DLL's
    // folder. The module is not released here: chargeur keeps the address of one of its functions,
    // which would point to nothing once the DLL was unloaded.
    HMODULE module = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        return std::unexpected(std::string(besoin) + " (WebView2Loader.dll introuvable à côté de "
                                                     "planivo.exe)");
    }
    using Version = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
    ChargeurWebView2 chargeur;
    // GetProcAddress returns a generic function type. Going through void* avoids GCC's warning
    // about casts between unlike function types. A missing function gives null, tested below.
    chargeur.creer_environnement =
        reinterpret_cast<ChargeurWebView2::Creer>(reinterpret_cast<void*>(
            GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
    auto version = reinterpret_cast<Version>(reinterpret_cast<void*>(
        GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
    if (!chargeur.creer_environnement || !version) {
        return std::unexpected(std::string(besoin) + " (WebView2Loader.dll incomplet)");
    }
    LPWSTR texte = nullptr;
    // A null folder asks for the engine installed on the machine rather than one shipped with the
    // program. texte starts at null so that, if nothing is written, texte_com gives an empty text.
    const HRESULT trouve = version(nullptr, &texte);
    chargeur.version_moteur = texte_com(texte);
    // Both tests count: a call that succeeds without giving a version is also treated as an absent
    // engine, and the message then shows 0x00000000.
    if (FAILED(trouve) || chargeur.version_moteur.empty()) {
        return std::unexpected(std::string(besoin) + " (moteur absent, " + texte_hresult(trouve) +
                               ")");
    }
    return chargeur;
}

// The object's first reference passes to the Com, with no AddRef. The engine receives the first
// interface and reaches the custom schemes by asking for ICoreWebView2EnvironmentOptions4 through
// QueryInterface.
Com<ICoreWebView2EnvironmentOptions> options_environnement() {
    Com<ICoreWebView2EnvironmentOptions> options;
    *options.sortie() = new OptionsEnvironnement();
    return options;
}

// --- La fenêtre --------------------------------------------------------------------

FenetreWebView2::FenetreWebView2(HoteWebView2& hote, DescriptionFenetre description)
    : hote_(hote), description_(std::move(description)) {}

// The view goes first, while its parent window still exists. The object is then detached from the
// window, so the messages DestroyWindow sends go to DefWindowProcW and not to an object being
// destroyed. On this path WM_DESTROY does not reach message(), so the host gets no
// fenetre_detruite call. After an ordinary close fenetre_ is already null and nothing is left to
// do.
FenetreWebView2::~FenetreWebView2() {
    liberer_vue();
    if (fenetre_) {
        SetWindowLongPtrW(fenetre_, GWLP_USERDATA, 0);
        DestroyWindow(fenetre_);
    }
}

// The object must already be held by a shared_ptr: otherwise weak_from_this gives an empty
// pointer, the environment callback finds nobody and the view is never created. A success means
// the window exists, not that the page is there: the view usually arrives later.
std::expected<void, std::string> FenetreWebView2::demarrer() {
    // A window class is registered once per process, and the static keeps the result. If the first
    // attempt fails, later windows get the same error without another try.
    static const bool enregistree = [] {
        WNDCLASSEXW classe{};
        classe.cbSize = sizeof classe;
        classe.lpfnWndProc = &FenetreWebView2::procedure;
        classe.hInstance = GetModuleHandleW(nullptr);
        classe.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)) /* IDC_ARROW */;
        classe.hIcon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1),
                                                     IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
        classe.lpszClassName = classe_fenetre;
        return RegisterClassExW(&classe) != 0;
    }();
    if (!enregistree) {
        return std::unexpected("classe de fenêtre impossible à enregistrer");
    }
    // The size is zero here because the DPI is known only once the window is on a screen; the real
    // size is set below. The last argument, this, comes back in WM_NCCREATE, where procedure
    // attaches it to the window.
    fenetre_ = CreateWindowExW(0, classe_fenetre, large(description_.titre).c_str(),
                               WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, nullptr,
                               nullptr, GetModuleHandleW(nullptr), this);
    if (!fenetre_) {
        return std::unexpected("création de la fenêtre impossible (erreur " +
                               std::to_string(GetLastError()) + ")");
    }
    geometrie_ = GeometrieWindows(fenetre_);
    // Taille de départ en pixels logiques, au DPI de l'écran de la fenêtre.
    const SIZE taille = exterieur(fenetre_, physiques(fenetre_, description_.largeur),
                                  physiques(fenetre_, description_.hauteur));
    // SWP_NOMOVE makes the two zeros of the position ignored: the window keeps the place Windows
    // chose for it.
    SetWindowPos(fenetre_, nullptr, 0, 0, taille.cx, taille.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (auto* memoire = hote_.memoire()) {
        memoire->fenetre_creee(description_.label, geometrie_);
    } else {
        geometrie_.montrer_et_focaliser();
    }
    // Taken once the size and placement above are done, this is the position later WM_MOVE
    // messages are compared with.
    derniere_position_ = geometrie_.position();
    a_charger_ = description_.url;
    std::weak_ptr<FenetreWebView2> faible = weak_from_this();
    // The host calls this function at once if the environment exists, otherwise when it is ready,
    // and not at all if it fails. The window may have closed meanwhile: the weak pointer covers
    // the destroyed object, the test on fenetre_ an object that outlives its window.
    hote_.avec_environnement([faible](ICoreWebView2Environment* environnement) {
        if (auto soi = faible.lock(); soi && soi->fenetre_ && environnement) {
            soi->creer_vue(environnement);
        }
    });
    return {};
}

// The environment is kept because it is also needed later, to build the responses for local pages.
// Creating the controller is asynchronous: the window stays empty until vue_prete.
void FenetreWebView2::creer_vue(ICoreWebView2Environment* environnement) {
    environnement_ = Com<ICoreWebView2Environment>::garder(environnement);
    std::weak_ptr<FenetreWebView2> faible = weak_from_this();
    auto fin = rappel<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                      ICoreWebView2Controller*>(
        [faible](HRESULT resultat, ICoreWebView2Controller* controleur) -> HRESULT {
            auto soi = faible.lock();
            if (!soi || !soi->fenetre_ || FAILED(resultat) || !controleur) {
                return S_OK; // une vue qui ne naît pas laisse la fenêtre vide
            }
            soi->vue_prete(controleur);
            return S_OK;
        });
    environnement->CreateCoreWebView2Controller(fenetre_, fin.get());
}

// The engine only lends the controller for the length of the callback, so garder adds our own
// reference. The script, the filter and the events must be in place before Navigate, otherwise the
// first page could load without the bridge or without its local content.
void FenetreWebView2::vue_prete(ICoreWebView2Controller* controleur) {
    controleur_ = Com<ICoreWebView2Controller>::garder(controleur);
    controleur_->get_CoreWebView2(vue_.sortie());
    if (!vue_) {
        return;
    }
    Com<ICoreWebView2Settings> reglages;
    if (SUCCEEDED(vue_->get_Settings(reglages.sortie())) && reglages) {
        reglages->put_AreDevToolsEnabled(FALSE);
        reglages->put_AreHostObjectsAllowed(FALSE);
        reglages->put_IsStatusBarEnabled(FALSE);
        reglages->put_IsZoomControlEnabled(FALSE);
        // The bridge depends on this setting: with it off, WebMessageReceived would not be raised
        // and no page call would arrive.
        reglages->put_IsWebMessageEnabled(TRUE);
        // Aucun raccourci du navigateur (rechargement, recherche, outils…), comme sous GTK.
        if (auto r3 = reglages.demander<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
            r3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
        }
    }
    const std::wstring script = large(script_pont_webview2());
    vue_->AddScriptToExecuteOnDocumentCreated(script.c_str(), nullptr);
    const std::wstring filtre = large(origine_locale) + L"/*";
    // Only requests matching this filter raise WebResourceRequested. The final star takes in every
    // path under the local origin, and the ALL context covers scripts, styles and images as well
    // as pages.
    vue_->AddWebResourceRequestedFilter(filtre.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    brancher_evenements();
    // WM_SIZE messages received before this point found no controller to resize, so the view must
    // be given the window's current size here.
    adapter_vue();
    controleur_->put_IsVisible(TRUE);
    // The address may have changed since demarrer, since naviguer replaces it while the view is
    // missing. It is cleared before navigating: from then on, url_courante asks the view.
    if (a_charger_) {
        const std::wstring adresse = large(*a_charger_);
        a_charger_.reset();
        vue_->Navigate(adresse.c_str());
    }
}

// Sans numéro donné : tous. Les gestionnaires d'un cadre sont retirés avant de le lâcher.
void FenetreWebView2::oublier_cadres(std::uint64_t seul) {
    // With frames 3, 4 and 5 and seul = 4, frames 3 and 5 are kept, while frame 4 loses its two
    // handlers and then its place in the list. The tokens used are those stored when the frame was
    // created.
    std::erase_if(cadres_, [seul](Cadre& c) {
        if (seul != 0 && c.numero != seul) {
            return false;
        }
        c.cadre->remove_WebMessageReceived(c.message);
        c.cadre->remove_Destroyed(c.fin);
        return true;
    });
}

// Frames drop their handlers while the view still lives, then Close shuts the view down, and only
// then are the references released. A second call finds an empty list and null pointers and does
// nothing, which matters because exit, WM_DESTROY and the destructor can follow one another.
void FenetreWebView2::liberer_vue() {
    oublier_cadres();
    if (controleur_) {
        controleur_->Close();
    }
    controleur_ = nullptr;
    vue_ = nullptr;
    environnement_ = nullptr;
}

void FenetreWebView2::adapter_vue() {
    if (controleur_ && fenetre_) {
        RECT zone{};
        GetClientRect(fenetre_, &zone);
        controleur_->put_Bounds(zone);
    }
}

// Common path for page calls, from the top frame (haut true) or a subframe (haut false). The
// caller supplies repondre, which knows where to send the reply. A message that is not text, or
// that lire_message_page does not recognise, is dropped without an answer.
void FenetreWebView2::recevoir_appel(ICoreWebView2WebMessageReceivedEventArgs* args, bool haut,
                                     std::function<void(const std::wstring&)> repondre) {
    LPWSTR source = nullptr;
    LPWSTR texte = nullptr;
    args->get_Source(&source);
    // The sender's address comes from the engine, not from the message, so a page cannot announce
    // another one. Converting it right away also frees the COM text before the early return below.
    const std::string url = texte_com(source);
    if (FAILED(args->TryGetWebMessageAsString(&texte))) {
        return; // pas un appel du pont
    }
    const std::string message = texte_com(texte);
    const auto page = webview2::lire_message_page(message);
    if (!page) {
        return;
    }
    // La réponse peut venir de n'importe quel fil : portée au fil d'interface.
    const std::uint64_t id = page->id;
    FilInterface* fil = &hote_.fil();
    // The reply carries the number of its call so the page can match them: call 7 gets a reply
    // numbered 7, even if call 8 finished first. The JSON is built on the answering thread; only
    // the sending is posted. The closure holds the interface thread by plain pointer, so that
    // thread object must outlive pending replies.
    Reponse reponse([fil, id, repondre](bool reussi, const nlohmann::ordered_json& valeur) {
        const std::wstring json = large(webview2::reponse_pour_page(id, reussi, valeur));
        fil->poster([repondre, json] { repondre(json); });
    });
    hote_.pont().recevoir_message(webview2::message_pour_pont(page->appel, url, haut),
                                  description_.label, reponse);
}

void FenetreWebView2::brancher_evenements() {
    // One token serves all the registrations made on the view and is overwritten each time, since
    // these handlers are not removed one by one. Only frames and downloads keep their own tokens.
    EventRegistrationToken jeton{};
    // The view holds its handlers and the window holds the view: a shared_ptr in a handler would
    // close the loop and keep the window alive. Each handler that needs the window therefore locks
    // this weak pointer for the length of its call.
    std::weak_ptr<FenetreWebView2> faible = weak_from_this();

    // Navigation du cadre de tête : la règle de l'application, geste compris.
    vue_->add_NavigationStarting(
        rappel<ICoreWebView2NavigationStartingEventHandler,
               IID_ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
               ICoreWebView2NavigationStartingEventArgs*>(
            [faible](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
                auto soi = faible.lock();
                if (!soi) {
                    return S_OK;
                }
                const GestionnairesFenetre& g = soi->description_.gestionnaires;
                LPWSTR uri = nullptr;
                BOOL geste = FALSE;
                args->get_Uri(&uri);
                args->get_IsUserInitiated(&geste);
                const std::string url = texte_com(uri);
                // WebView2 ne dit pas quel cadre a lancé la navigation : source inconnue,
                // la règle telle quelle. Chromium empêche déjà un cadre d'un autre site de
                // remplacer la page de tête sans geste de l'utilisateur.
                const bool permise =
                    g.navigation && g.navigation(url, std::string(), geste != FALSE);
                // Without a navigation handler, permise is false and the navigation is cancelled:
                // an address passes only with an explicit yes.
                args->put_Cancel(permise ? FALSE : TRUE);
                return S_OK;
            })
            .get(),
        &jeton);

    // Sous-cadres : hors de la règle, sauf une page locale encadrée.
    vue_->add_FrameNavigationStarting(
        rappel<ICoreWebView2NavigationStartingEventHandler,
               IID_ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
               ICoreWebView2NavigationStartingEventArgs*>(
            [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
                // This rule looks at the address alone, so the handler needs no access to the
                // window.
                LPWSTR uri = nullptr;
                args->get_Uri(&uri);
                if (!webview2::navigation_sous_cadre_permise(texte_com(uri))) {
                    args->put_Cancel(TRUE);
                }
                return S_OK;
            })
            .get(),
        &jeton);

    // Jamais de fenêtre surgissante de la vue web : la règle de l'application décide.
    vue_->add_NewWindowRequested(
        rappel<ICoreWebView2NewWindowRequestedEventHandler,
               IID_ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
               ICoreWebView2NewWindowRequestedEventArgs*>(
            [faible](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
                auto soi = faible.lock();
                if (!soi) {
                    return S_OK;
                }
                const GestionnairesFenetre& g = soi->description_.gestionnaires;
                LPWSTR uri = nullptr;
                args->get_Uri(&uri);
                // Marked as handled with no window supplied, the request opens nothing in the
                // engine. The address then goes to the application's handler, if there is one.
                args->put_Handled(TRUE);
                const std::string url = texte_com(uri);
                if (g.nouvelle_fenetre) {
                    g.nouvelle_fenetre(url);
                }
                return S_OK;
            })
            .get(),
        &jeton);

    // Pages locales, servies de la mémoire du programme avec leur politique.
    vue_->add_WebResourceRequested(
        rappel<ICoreWebView2WebResourceRequestedEventHandler,
               IID_ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
               ICoreWebView2WebResourceRequestedEventArgs*>(
            [faible](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
                auto soi = faible.lock();
                Com<ICoreWebView2WebResourceRequest> requete;
                if (!soi || !soi->environnement_ || FAILED(args->get_Request(requete.sortie()))) {
                    return S_OK;
                }
                LPWSTR uri = nullptr;
                requete->get_Uri(&uri);
                const auto local = webview2::servir_local(texte_com(uri));
                // SHCreateMemStream copies the bytes, so the stream stays valid after local is
                // gone. It returns a pointer already counted, which the Com takes over.
                Com<IStream> flux;
                *flux.sortie() =
                    SHCreateMemStream(reinterpret_cast<const BYTE*>(local.corps.data()),
                                      static_cast<UINT>(local.corps.size()));
                Com<ICoreWebView2WebResourceResponse> reponse;
                soi->environnement_->CreateWebResourceResponse(
                    flux.get(), local.statut, large(local.raison).c_str(),
                    large(local.entetes).c_str(), reponse.sortie());
                // If no response could be built, none is set and the engine handles the request in
                // its usual way.
                if (reponse) {
                    args->put_Response(reponse.get());
                }
                return S_OK;
            })
            .get(),
        &jeton);

    // Le pont, cadre de tête : l'adresse vient de WebView2 (Source), la réponse revient
    // à la vue.
    vue_->add_WebMessageReceived(
        rappel<ICoreWebView2WebMessageReceivedEventHandler,
               IID_ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
               ICoreWebView2WebMessageReceivedEventArgs*>(
            [faible](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
                if (auto soi = faible.lock()) {
                    soi->recevoir_appel(args, true, [faible](const std::wstring& json) {
                        // A second lock is needed because the reply may come long after the call.
                        // If the window or its view has gone in the meantime, the reply is
                        // dropped.
                        if (auto s = faible.lock(); s && s->vue_) {
                            s->vue_->PostWebMessageAsJson(json.c_str());
                        }
                    });
                }
                return S_OK;
            })
            .get(),
        &jeton);

    // window.close() de la page ferme la fenêtre, sans question.
    vue_->add_WindowCloseRequested(
        rappel<ICoreWebView2WindowCloseRequestedEventHandler,
               IID_ICoreWebView2WindowCloseRequestedEventHandler, ICoreWebView2*,
               IUnknown*>([faible](ICoreWebView2*, IUnknown*) -> HRESULT {
            if (auto soi = faible.lock()) {
                soi->fermer();
            }
            return S_OK;
        }).get(),
        &jeton);

    auto vue4 = vue_.demander<ICoreWebView2_4>(IID_ICoreWebView2_4);
    // An older engine may lack this interface. What was wired above keeps working; only subframe
    // calls and the handling of downloads are left out, which is why they come last.
    if (!vue4) {
        return;
    }
    // Le pont, sous-cadres : chaque cadre a son événement ; la réponse revient au cadre.
    // Les gestionnaires ne tiennent pas le cadre, seulement son numéro : un cadre tenu par
    // son propre gestionnaire ne mourrait jamais. Ils sont retirés à sa fin.
    vue4->add_FrameCreated(
        rappel<ICoreWebView2FrameCreatedEventHandler, IID_ICoreWebView2FrameCreatedEventHandler,
               ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs*>(
            [faible](ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs* args) -> HRESULT {
                auto soi = faible.lock();
                Com<ICoreWebView2Frame> cadre;
                if (!soi || FAILED(args->get_Frame(cadre.sortie())) || !cadre) {
                    return S_OK;
                }
                // The number is raised before it is used, so a count starting at zero gives 1 to
                // the first frame. Zero itself must not name a frame: oublier_cadres takes it to
                // mean all of them.
                Cadre branche{cadre.demander<ICoreWebView2Frame2>(IID_ICoreWebView2Frame2),
                              ++soi->cadres_crees_};
                if (!branche.cadre) {
                    return S_OK;
                }
                const std::uint64_t numero = branche.numero;
                branche.cadre->add_WebMessageReceived(
                    rappel<ICoreWebView2FrameWebMessageReceivedEventHandler,
                           IID_ICoreWebView2FrameWebMessageReceivedEventHandler,
                           ICoreWebView2Frame*, ICoreWebView2WebMessageReceivedEventArgs*>(
                        [faible, numero](ICoreWebView2Frame*,
                                         ICoreWebView2WebMessageReceivedEventArgs* a) -> HRESULT {
                            auto s = faible.lock();
                            if (!s) {
                                return S_OK;
                            }
                            // Sur le fil d'interface, au cadre s'il vit encore.
                            s->recevoir_appel(a, false, [faible, numero](const std::wstring& json) {
                                // The frame is looked up by number when the reply is sent. If it
                                // was destroyed in the meantime, its number is no longer in the
                                // list and nothing is sent.
                                if (auto t = faible.lock()) {
                                    for (const Cadre& c : t->cadres_) {
                                        if (c.numero == numero) {
                                            c.cadre->PostWebMessageAsJson(json.c_str());
                                        }
                                    }
                                }
                            });
                            return S_OK;
                        })
                        .get(),
                    &branche.message);
                branche.cadre->add_Destroyed(
                    rappel<ICoreWebView2FrameDestroyedEventHandler,
                           IID_ICoreWebView2FrameDestroyedEventHandler, ICoreWebView2Frame*,
                           IUnknown*>([faible, numero](ICoreWebView2Frame*, IUnknown*) -> HRESULT {
                        if (auto s = faible.lock()) {
                            s->oublier_cadres(numero);
                        }
                        return S_OK;
                    }).get(),
                    &branche.fin);
                // The frame joins the list last, once both tokens are written in it:
                // oublier_cadres will need them to remove the handlers.
                soi->cadres_.push_back(std::move(branche));
                return S_OK;
            })
            .get(),
        &jeton);

    // Téléchargements : destination choisie par l'application, rien de l'interface de
    // téléchargement du navigateur, une seule fin par téléchargement.
    vue4->add_DownloadStarting(
        rappel<ICoreWebView2DownloadStartingEventHandler,
               IID_ICoreWebView2DownloadStartingEventHandler, ICoreWebView2*,
               ICoreWebView2DownloadStartingEventArgs*>([faible](
                                                            ICoreWebView2*,
                                                            ICoreWebView2DownloadStartingEventArgs*
                                                                args) -> HRESULT {
            auto soi = faible.lock();
            if (!soi) {
                return S_OK;
            }
            const GestionnairesFenetre& g = soi->description_.gestionnaires;
            Com<ICoreWebView2DownloadOperation> operation;
            if (FAILED(args->get_DownloadOperation(operation.sortie())) || !operation) {
                return S_OK;
            }
            LPWSTR uri = nullptr;
            LPWSTR propose = nullptr;
            operation->get_Uri(&uri);
            args->get_ResultFilePath(&propose);
            DemandeTelechargement demande{texte_com(uri),
                                          std::filesystem::path(large(texte_com(propose)))};
            // The engine's proposed path is the default; the application's handler, if present,
            // has the last word. Both the path and Handled must be set before this callback
            // returns, because no deferral is taken.
            std::filesystem::path choisi = demande.destination;
            if (g.telechargement_demande) {
                choisi = g.telechargement_demande(demande);
            }
            args->put_ResultFilePath(choisi.c_str());
            args->put_Handled(TRUE);
            // Une seule fin par téléchargement : le gestionnaire se retire à la première.
            auto jeton_etat = std::make_shared<std::optional<EventRegistrationToken>>();
            // The handler must know its own token to remove itself, but the token exists only
            // after registration. Both sides therefore share an optional, filled just after
            // add_StateChanged returns.
            EventRegistrationToken j{};
            operation->add_StateChanged(
                rappel<ICoreWebView2StateChangedEventHandler,
                       IID_ICoreWebView2StateChangedEventHandler, ICoreWebView2DownloadOperation*,
                       IUnknown*>([faible, jeton_etat, choisi, url = demande.url](
                                      ICoreWebView2DownloadOperation* op, IUnknown*) -> HRESULT {
                    COREWEBVIEW2_DOWNLOAD_STATE etat = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
                    op->get_State(&etat);
                    // An empty token means that the end has already been reported, or that
                    // registration is not finished. In both cases the event is ignored.
                    if (etat == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS || !*jeton_etat) {
                        return S_OK;
                    }
                    op->remove_StateChanged(**jeton_etat);
                    jeton_etat->reset();
                    auto s = faible.lock();
                    if (!s) {
                        return S_OK;
                    }
                    LPWSTR ecrit = nullptr;
                    op->get_ResultFilePath(&ecrit);
                    const std::string chemin = texte_com(ecrit);
                    const std::string reserve = etroit(choisi.wstring());
                    // Un moteur qui écrit ailleurs que sur le nom réservé laisse
                    // la réservation vide : on l'efface.
                    if (webview2::reservation_a_effacer(reserve, chemin)) {
                        std::error_code e;
                        // Only a file of size zero is removed. If it does not exist, file_size
                        // reports the error in e and nothing is deleted. These forms of the calls
                        // return errors instead of throwing, so no exception from them crosses the
                        // engine's callback.
                        if (std::filesystem::file_size(choisi, e) == 0 && !e) {
                            std::filesystem::remove(choisi, e);
                        }
                    }
                    FinTelechargement f;
                    f.url = url;
                    // Any end other than COMPLETED is a failure: an interrupted download gives
                    // reussi false and leaves chemin unset.
                    f.reussi = etat == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED;
                    if (f.reussi && !chemin.empty()) {
                        f.chemin = std::filesystem::path(large(chemin));
                    }
                    if (const auto& fin = s->description_.gestionnaires.telechargement_fini) {
                        fin(f);
                    }
                    return S_OK;
                }).get(),
                &j);
            *jeton_etat = j;
            return S_OK;
        }).get(),
        &jeton);
}

// --- Opérations ------------------------------------------------------------------

std::expected<void, std::string> FenetreWebView2::naviguer(std::string_view url) {
    const std::string adresse(url);
    return hote_.fil().executer([this, adresse]() -> std::expected<void, std::string> {
        if (!fenetre_) {
            return std::unexpected("Fenêtre fermée.");
        }
        if (!vue_) {
            a_charger_ = adresse; // la vue naît encore : elle chargera cette adresse
            return {};
        }
        // Success only means that the engine accepted the address. Loading goes on afterwards, and
        // NavigationStarting can still cancel it.
        if (FAILED(vue_->Navigate(large(adresse).c_str()))) {
            return std::unexpected("Adresse invalide : " + adresse);
        }
        return {};
    });
}

// The script is posted without waiting and its result is not returned. The text is converted
// before posting because the view received may not live until then. With no view yet, or no
// longer, the script is dropped.
void FenetreWebView2::evaluer(std::string_view script) {
    std::weak_ptr<FenetreWebView2> faible = weak_from_this();
    hote_.fil().poster([faible, texte = large(script)] {
        if (auto soi = faible.lock(); soi && soi->vue_) {
            soi->vue_->ExecuteScript(texte.c_str(), nullptr);
        }
    });
}

std::expected<void, std::string> FenetreWebView2::imprimer() {
    return hote_.fil().executer([this]() -> std::expected<void, std::string> {
        if (!fenetre_) {
            return std::unexpected("Fenêtre fermée.");
        }
        // demander gives null when the view itself is null, so a view still being born gets the
        // same message as an engine too old to print. The posted function holds its own reference,
        // which keeps the interface alive until it runs.
        auto vue16 = vue_.demander<ICoreWebView2_16>(IID_ICoreWebView2_16);
        if (!vue16) {
            return std::unexpected("L'impression n'est pas disponible dans ce moteur WebView2.");
        }
        // La boîte d'impression s'ouvre depuis la boucle, jamais pendant une commande.
        hote_.fil().poster([vue16] { vue16->ShowPrintUI(COREWEBVIEW2_PRINT_DIALOG_KIND_BROWSER); });
        return {};
    });
}

void FenetreWebView2::restaurer() {
    hote_.fil().executer([this] {
        // SW_RESTORE would also bring a maximised window back to its normal size, hence the test:
        // only a minimised window is touched.
        if (fenetre_ && IsIconic(fenetre_)) {
            ShowWindow(fenetre_, SW_RESTORE);
        }
    });
}

void FenetreWebView2::montrer() {
    hote_.fil().executer([this] {
        if (fenetre_) {
            ShowWindow(fenetre_, SW_SHOW);
        }
    });
}

void FenetreWebView2::focaliser() {
    hote_.fil().executer([this] {
        if (fenetre_) {
            // Bringing the window to the front gives the keyboard to the frame, not to the page.
            // MoveFocus then passes it to the web content.
            SetForegroundWindow(fenetre_);
            if (controleur_) {
                controleur_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
            }
        }
    });
}

std::string FenetreWebView2::url_courante() const {
    return hote_.fil().executer([this]() -> std::string {
        if (!vue_) {
            return a_charger_.value_or("");
        }
        LPWSTR source = nullptr;
        vue_->get_Source(&source);
        return texte_com(source);
    });
}

// WM_CLOSE is posted, not sent, so the window is destroyed from the message loop after the current
// call has returned. This matters for window.close(), which gets here from one of the view's own
// event handlers. soi keeps the object alive during the call.
void FenetreWebView2::fermer() {
    auto soi = shared_from_this();
    hote_.fil().executer([soi] {
        if (soi->fenetre_) {
            PostMessageW(soi->fenetre_, WM_CLOSE, 0, 0);
        }
    });
}

// --- Messages de la fenêtre -----------------------------------------------------------

LRESULT CALLBACK FenetreWebView2::procedure(HWND fenetre, UINT message, WPARAM w, LPARAM l) {
    // WM_NCCREATE brings back the this given to CreateWindowExW. Messages that come earlier, or
    // after the destructor has detached the object, find a null pointer and get the default
    // handling.
    if (message == WM_NCCREATE) {
        auto* creation = reinterpret_cast<CREATESTRUCTW*>(l);
        SetWindowLongPtrW(fenetre, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    }
    auto* soi = reinterpret_cast<FenetreWebView2*>(GetWindowLongPtrW(fenetre, GWLP_USERDATA));
    return soi ? soi->message(fenetre, message, w, l) : DefWindowProcW(fenetre, message, w, l);
}

// `fenetre` plutôt que fenetre_ : pendant CreateWindowExW (WM_NCCREATE, WM_CREATE…),
// fenetre_ n'est pas encore écrit, et DefWindowProcW(nullptr) ferait échouer la création.
LRESULT FenetreWebView2::message(HWND fenetre, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
    case WM_GETMINMAXINFO: {
        const SIZE minimum = exterieur(fenetre, physiques(fenetre, description_.largeur_min),
                                       physiques(fenetre, description_.hauteur_min));
        auto* limites = reinterpret_cast<MINMAXINFO*>(l);
        // The limit applies to the whole window, frame included, so the minimum content size is
        // first converted to an outer size. It is computed on each request and so follows the DPI
        // of the current screen.
        limites->ptMinTrackSize = {minimum.cx, minimum.cy};
        return 0;
    }
    case WM_SIZE:
        adapter_vue();
        return 0;
    case WM_DPICHANGED: {
        const auto* propose = reinterpret_cast<const RECT*>(l);
        // Windows proposes a rectangle suited to the new DPI, given by its edges: from left 100 to
        // right 1300, the width is 1200. Resizing in turn triggers WM_SIZE, which adjusts the
        // view.
        SetWindowPos(fenetre, nullptr, propose->left, propose->top, propose->right - propose->left,
                     propose->bottom - propose->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_MOVE: {
        if (!fenetre_) {
            break; // encore dans CreateWindowExW : la mémoire ne connaît pas la fenêtre
        }
        const auto ici = geometrie_.position();
        // Windows moves a minimised window far off screen, to about -32000, and that position must
        // not be remembered. Messages that do not change the position are ignored too.
        if (ici != derniere_position_ && !IsIconic(fenetre_)) {
            derniere_position_ = ici;
            if (auto* memoire = hote_.memoire()) {
                memoire->fenetre_deplacee(description_.label, geometrie_);
            }
        }
        break;
    }
    case WM_SETFOCUS:
        if (controleur_) {
            controleur_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        }
        return 0;
    case WM_CLOSE:
        // Fermer sans question ; la mémoire retient l'état d'abord.
        if (auto* memoire = hote_.memoire()) {
            memoire->fenetre_fermee(description_.label, geometrie_);
        }
        // DestroyWindow handles WM_DESTROY before it returns, so the host may already have let go
        // of this object. Nothing after this line may use a member.
        DestroyWindow(fenetre);
        return 0;
    case WM_DESTROY: {
        liberer_vue();
        // Set to null before the host is told: if the host destroys the object in response, the
        // destructor will not destroy the window a second time. The callbacks still pending also
        // see from it that the window is closed.
        fenetre_ = nullptr;
        hote_.fenetre_detruite(description_.label);
        return 0;
    }
    default:
        break;
    }
    return DefWindowProcW(fenetre, message, w, l);
}

} // namespace coquille::windows
