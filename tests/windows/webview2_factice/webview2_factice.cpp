// WebView2Loader.dll de remplacement, pour les essais sous Wine (qui n'a pas de moteur
// WebView2) : les deux entrées que la coquille charge, et les objets qu'elle emploie
// (environnement, contrôleur, vue, réglages, cadres, arguments d'événements, reports,
// requêtes et réponses de ressources, téléchargements). Rien n'est rendu : ce sont le
// câblage, les fils et les durées de vie de la coquille qui s'essaient ici.
//
// Comme le vrai moteur : les fins d'opérations et les événements partent plus tard, de
// la boucle de messages du fil d'interface, jamais pendant l'appel qui les a causés.
// Chaque règle du moteur enfreinte (appel d'un autre fil, appel après Close, report
// jamais achevé, COM absent du fil, objet encore tenu à la fin du processus, méthode
// que ce remplaçant n'a pas) écrit une ligne « violation » au journal.
//
// Le dossier de pilotage est dans OMBRELIS_WEBVIEW2_FACTICE (lu par cette seule DLL) :
//   journal.jsonl   ce que la coquille a fait, une ligne JSON par fait ;
//   reglages.json   lu à la création de l'environnement (« echec_environnement ») ;
//   commandes/*.json  ce que ferait la page ou l'utilisateur, lu toutes les 20 ms, dans
//                   l'ordre des noms, puis effacé.

// clang-format off
#define CINTERFACE
#include <windows.h>
// clang-format on

#include "systeme/windows/utf16.hpp"

#include <WebView2.h>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <imm.h>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <objbase.h>
#include <set>
#include <shellapi.h>
#include <shlobj.h>
#include <string>
#include <utility>
#include <vector>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// --- Textes ------------------------------------------------------------------------

using systeme::windows::large;

std::string utf8(std::wstring_view texte) {
    return systeme::windows::etroit(texte);
}

// A null pointer becomes an empty string, so optional arguments can be logged without a test at
// each call.
std::string utf8(LPCWSTR texte) {
    return texte ? utf8(std::wstring_view(texte)) : std::string();
}

// Copies a text into memory the receiver frees with CoTaskMemFree, as COM expects for returned
// strings. The extra element is for the terminator: "GET" takes 4 wide characters. Returns null
// when the allocation fails.
LPWSTR copie_com(std::wstring_view texte) {
    auto* copie = static_cast<LPWSTR>(CoTaskMemAlloc((texte.size() + 1) * sizeof(wchar_t)));
    if (copie) {
        texte.copy(copie, texte.size());
        copie[texte.size()] = L'\0';
    }
    return copie;
}

// Empreinte FNV-1a 64 bits, en hexadécimal : le pilote la recalcule.
std::string empreinte(std::string_view octets) {
    // The start value is also the result for empty input. The loop takes bytes as unsigned char
    // because a negative char would be sign-extended and change the upper bits of the hash.
    std::uint64_t h = 14695981039346656037ull;
    for (const unsigned char c : octets) {
        h = (h ^ c) * 1099511628211ull;
    }
    // Sixteen hexadecimal digits plus the terminator. The %016 padding keeps leading zeros, so
    // fingerprints have a fixed length and can be compared as text.
    char texte[17];
    std::snprintf(texte, sizeof texte, "%016llx", static_cast<unsigned long long>(h));
    return texte;
}

// --- État et journal ---------------------------------------------------------------

struct Objet;

// State shared by the whole DLL. The lock covers journal writes, the violation count, the task
// queue and the set of live objects. The counters for views, frames, tokens and navigations are
// changed without it, from the interface thread. The mutex is not recursive, so no code may log,
// queue a task or release an object while holding it.
struct Etat {
    std::mutex verrou;
    fs::path dossier;
    HANDLE journal = INVALID_HANDLE_VALUE;
    DWORD fil = 0;        // le fil qui a créé l'environnement
    HWND poste = nullptr; // fenêtre de messages de ce fil
    // Work waiting for the loop, first in, first out. plus_tard posts one message for one entry,
    // and procedure_poste runs one entry for one message.
    std::deque<std::function<void()>> taches;
    // Objects created and not yet destroyed, without a reference: nouveau inserts, relacher erases
    // when the count reaches zero. Whatever is left when the DLL goes is reported by bilan.
    std::set<Objet*> vivants;
    int vues = 0;
    int cadres = 0;
    int violations = 0;
    // One sequence for handler tokens and for script identifiers, so a value is not reused between
    // objects or events.
    std::int64_t jetons = 0;
    std::uint64_t navigations = 0;
    // Filled just before the controller is handed over and erased by detruire_controleur before
    // the memory goes. A closed controller stays listed while someone still holds it, which is why
    // vue_numero also tests ferme.
    std::map<int, struct Controleur*> controleurs; // sans référence : pour les commandes
    HINSTANCE module = nullptr;
};
// Jamais détruit : la fin du processus (DLL_PROCESS_DETACH) s'en sert encore.
Etat& etat = *new Etat;

// Adds one line to the journal. Serialising and writing under the lock keeps lines from different
// threads whole. Until the journal is opened the call does nothing. The caller must not hold
// etat.verrou.
void ecrire(json fait) {
    std::lock_guard garde(etat.verrou);
    if (etat.journal == INVALID_HANDLE_VALUE) {
        return;
    }
    // The replace handler substitutes invalid UTF-8; the default one would throw, and this code is
    // also reached from COM methods and from DllMain.
    const std::string ligne = fait.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    DWORD ecrits = 0;
    // One direct write with no buffer of our own, so a test can read the line as soon as the call
    // that caused it returns.
    WriteFile(etat.journal, ligne.data(), static_cast<DWORD>(ligne.size()), &ecrits, nullptr);
}

void violation(std::string regle, json details = json::object()) {
    {
        // The lock is confined to this block because ecrire takes the same mutex just after. The
        // count rises even if the line cannot be written.
        std::lock_guard garde(etat.verrou);
        ++etat.violations;
    }
    details["quoi"] = "violation";
    details["regle"] = std::move(regle);
    ecrire(std::move(details));
}

// Opens the journal once; later calls find the handle and return true. Without the variable, or
// with a path that does not fit, it returns false and creation of the environment fails.
bool ouvrir_journal() {
    if (etat.journal != INVALID_HANDLE_VALUE) {
        return true;
    }
    wchar_t dossier[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"OMBRELIS_WEBVIEW2_FACTICE", dossier, MAX_PATH);
    // Zero means the variable is missing or empty. When the buffer is too small the function
    // returns the size it needs, hence the upper test.
    if (n == 0 || n >= MAX_PATH) {
        return false;
    }
    etat.dossier = fs::path(dossier);
    std::error_code e;
    fs::create_directories(etat.dossier / L"commandes", e);
    // Append access sends each write to the end, and OPEN_ALWAYS keeps the lines of an earlier
    // process that used the same directory. The sharing flags let the test read the file while it
    // is still open here.
    etat.journal = CreateFileW((etat.dossier / L"journal.jsonl").c_str(), FILE_APPEND_DATA,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return etat.journal != INVALID_HANDLE_VALUE;
}

// An absent file gives an empty object, so defaults apply. Malformed text gives a discarded value
// instead of an exception; callers tell it apart with is_object.
json lire_json(const fs::path& chemin) {
    std::ifstream f(chemin, std::ios::binary);
    if (!f) {
        return json::object();
    }
    return json::parse(f, nullptr, false);
}

// --- Fil d'interface ---------------------------------------------------------------

constexpr UINT message_tache = WM_APP + 77;
// Timer identifier, compared with wParam when WM_TIMER arrives in procedure_poste.
constexpr UINT_PTR minuterie_commandes = 1;

// Toute fin d'opération et tout événement passent par ici : plus tard, depuis la boucle.
void plus_tard(std::function<void()> tache) {
    {
        std::lock_guard garde(etat.verrou);
        etat.taches.push_back(std::move(tache));
    }
    // The message carries no data: it only wakes the loop, and the work is taken from the queue.
    // It is posted once the lock is released.
    PostMessageW(etat.poste, message_tache, 0, 0);
}

// Compares the caller's thread with the one that created the environment and logs a violation when
// they differ. Some callers refuse the call on false; others, such as AddRef, Release and
// Complete, ignore the result and carry on, so the fault is logged and the state stays consistent.
bool bon_fil(const char* objet, const char* methode) {
    if (GetCurrentThreadId() == etat.fil) {
        return true;
    }
    violation("fil", {{"objet", objet}, {"methode", methode}});
    return false;
}

// --- Objets COM ------------------------------------------------------------------------

using Gestionnaires = std::map<std::int64_t, IUnknown*>;

// En tête de chaque objet : le pointeur de table (l'objet est son interface).
struct Objet {
    // Must stay the first member: COM callers read the method table through the first pointer at
    // the object's address. For the same reason this type and those derived from it must have no
    // virtual function, which would put a hidden pointer in front.
    const void* table = nullptr;
    // Starts at one: the reference of whoever called nouveau, who must give it up with lacher or
    // pass it on.
    std::atomic<ULONG> references{1};
    const char* genre = "";
    int numero = 0;
    std::vector<const IID*> interfaces;
    // Event name, then token, then handler. Each handler here holds a counted reference.
    std::map<std::string, Gestionnaires> gestionnaires;
    bool ferme = false; // contrôleur ou vue après Close
    // Stands in for a virtual destructor. nouveau installs a plain delete; types that own other
    // objects replace it right after creation with a function that releases those first.
    void (*detruire)(Objet*) = nullptr;
};

// Creates an object with one reference and adds it to the live set. The table must match the
// interfaces listed, since the same pointer is returned for all of them.
template <class T> T* nouveau(const char* genre, const void* table, std::vector<const IID*> iids) {
    auto* objet = new T();
    objet->table = table;
    objet->genre = genre;
    objet->interfaces = std::move(iids);
    // A lambda without captures, one per T, so the delete uses the real type although the caller
    // holds an Objet pointer.
    objet->detruire = [](Objet* o) { delete static_cast<T*>(o); };
    std::lock_guard garde(etat.verrou);
    etat.vivants.insert(objet);
    return objet;
}

// Turns an interface pointer back into its object. They are the same address, because the table
// pointer opens the object, so no offset is needed. Null stays null. T is not checked: the caller
// must know the pointer came from nouveau with that type.
template <class T> T* de(void* interface_) {
    return static_cast<T*>(static_cast<Objet*>(interface_));
}

// QueryInterface for all objects here. Every accepted identifier gets the same pointer: a newer
// interface's table begins with the slots of the older ones, so the view's ICoreWebView2_16 table
// also serves someone who asks for ICoreWebView2_4.
HRESULT STDMETHODCALLTYPE demander(void* soi, REFIID iid, void** sortie) {
    auto* o = static_cast<Objet*>(soi);
    if (!sortie) {
        return E_POINTER;
    }
    bool connue = IsEqualIID(iid, IID_IUnknown);
    for (const IID* i : o->interfaces) {
        connue = connue || IsEqualIID(iid, *i);
    }
    if (!connue) {
        *sortie = nullptr;
        return E_NOINTERFACE;
    }
    // Counted directly instead of through AddRef, so this path does not check the thread.
    ++o->references;
    *sortie = soi;
    return S_OK;
}

ULONG STDMETHODCALLTYPE ajouter_reference(void* soi) {
    auto* o = static_cast<Objet*>(soi);
    // A call from the wrong thread is logged but still counted; skipping it would unbalance the
    // Release that follows.
    bon_fil(o->genre, "AddRef");
    return ++o->references;
}

void relacher_tout(Gestionnaires& liste) {
    // The list is emptied before anything is released. A Release can destroy a handler whose
    // captures call back into this object, and that call then finds an empty list instead of
    // altering the one being walked.
    for (auto& [jeton, g] : std::exchange(liste, {})) {
        g->lpVtbl->Release(g);
    }
}

// Release for all objects. At zero the object leaves the live set, its remaining handlers are
// released and reported, and detruire frees it. After that o must not be touched, which is why the
// result sits in a local.
ULONG STDMETHODCALLTYPE relacher(void* soi) {
    auto* o = static_cast<Objet*>(soi);
    bon_fil(o->genre, "Release");
    const ULONG reste = --o->references;
    if (reste == 0) {
        {
            // The lock ends with this block: releasing handlers below can bring other objects to
            // zero, and they need the same mutex.
            std::lock_guard garde(etat.verrou);
            etat.vivants.erase(o);
        }
        // Un gestionnaire encore inscrit quand l'objet meurt : la coquille a perdu son
        // jeton (la vue, elle, les lâche à Close).
        json restes = json::array();
        for (auto& [nom, liste] : o->gestionnaires) {
            // An empty list proves nothing wrong: declencher creates one just by looking up a
            // name, and Close leaves empty ones behind.
            if (!liste.empty()) {
                restes.push_back(nom);
            }
            relacher_tout(liste);
        }
        if (!restes.empty()) {
            violation("gestionnaire_non_retire",
                      {{"objet", o->genre}, {"numero", o->numero}, {"evenements", restes}});
        }
        o->detruire(o);
    }
    return reste;
}

// Gives up one reference, or does nothing for null. It goes through relacher, so the thread check
// and the destruction apply to internal releases too.
void lacher(Objet* o) {
    if (o) {
        relacher(static_cast<void*>(o));
    }
}

// Une référence tenue par une tâche en attente.
template <class T> struct Tenu {
    T* p = nullptr;
    // Adds its own reference; it does not take over the caller's. Code that creates an object and
    // then captures a Tenu must still call lacher for the reference from nouveau.
    explicit Tenu(T* objet) : p(objet) {
        if (p) {
            ++p->references;
        }
    }
    // std::function needs copyable closures, and each copy must own a reference because each
    // copy's destructor releases one. There is no move, so moving a closure also adds one and
    // releases one.
    Tenu(const Tenu& autre) : Tenu(autre.p) {}
    Tenu& operator=(const Tenu&) = delete;
    ~Tenu() { lacher(p); }
    T* operator->() const { return p; }
};

// Un objet de la coquille (gestionnaire, flux) tenu de même.
struct Inconnu {
    IUnknown* p = nullptr;
    // The argument must really be a COM interface pointer or null, since it is cast without a
    // check. Calls go through lpVtbl because CINTERFACE selects the C form of the interfaces.
    explicit Inconnu(void* objet) : p(static_cast<IUnknown*>(objet)) {
        if (p) {
            p->lpVtbl->AddRef(p);
        }
    }
    Inconnu(const Inconnu& autre) : Inconnu(autre.p) {}
    Inconnu& operator=(const Inconnu&) = delete;
    ~Inconnu() {
        if (p) {
            p->lpVtbl->Release(p);
        }
    }
};

// Une méthode que ce remplaçant n'a pas : la coquille s'en sert, l'essai doit le dire.
template <std::size_t Rang> HRESULT STDMETHODCALLTYPE absente(void* soi) {
    // Rang counts slots from 0. Slots 0 to 2 are IUnknown and are replaced in table_vide, so the
    // first method of an interface reports rank 3. Counting the entries of the matching Vtbl
    // structure gives the method's name.
    violation("methode_absente", {{"objet", static_cast<Objet*>(soi)->genre}, {"rang", Rang}});
    return E_NOTIMPL;
}

// Stores a function in a table slot whose declared type differs, for instance in its this pointer
// or handler type. The cast turns off the compiler's check, so parameter count, sizes and order
// must be matched by hand.
template <class F> void brancher(F& champ, auto* fonction) {
    champ = reinterpret_cast<F>(reinterpret_cast<void (*)()>(fonction));
}

// Une table dont chaque case dit « absente », IUnknown compris.
template <class Table> Table table_vide() {
    // A C-style table holds nothing but function pointers, so its size divided by a pointer's size
    // is its number of slots.
    constexpr std::size_t n = sizeof(Table) / sizeof(void*);
    Table t;
    auto* cases = reinterpret_cast<void (**)()>(&t);
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((cases[I] = reinterpret_cast<void (*)()>(&absente<I>)), ...);
    }(std::make_index_sequence<n>{});
    // Put in last, over the placeholders in the first three slots, so a table is usable as an
    // object even if no other method is filled in.
    brancher(t.QueryInterface, &demander);
    brancher(t.AddRef, &ajouter_reference);
    brancher(t.Release, &relacher);
    return t;
}

// --- Événements --------------------------------------------------------------------

// Un nom d'événement en paramètre de modèle.
template <std::size_t N> struct Nom {
    char texte[N];
    // The length is deduced from the literal and includes the terminator, so texte can be used as
    // a C string. "FrameCreated" gives N = 13.
    constexpr Nom(const char (&t)[N]) { std::copy_n(t, N, texte); }
};

template <Nom E>
HRESULT STDMETHODCALLTYPE ajouter_gestionnaire(void* soi, IUnknown* g,
                                               EventRegistrationToken* jeton) {
    auto* o = static_cast<Objet*>(soi);
    // A wrong thread, a null handler or a null token pointer all end here with nothing registered.
    // The thread case has already been logged by bon_fil.
    if (!bon_fil(o->genre, E.texte) || !g || !jeton) {
        return E_INVALIDARG;
    }
    if (o->ferme) {
        violation("apres_close", {{"objet", o->genre}, {"methode", std::string("add_") + E.texte}});
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    // This reference lasts until remove, until Close for a view, or until the object itself dies.
    g->lpVtbl->AddRef(g);
    // Tokens start at 1 and only grow. The map sorts by token, so declencher calls handlers in the
    // order they were registered.
    jeton->value = ++etat.jetons;
    o->gestionnaires[E.texte][jeton->value] = g;
    return S_OK;
}

template <Nom E>
HRESULT STDMETHODCALLTYPE retirer_gestionnaire(void* soi, EventRegistrationToken jeton) {
    auto* o = static_cast<Objet*>(soi);
    // The result is ignored: a removal from another thread is logged and still done. There is no
    // test on ferme either, so removing a token after Close is accepted, finds nothing and returns
    // S_OK.
    bon_fil(o->genre, E.texte);
    auto& liste = o->gestionnaires[E.texte];
    if (auto it = liste.find(jeton.value); it != liste.end()) {
        IUnknown* g = it->second;
        // The entry goes before the Release, since destroying the handler may lead back to this
        // same list.
        liste.erase(it);
        g->lpVtbl->Release(g);
    }
    return S_OK;
}

// Fills the add and remove slots of one event with functions built for its name. That name is the
// key declencher must use, spelled the same way.
template <Nom E, class Table> void evenement(Table& t, auto Table::* ajout, auto Table::* retrait) {
    brancher(t.*ajout, &ajouter_gestionnaire<E>);
    brancher(t.*retrait, &retirer_gestionnaire<E>);
}

// Appelle chaque gestionnaire : Invoke(émetteur, arguments), la troisième case de la table.
void declencher(Objet* o, const std::string& nom, void* arguments) {
    // Works on a copy that holds its own references, so a handler may remove itself or register
    // others while running. One removed by an earlier handler in the same round is still called;
    // one added waits for the next event.
    std::vector<Inconnu> liste;
    for (auto& [jeton, g] : o->gestionnaires[nom]) {
        liste.emplace_back(g);
    }
    for (const Inconnu& g : liste) {
        using Invoke = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, void*, void*);
        // Slots 0 to 2 are QueryInterface, AddRef and Release, so a handler's Invoke is slot 3.
        // Its result is not used.
        auto invoke = reinterpret_cast<Invoke>((*reinterpret_cast<void***>(g.p))[3]);
        invoke(g.p, o, arguments);
    }
}

// Une fin d'opération : Invoke(résultat, objet).
void achever(const Inconnu& fin, HRESULT resultat, void* objet) {
    // Some callers may pass no completion handler; the operation then ends silently.
    if (!fin.p) {
        return;
    }
    using Invoke = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, HRESULT, void*);
    // objet is lent for the length of the call. A handler that wants to keep it must add a
    // reference, because callers here release theirs straight afterwards.
    reinterpret_cast<Invoke>((*reinterpret_cast<void***>(fin.p))[3])(fin.p, resultat, objet);
}

// --- Accesseurs ---------------------------------------------------------------------

// La classe et le type d'un champ, depuis son pointeur de membre.
template <class> struct Membre;
// Splits a member pointer such as &Requete::uri into its class and field type, so lire, poser and
// lire_texte need a single template argument.
template <class C, class T> struct Membre<T C::*> {
    using Classe = C;
    using Type = T;
};

// Common gate of the methods below: thread first, then closed state. It stops at the first
// failure, so one call logs at most one violation here.
bool utilisable(const Objet* o, const char* methode) {
    if (!bon_fil(o->genre, methode)) {
        return false;
    }
    if (o->ferme) {
        violation("apres_close",
                  {{"objet", o->genre}, {"methode", methode}, {"numero", o->numero}});
        return false;
    }
    return true;
}

// get_X et put_X d'un champ simple ; get_X d'un texte, copié pour COM.
template <auto Champ>
HRESULT STDMETHODCALLTYPE lire(void* soi, typename Membre<decltype(Champ)>::Type* valeur) {
    // The object type comes from the field, so the slot must belong to a table used by that same
    // type. On refusal valeur is left as it was.
    auto* o = de<typename Membre<decltype(Champ)>::Classe>(soi);
    if (!utilisable(o, "get")) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    *valeur = o->*Champ;
    return S_OK;
}

template <auto Champ>
HRESULT STDMETHODCALLTYPE poser(void* soi, typename Membre<decltype(Champ)>::Type valeur) {
    auto* o = de<typename Membre<decltype(Champ)>::Classe>(soi);
    if (!utilisable(o, "put")) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    // Stored without a journal line; the code that fired the event reads the field afterwards and
    // logs it then.
    o->*Champ = valeur;
    return S_OK;
}

template <auto Champ> HRESULT STDMETHODCALLTYPE lire_texte(void* soi, LPWSTR* valeur) {
    // The receiver owns the returned copy. On refusal nothing is written, so a caller that frees
    // the pointer anyway must set it to null beforehand.
    auto* o = de<typename Membre<decltype(Champ)>::Classe>(soi);
    if (!utilisable(o, "get")) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    *valeur = copie_com(o->*Champ);
    return S_OK;
}

// --- Reports -------------------------------------------------------------------------

struct Report : Objet {
    // What remains to be done for the event. It stays empty while the handlers run; puis fills it
    // once they have returned with the deferral still pending.
    std::function<void()> suite;
    bool acheve = false;
};

// Two orders are possible. Complete called inside the handler finds suite empty and just sets
// acheve, and puis then continues by itself. Complete called later finds suite and sends it to the
// loop.
HRESULT STDMETHODCALLTYPE report_achever(ICoreWebView2Deferral* soi) {
    auto* r = de<Report>(soi);
    bon_fil("report", "Complete");
    if (r->acheve) {
        violation("report_acheve_deux_fois");
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    r->acheve = true;
    // Taken out of the report so it runs once, and so the references it captured do not stay with
    // a deferral the caller may keep.
    if (auto suite = std::exchange(r->suite, nullptr)) {
        plus_tard(std::move(suite));
    }
    return S_OK;
}

// Method tables are built when the DLL loads and shared by all objects of a type. They hold no
// state and must outlive those objects.
const ICoreWebView2DeferralVtbl table_report = [] {
    auto t = table_vide<ICoreWebView2DeferralVtbl>();
    t.Complete = report_achever;
    return t;
}();

// Les arguments d'un événement qui peut être reporté : la suite part quand le report est
// achevé, sinon dès le retour des gestionnaires.
struct AvecReport : Objet {
    // A counted reference of the arguments themselves, given up in puis when the handlers are
    // done.
    Report* report = nullptr;
    bool reporte = false;
};

// Creates the deferral with two references, one for the arguments and one for the caller. Asking
// again during the same event fails with E_FAIL.
HRESULT prendre_report(AvecReport* a, ICoreWebView2Deferral** sortie) {
    if (a->report) {
        return E_FAIL;
    }
    a->report = nouveau<Report>("report", &table_report, {&IID_ICoreWebView2Deferral});
    // The check sits in the destructor, as a deferral is known to be abandoned only when its last
    // reference goes without Complete.
    a->report->detruire = [](Objet* o) {
        auto* r = static_cast<Report*>(o);
        if (!r->acheve) {
            violation("report_jamais_acheve");
        }
        delete r;
    };
    a->reporte = true;
    ++a->report->references;
    *sortie = reinterpret_cast<ICoreWebView2Deferral*>(a->report);
    return S_OK;
}

// Decides when an event's outcome is handled; call it right after declencher. With no deferral, or
// one already completed, suite runs now. Otherwise it moves into the report and waits for
// Complete.
void puis(AvecReport* a, std::function<void()> suite) {
    if (a->report && !a->report->acheve) {
        a->report->suite = std::move(suite);
        // If the handler has already let go of the deferral without completing it, this is the
        // last reference: the violation is logged here and suite is destroyed without running.
        lacher(std::exchange(a->report, nullptr));
        return;
    }
    lacher(std::exchange(a->report, nullptr));
    suite();
}

// --- Réglages --------------------------------------------------------------------------

struct Reglages : Objet {
    int vue = 0;
    // Holds just the settings that were written. One that is missing reads as TRUE, so a setting
    // never touched looks enabled.
    std::map<std::string, BOOL> valeurs;
};

template <Nom N> HRESULT STDMETHODCALLTYPE reglage_lire(void* soi, BOOL* valeur) {
    auto* r = static_cast<Reglages*>(static_cast<Objet*>(soi));
    bon_fil("reglages", N.texte);
    auto it = r->valeurs.find(N.texte);
    *valeur = it == r->valeurs.end() ? TRUE : it->second;
    return S_OK;
}

// Each write is logged even if the value does not change, so the journal shows every setting the
// caller takes care to fix.
template <Nom N> HRESULT STDMETHODCALLTYPE reglage_ecrire(void* soi, BOOL valeur) {
    auto* r = static_cast<Reglages*>(static_cast<Objet*>(soi));
    bon_fil("reglages", N.texte);
    r->valeurs[N.texte] = valeur;
    ecrire({{"quoi", "reglage"}, {"vue", r->vue}, {"nom", N.texte}, {"valeur", valeur != FALSE}});
    return S_OK;
}

template <Nom N, class Table> void reglage(Table& t, auto Table::* lire, auto Table::* ecrire_) {
    brancher(t.*lire, &reglage_lire<N>);
    brancher(t.*ecrire_, &reglage_ecrire<N>);
}

// The Settings3 layout begins with the slots of Settings and Settings2, so this one table answers
// for the three. Slots not filled here log methode_absente when called.
const ICoreWebView2Settings3Vtbl table_reglages = [] {
    auto t = table_vide<ICoreWebView2Settings3Vtbl>();
    using T = ICoreWebView2Settings3Vtbl;
    reglage<"IsScriptEnabled">(t, &T::get_IsScriptEnabled, &T::put_IsScriptEnabled);
    reglage<"IsWebMessageEnabled">(t, &T::get_IsWebMessageEnabled, &T::put_IsWebMessageEnabled);
    reglage<"AreDefaultScriptDialogsEnabled">(t, &T::get_AreDefaultScriptDialogsEnabled,
                                              &T::put_AreDefaultScriptDialogsEnabled);
    reglage<"IsStatusBarEnabled">(t, &T::get_IsStatusBarEnabled, &T::put_IsStatusBarEnabled);
    reglage<"AreDevToolsEnabled">(t, &T::get_AreDevToolsEnabled, &T::put_AreDevToolsEnabled);
    reglage<"AreDefaultContextMenusEnabled">(t, &T::get_AreDefaultContextMenusEnabled,
                                             &T::put_AreDefaultContextMenusEnabled);
    reglage<"AreHostObjectsAllowed">(t, &T::get_AreHostObjectsAllowed,
                                     &T::put_AreHostObjectsAllowed);
    reglage<"IsZoomControlEnabled">(t, &T::get_IsZoomControlEnabled, &T::put_IsZoomControlEnabled);
    reglage<"IsBuiltInErrorPageEnabled">(t, &T::get_IsBuiltInErrorPageEnabled,
                                         &T::put_IsBuiltInErrorPageEnabled);
    reglage<"AreBrowserAcceleratorKeysEnabled">(t, &T::get_AreBrowserAcceleratorKeysEnabled,
                                                &T::put_AreBrowserAcceleratorKeysEnabled);
    return t;
}();

// --- Requêtes et réponses de ressources --------------------------------------------------

struct Requete : Objet {
    std::wstring uri;
};

// Requests here are simple GETs, whatever the address.
HRESULT STDMETHODCALLTYPE requete_methode(ICoreWebView2WebResourceRequest*, LPWSTR* methode) {
    *methode = copie_com(L"GET");
    return S_OK;
}

const ICoreWebView2WebResourceRequestVtbl table_requete = [] {
    auto t = table_vide<ICoreWebView2WebResourceRequestVtbl>();
    brancher(t.get_Uri, &lire_texte<&Requete::uri>);
    t.get_Method = requete_methode;
    return t;
}();

struct Reponse : Objet {
    // A counted reference to the caller's stream, taken by creer_reponse and released by the
    // response's own detruire. The content is read later, when the outcome is logged.
    IStream* corps = nullptr;
    int statut = 0;
    std::wstring raison;
    std::wstring entetes;
};

// No method beyond IUnknown: a response is just carried from CreateWebResourceResponse to
// put_Response. Reading or changing it through COM would log methode_absente.
const ICoreWebView2WebResourceResponseVtbl table_reponse =
    table_vide<ICoreWebView2WebResourceResponseVtbl>();

// Reads the whole stream into memory; a null stream gives an empty string. The stream is shared
// with its creator, whose position is moved by this.
std::string lire_flux(IStream* flux) {
    std::string octets;
    if (!flux) {
        return octets;
    }
    LARGE_INTEGER debut{};
    // Whoever filled the stream may have left the position at its end, and reading from there
    // would give nothing.
    flux->lpVtbl->Seek(flux, debut, STREAM_SEEK_SET, nullptr);
    char tampon[4096];
    ULONG lus = 0;
    // The end is a successful read of zero bytes, so both tests are needed. With 10000 bytes the
    // reads give 4096, 4096, 1808, then 0.
    while (SUCCEEDED(flux->lpVtbl->Read(flux, tampon, sizeof tampon, &lus)) && lus > 0) {
        octets.append(tampon, lus);
    }
    return octets;
}

// Both pointers hold references, released together by the detruire set in demander_ressource.
struct ArgsRessource : AvecReport {
    Requete* requete = nullptr;
    Reponse* reponse = nullptr;
};

HRESULT STDMETHODCALLTYPE ressource_requete(ICoreWebView2WebResourceRequestedEventArgs* soi,
                                            ICoreWebView2WebResourceRequest** sortie) {
    auto* a = de<ArgsRessource>(soi);
    bon_fil("args_ressource", "get_Request");
    ++a->requete->references;
    *sortie = reinterpret_cast<ICoreWebView2WebResourceRequest*>(a->requete);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ressource_reponse(ICoreWebView2WebResourceRequestedEventArgs* soi,
                                            ICoreWebView2WebResourceResponse* reponse) {
    auto* a = de<ArgsRessource>(soi);
    bon_fil("args_ressource", "put_Response");
    // The new response gets its reference before the old one loses its own, so passing the same
    // object twice does not destroy it. Null clears the response. The pointer must come from this
    // DLL's CreateWebResourceResponse.
    if (reponse) {
        reponse->lpVtbl->AddRef(reponse);
    }
    lacher(std::exchange(a->reponse, de<Reponse>(reponse)));
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ressource_report(ICoreWebView2WebResourceRequestedEventArgs* soi,
                                           ICoreWebView2Deferral** sortie) {
    return prendre_report(de<ArgsRessource>(soi), sortie);
}

const ICoreWebView2WebResourceRequestedEventArgsVtbl table_args_ressource = [] {
    auto t = table_vide<ICoreWebView2WebResourceRequestedEventArgsVtbl>();
    t.get_Request = ressource_requete;
    t.put_Response = ressource_reponse;
    t.GetDeferral = ressource_report;
    return t;
}();

// --- Arguments des autres événements ----------------------------------------------------------

struct ArgsNavigation : Objet {
    std::wstring uri;
    BOOL geste = FALSE;
    BOOL redirection = FALSE;
    // The field a handler can change through put_Cancel; it is read back once all handlers have
    // run.
    BOOL annulee = FALSE;
    std::uint64_t id = 0;
};

// Used for top-level and for frame navigations alike; the event name tells them apart.
const ICoreWebView2NavigationStartingEventArgsVtbl table_args_navigation = [] {
    auto t = table_vide<ICoreWebView2NavigationStartingEventArgsVtbl>();
    brancher(t.get_Uri, &lire_texte<&ArgsNavigation::uri>);
    brancher(t.get_IsUserInitiated, &lire<&ArgsNavigation::geste>);
    brancher(t.get_IsRedirected, &lire<&ArgsNavigation::redirection>);
    brancher(t.get_Cancel, &lire<&ArgsNavigation::annulee>);
    brancher(t.put_Cancel, &poser<&ArgsNavigation::annulee>);
    brancher(t.get_NavigationId, &lire<&ArgsNavigation::id>);
    return t;
}();

struct ArgsMessage : Objet {
    std::wstring source;
    std::wstring texte; // ce que la page passe à postMessage : une chaîne
};

// Encodes the message as a JSON string: a page text ok comes out as "ok" with its quotes, and
// quotes inside the text are escaped. TryGetWebMessageAsString returns the same text bare.
HRESULT STDMETHODCALLTYPE message_json(ICoreWebView2WebMessageReceivedEventArgs* soi, LPWSTR* v) {
    *v = copie_com(large(json(utf8(de<ArgsMessage>(soi)->texte)).dump()));
    return S_OK;
}

const ICoreWebView2WebMessageReceivedEventArgsVtbl table_args_message = [] {
    auto t = table_vide<ICoreWebView2WebMessageReceivedEventArgsVtbl>();
    brancher(t.get_Source, &lire_texte<&ArgsMessage::source>);
    t.get_WebMessageAsJson = message_json;
    brancher(t.TryGetWebMessageAsString, &lire_texte<&ArgsMessage::texte>);
    return t;
}();

struct ArgsNouvelleFenetre : AvecReport {
    std::wstring uri;
    BOOL geste = FALSE;
    BOOL traite = FALSE;
    // The view offered by the handler, held by a counted reference. Its presence is logged as
    // vue_donnee; nothing is loaded into it.
    IUnknown* nouvelle = nullptr;
};

HRESULT STDMETHODCALLTYPE nf_vue(ICoreWebView2NewWindowRequestedEventArgs* soi,
                                 ICoreWebView2* vue) {
    auto* a = de<ArgsNouvelleFenetre>(soi);
    bon_fil("args_nouvelle_fenetre", "put_NewWindow");
    // Reference first, release of the previous one after, so setting the same view twice is
    // harmless.
    if (vue) {
        vue->lpVtbl->AddRef(vue);
    }
    if (auto* avant = std::exchange(a->nouvelle, reinterpret_cast<IUnknown*>(vue))) {
        avant->lpVtbl->Release(avant);
    }
    return S_OK;
}
HRESULT STDMETHODCALLTYPE nf_report(ICoreWebView2NewWindowRequestedEventArgs* soi,
                                    ICoreWebView2Deferral** sortie) {
    return prendre_report(de<ArgsNouvelleFenetre>(soi), sortie);
}

const ICoreWebView2NewWindowRequestedEventArgsVtbl table_args_nouvelle_fenetre = [] {
    auto t = table_vide<ICoreWebView2NewWindowRequestedEventArgsVtbl>();
    brancher(t.get_Uri, &lire_texte<&ArgsNouvelleFenetre::uri>);
    brancher(t.put_Handled, &poser<&ArgsNouvelleFenetre::traite>);
    brancher(t.get_Handled, &lire<&ArgsNouvelleFenetre::traite>);
    brancher(t.get_IsUserInitiated, &lire<&ArgsNouvelleFenetre::geste>);
    t.put_NewWindow = nf_vue;
    t.GetDeferral = nf_report;
    return t;
}();

// --- Cadres ---------------------------------------------------------------------------------

struct Vue;

struct Cadre : Objet {
    Vue* vue = nullptr; // sans référence : la vue tient ses cadres
    std::wstring nom;
    bool detruit = false;
};

int numero_vue(const Vue* v);
// Logs a message sent to a frame; the text is noted as given and is not parsed.
HRESULT STDMETHODCALLTYPE cadre_poster_json(ICoreWebView2Frame2* soi, LPCWSTR json_) {
    auto* c = de<Cadre>(soi);
    bon_fil("cadre", "PostWebMessageAsJson");
    // Must come before c->vue is used: that pointer has no reference, and lacher_cadres sets
    // detruit when the view closes or dies. A destroyed frame therefore never follows it.
    if (c->detruit) {
        violation("cadre_detruit", {{"methode", "PostWebMessageAsJson"}, {"cadre", c->numero}});
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    ecrire({{"quoi", "message_poste"},
            {"vue", numero_vue(c->vue)},
            {"cadre", c->numero},
            {"json", utf8(json_)}});
    return S_OK;
}

// Laid out as Frame2, whose first slots are those of Frame, so both interfaces share it. The
// "Cadre." prefix keeps these event names distinct from the view's in the journal.
const ICoreWebView2Frame2Vtbl table_cadre = [] {
    auto t = table_vide<ICoreWebView2Frame2Vtbl>();
    using T = ICoreWebView2Frame2Vtbl;
    brancher(t.get_Name, &lire_texte<&Cadre::nom>);
    brancher(t.IsDestroyed, &lire<&Cadre::detruit>);
    t.PostWebMessageAsJson = cadre_poster_json;
    evenement<"Cadre.NameChanged">(t, &T::add_NameChanged, &T::remove_NameChanged);
    evenement<"Cadre.Destroyed">(t, &T::add_Destroyed, &T::remove_Destroyed);
    evenement<"Cadre.NavigationStarting">(t, &T::add_NavigationStarting,
                                          &T::remove_NavigationStarting);
    evenement<"Cadre.ContentLoading">(t, &T::add_ContentLoading, &T::remove_ContentLoading);
    evenement<"Cadre.NavigationCompleted">(t, &T::add_NavigationCompleted,
                                           &T::remove_NavigationCompleted);
    evenement<"Cadre.DOMContentLoaded">(t, &T::add_DOMContentLoaded, &T::remove_DOMContentLoaded);
    evenement<"Cadre.WebMessageReceived">(t, &T::add_WebMessageReceived,
                                          &T::remove_WebMessageReceived);
    return t;
}();

struct ArgsCadreCree : Objet {
    // A counted reference, released by the detruire set where the event is fired. The frame also
    // has the reference held by its view.
    Cadre* cadre = nullptr;
};

HRESULT STDMETHODCALLTYPE cadre_cree_cadre(ICoreWebView2FrameCreatedEventArgs* soi,
                                           ICoreWebView2Frame** v) {
    auto* a = de<ArgsCadreCree>(soi);
    bon_fil("args_cadre_cree", "get_Frame");
    ++a->cadre->references;
    *v = reinterpret_cast<ICoreWebView2Frame*>(a->cadre);
    return S_OK;
}

const ICoreWebView2FrameCreatedEventArgsVtbl table_args_cadre_cree = [] {
    auto t = table_vide<ICoreWebView2FrameCreatedEventArgsVtbl>();
    t.get_Frame = cadre_cree_cadre;
    return t;
}();

// --- Téléchargements -------------------------------------------------------------------------

struct Telechargement : Objet {
    std::wstring uri;
    std::wstring chemin;
    // Changes once, from in progress to completed or interrupted, before StateChanged is fired.
    COREWEBVIEW2_DOWNLOAD_STATE etat_ = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
    std::int64_t taille = 0;
};

// Serves both the received and the total byte count, so the two are equal: 0 until the file is
// written, then its size.
HRESULT STDMETHODCALLTYPE tel_octets(ICoreWebView2DownloadOperation* soi, INT64* v) {
    *v = de<Telechargement>(soi)->taille;
    return S_OK;
}

const ICoreWebView2DownloadOperationVtbl table_telechargement = [] {
    auto t = table_vide<ICoreWebView2DownloadOperationVtbl>();
    using T = ICoreWebView2DownloadOperationVtbl;
    brancher(t.get_Uri, &lire_texte<&Telechargement::uri>);
    brancher(t.get_ResultFilePath, &lire_texte<&Telechargement::chemin>);
    brancher(t.get_State, &lire<&Telechargement::etat_>);
    t.get_BytesReceived = tel_octets;
    t.get_TotalBytesToReceive = tel_octets;
    // Of these three events, telecharger fires StateChanged. The other two accept handlers so that
    // the caller's registrations and removals can be checked.
    evenement<"Telechargement.StateChanged">(t, &T::add_StateChanged, &T::remove_StateChanged);
    evenement<"Telechargement.BytesReceivedChanged">(t, &T::add_BytesReceivedChanged,
                                                     &T::remove_BytesReceivedChanged);
    evenement<"Telechargement.EstimatedEndTimeChanged">(t, &T::add_EstimatedEndTimeChanged,
                                                        &T::remove_EstimatedEndTimeChanged);
    return t;
}();

struct ArgsTelechargement : AvecReport {
    // A counted reference. The chosen path is stored in the operation and not here, so it reads
    // the same through the event arguments and through the operation.
    Telechargement* operation = nullptr;
    BOOL annule = FALSE;
    BOOL traite = FALSE;
};

HRESULT STDMETHODCALLTYPE at_operation(ICoreWebView2DownloadStartingEventArgs* soi,
                                       ICoreWebView2DownloadOperation** v) {
    auto* a = de<ArgsTelechargement>(soi);
    bon_fil("args_telechargement", "get_DownloadOperation");
    ++a->operation->references;
    *v = reinterpret_cast<ICoreWebView2DownloadOperation*>(a->operation);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE at_chemin(ICoreWebView2DownloadStartingEventArgs* soi, LPWSTR* v) {
    bon_fil("args_telechargement", "get_ResultFilePath");
    *v = copie_com(de<ArgsTelechargement>(soi)->operation->chemin);
    return S_OK;
}
// Replaces the proposed path before the file is written; the continuation in telecharger uses
// whatever is here once the event is settled. Null gives an empty path.
HRESULT STDMETHODCALLTYPE at_choisir(ICoreWebView2DownloadStartingEventArgs* soi, LPCWSTR v) {
    bon_fil("args_telechargement", "put_ResultFilePath");
    de<ArgsTelechargement>(soi)->operation->chemin = v ? v : L"";
    return S_OK;
}
HRESULT STDMETHODCALLTYPE at_report(ICoreWebView2DownloadStartingEventArgs* soi,
                                    ICoreWebView2Deferral** v) {
    return prendre_report(de<ArgsTelechargement>(soi), v);
}

const ICoreWebView2DownloadStartingEventArgsVtbl table_args_telechargement = [] {
    auto t = table_vide<ICoreWebView2DownloadStartingEventArgsVtbl>();
    t.get_DownloadOperation = at_operation;
    brancher(t.get_Cancel, &lire<&ArgsTelechargement::annule>);
    brancher(t.put_Cancel, &poser<&ArgsTelechargement::annule>);
    t.get_ResultFilePath = at_chemin;
    t.put_ResultFilePath = at_choisir;
    brancher(t.get_Handled, &lire<&ArgsTelechargement::traite>);
    brancher(t.put_Handled, &poser<&ArgsTelechargement::traite>);
    t.GetDeferral = at_report;
    return t;
}();

// --- Vue --------------------------------------------------------------------------------------

struct Environnement;

struct Vue : Objet {
    // Counted, so an environment lives at least as long as its views even if the caller has let it
    // go. Released in detruire_vue.
    Environnement* environnement = nullptr;
    // Created at the first get_Settings and kept, so later calls return the same object with the
    // values already written.
    Reglages* reglages = nullptr;
    std::wstring source;
    std::vector<std::wstring> filtres;
    // Each entry owns the reference from the frame's creation. A frame leaves the list when the
    // page removes it, or when the view closes or dies.
    std::vector<Cadre*> cadres;
};

int numero_vue(const Vue* v) {
    return v ? v->numero : 0;
}

// Opens a view method: declares v in the calling function and returns from that function when the
// thread is wrong or the view is closed. Being several statements, it must stand alone and not
// under an if.
#define VUE(soi, methode)                                                                          \
    auto* v = de<Vue>(soi);                                                                        \
    if (!utilisable(v, methode)) {                                                                 \
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);                                            \
    }

// Une adresse passe-t-elle par un filtre (« schéma://hôte/* ») ? Le seul joker est final.
bool filtree(const Vue* v, const std::wstring& uri) {
    for (const std::wstring& f : v->filtres) {
        if (!f.empty() && f.back() == L'*' ? uri.starts_with(f.substr(0, f.size() - 1))
                                           : uri == f) {
            return true;
        }
    }
    return false;
}

Reponse* creer_reponse(IStream* corps, int statut, LPCWSTR raison, LPCWSTR entetes);

// Une requête vers une adresse filtrée : WebResourceRequested, puis la réponse consignée.
void demander_ressource(Vue* v, const std::wstring& uri) {
    auto* a = nouveau<ArgsRessource>("args_ressource", &table_args_ressource,
                                     {&IID_ICoreWebView2WebResourceRequestedEventArgs});
    // Releases request and response with the arguments. Either may still be held by the caller and
    // then lives on.
    a->detruire = [](Objet* o) {
        auto* args = static_cast<ArgsRessource*>(o);
        lacher(args->requete);
        lacher(args->reponse);
        delete args;
    };
    a->requete =
        nouveau<Requete>("requete", &table_requete, {&IID_ICoreWebView2WebResourceRequest});
    a->requete->uri = uri;
    declencher(v, "WebResourceRequested", a);
    // The closure keeps the arguments and the view alive until a deferral completes. This forms no
    // cycle: puis removes the report from the arguments when it hands the closure over.
    puis(a, [a = Tenu(a), vue = Tenu(v), uri] {
        json fait{{"quoi", "ressource"}, {"vue", vue->numero}, {"url", utf8(uri)}};
        if (Reponse* r = a->reponse) {
            const std::string corps = lire_flux(r->corps);
            fait.update({{"statut", r->statut},
                         {"raison", utf8(r->raison)},
                         {"entetes", utf8(r->entetes)},
                         {"taille", corps.size()},
                         {"empreinte", empreinte(corps)}});
        } else {
            fait["statut"] = nullptr; // aucune réponse : le moteur irait au réseau
        }
        ecrire(std::move(fait));
    });
    // Gives up the creation reference; with a pending deferral the arguments survive through the
    // closure.
    lacher(a);
}

// Une navigation du cadre de tête : NavigationStarting pour l'adresse puis pour chaque
// redirection, sous le même identifiant ; annulée, elle s'arrête là.
void naviguer(Vue* v, std::vector<std::wstring> etapes, bool geste) {
    // The list must contain at least one address, since its last one becomes the source. An
    // address with two redirections fires three events with the same id, and redirection is false,
    // true, true.
    const std::uint64_t id = ++etat.navigations;
    for (std::size_t i = 0; i < etapes.size(); ++i) {
        auto* a = nouveau<ArgsNavigation>("args_navigation", &table_args_navigation,
                                          {&IID_ICoreWebView2NavigationStartingEventArgs});
        a->uri = etapes[i];
        a->geste = geste;
        a->redirection = i > 0;
        a->id = id;
        declencher(v, "NavigationStarting", a);
        // Read before the arguments are released, as that may free them.
        const bool annulee = a->annulee != FALSE;
        ecrire({{"quoi", "navigation"},
                {"vue", v->numero},
                {"url", utf8(etapes[i])},
                {"geste", geste},
                {"redirection", i > 0},
                {"annulee", annulee},
                {"id", id}});
        lacher(a);
        // A handler may refuse the step, or close the view while it runs. Either way the source
        // keeps its previous value and no resource is requested.
        if (annulee || v->ferme) {
            return;
        }
    }
    v->source = etapes.back();
    if (filtree(v, v->source)) {
        demander_ressource(v, v->source);
    }
}

HRESULT STDMETHODCALLTYPE vue_reglages(ICoreWebView2_16* soi, ICoreWebView2Settings** sortie) {
    VUE(soi, "get_Settings");
    if (!v->reglages) {
        v->reglages = nouveau<Reglages>(
            "reglages", &table_reglages,
            {&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3});
        v->reglages->vue = v->numero;
    }
    ++v->reglages->references;
    *sortie = reinterpret_cast<ICoreWebView2Settings*>(v->reglages);
    return S_OK;
}

// A view that has not finished a navigation reports about:blank.
HRESULT STDMETHODCALLTYPE vue_source(ICoreWebView2_16* soi, LPWSTR* sortie) {
    VUE(soi, "get_Source");
    *sortie = copie_com(v->source.empty() ? L"about:blank" : v->source);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE vue_naviguer(ICoreWebView2_16* soi, LPCWSTR uri) {
    VUE(soi, "Navigate");
    if (!uri || !*uri) {
        return E_INVALIDARG;
    }
    // Logs the request itself. The later "navigation" lines show what came of it, so a view closed
    // in between leaves this line alone.
    ecrire({{"quoi", "navigate"}, {"vue", v->numero}, {"url", utf8(uri)}});
    // The address is copied because the caller's buffer may be gone when the task runs. The view
    // is held for the same reason, and it may have been closed meanwhile, hence the test inside.
    plus_tard([vue = Tenu(v), adresse = std::wstring(uri)] {
        if (!vue->ferme) {
            naviguer(vue.p, {adresse}, false);
        }
    });
    return S_OK;
}

HRESULT STDMETHODCALLTYPE vue_script(ICoreWebView2_16* soi, LPCWSTR script, IUnknown* fin) {
    VUE(soi, "AddScriptToExecuteOnDocumentCreated");
    const std::string texte = utf8(script);
    // Size and fingerprint instead of the text, which keeps the journal short and still lets a
    // test recognise the script.
    ecrire({{"quoi", "script"},
            {"vue", v->numero},
            {"taille", texte.size()},
            {"empreinte", empreinte(texte)}});
    // The identifier belongs to the closure, so it stays valid while the completion handler reads
    // it. That handler takes a string where others take an object, hence the cast.
    plus_tard([fin = Inconnu(fin), id = std::to_wstring(++etat.jetons)] {
        achever(fin, S_OK, const_cast<wchar_t*>(id.c_str()));
    });
    return S_OK;
}

// The script is logged and not run. The completion receives null, the JSON text for a script
// without a value.
HRESULT STDMETHODCALLTYPE vue_executer(ICoreWebView2_16* soi, LPCWSTR script, IUnknown* fin) {
    VUE(soi, "ExecuteScript");
    ecrire({{"quoi", "execute"}, {"vue", v->numero}, {"script", utf8(script)}});
    plus_tard([fin = Inconnu(fin)] { achever(fin, S_OK, const_cast<wchar_t*>(L"null")); });
    return S_OK;
}

HRESULT STDMETHODCALLTYPE vue_poster_json(ICoreWebView2_16* soi, LPCWSTR texte) {
    VUE(soi, "PostWebMessageAsJson");
    // A null cadre marks a message to the main page; cadre_poster_json puts the frame's number in
    // the same place.
    ecrire(
        {{"quoi", "message_poste"}, {"vue", v->numero}, {"cadre", nullptr}, {"json", utf8(texte)}});
    return S_OK;
}

HRESULT STDMETHODCALLTYPE vue_filtre(ICoreWebView2_16* soi, LPCWSTR uri,
                                     COREWEBVIEW2_WEB_RESOURCE_CONTEXT contexte) {
    VUE(soi, "AddWebResourceRequestedFilter");
    // Filters add up and repeats are kept: filtree stops at the first match, so a duplicate does
    // not fire the event twice.
    v->filtres.emplace_back(uri ? uri : L"");
    ecrire({{"quoi", "filtre"}, {"vue", v->numero}, {"uri", utf8(uri)}, {"contexte", contexte}});
    return S_OK;
}

HRESULT STDMETHODCALLTYPE vue_titre(ICoreWebView2_16* soi, LPWSTR* sortie) {
    VUE(soi, "get_DocumentTitle");
    *sortie = copie_com(L"");
    return S_OK;
}

HRESULT STDMETHODCALLTYPE vue_imprimer(ICoreWebView2_16* soi,
                                       COREWEBVIEW2_PRINT_DIALOG_KIND genre) {
    VUE(soi, "ShowPrintUI");
    ecrire({{"quoi", "impression"},
            {"vue", v->numero},
            {"genre", genre == COREWEBVIEW2_PRINT_DIALOG_KIND_BROWSER ? "navigateur" : "systeme"}});
    return S_OK;
}

HRESULT STDMETHODCALLTYPE vue_arreter(ICoreWebView2_16* soi) {
    VUE(soi, "Stop");
    return S_OK;
}

HRESULT STDMETHODCALLTYPE vue_environnement(ICoreWebView2_16* soi,
                                            ICoreWebView2Environment** sortie);

// Laid out as ICoreWebView2_16, which starts with the slots of every earlier version. brancher is
// used where the function takes the completion handler as a plain IUnknown, the other slots are
// checked by the compiler.
const ICoreWebView2_16Vtbl table_vue = [] {
    auto t = table_vide<ICoreWebView2_16Vtbl>();
    using T = ICoreWebView2_16Vtbl;
    t.get_Settings = vue_reglages;
    t.get_Source = vue_source;
    t.Navigate = vue_naviguer;
    brancher(t.AddScriptToExecuteOnDocumentCreated, &vue_script);
    brancher(t.ExecuteScript, &vue_executer);
    t.PostWebMessageAsJson = vue_poster_json;
    t.AddWebResourceRequestedFilter = vue_filtre;
    t.get_DocumentTitle = vue_titre;
    t.ShowPrintUI = vue_imprimer;
    t.Stop = vue_arreter;
    t.get_Environment = vue_environnement;
    // Registration works for all the events below, so the caller's setup and clean-up can be
    // followed. Those fired come from naviguer, demander_ressource, telecharger and
    // executer_commande.
    evenement<"NavigationStarting">(t, &T::add_NavigationStarting, &T::remove_NavigationStarting);
    evenement<"ContentLoading">(t, &T::add_ContentLoading, &T::remove_ContentLoading);
    evenement<"SourceChanged">(t, &T::add_SourceChanged, &T::remove_SourceChanged);
    evenement<"HistoryChanged">(t, &T::add_HistoryChanged, &T::remove_HistoryChanged);
    evenement<"NavigationCompleted">(t, &T::add_NavigationCompleted,
                                     &T::remove_NavigationCompleted);
    evenement<"FrameNavigationStarting">(t, &T::add_FrameNavigationStarting,
                                         &T::remove_FrameNavigationStarting);
    evenement<"FrameNavigationCompleted">(t, &T::add_FrameNavigationCompleted,
                                          &T::remove_FrameNavigationCompleted);
    evenement<"ProcessFailed">(t, &T::add_ProcessFailed, &T::remove_ProcessFailed);
    evenement<"WebMessageReceived">(t, &T::add_WebMessageReceived, &T::remove_WebMessageReceived);
    evenement<"NewWindowRequested">(t, &T::add_NewWindowRequested, &T::remove_NewWindowRequested);
    evenement<"DocumentTitleChanged">(t, &T::add_DocumentTitleChanged,
                                      &T::remove_DocumentTitleChanged);
    evenement<"ContainsFullScreenElementChanged">(t, &T::add_ContainsFullScreenElementChanged,
                                                  &T::remove_ContainsFullScreenElementChanged);
    evenement<"WebResourceRequested">(t, &T::add_WebResourceRequested,
                                      &T::remove_WebResourceRequested);
    evenement<"WindowCloseRequested">(t, &T::add_WindowCloseRequested,
                                      &T::remove_WindowCloseRequested);
    evenement<"DOMContentLoaded">(t, &T::add_DOMContentLoaded, &T::remove_DOMContentLoaded);
    evenement<"FrameCreated">(t, &T::add_FrameCreated, &T::remove_FrameCreated);
    evenement<"DownloadStarting">(t, &T::add_DownloadStarting, &T::remove_DownloadStarting);
    return t;
}();

// Must not go beyond the layout of table_vue: a newer interface would promise slots past the end
// of the table.
const std::vector<const IID*> interfaces_vue = {
    &IID_ICoreWebView2,    &IID_ICoreWebView2_2,  &IID_ICoreWebView2_3,  &IID_ICoreWebView2_4,
    &IID_ICoreWebView2_5,  &IID_ICoreWebView2_6,  &IID_ICoreWebView2_7,  &IID_ICoreWebView2_8,
    &IID_ICoreWebView2_9,  &IID_ICoreWebView2_10, &IID_ICoreWebView2_11, &IID_ICoreWebView2_12,
    &IID_ICoreWebView2_13, &IID_ICoreWebView2_14, &IID_ICoreWebView2_15, &IID_ICoreWebView2_16};

// Les cadres d'une vue fermée ou détruite ne reçoivent plus rien ; leurs gestionnaires
// restent à la coquille, qui les retire.
void lacher_cadres(Vue* v) {
    // Marks each frame before releasing it, because the caller may still hold it and must find it
    // destroyed. The list is emptied first, so a second call does nothing. No Destroyed event is
    // fired.
    for (Cadre* c : std::exchange(v->cadres, {})) {
        c->detruit = true;
        lacher(c);
    }
}

void fermer_vue(Vue* v) {
    if (v->ferme) {
        return;
    }
    // Set before the handlers are released: their destruction may call the view again, and such
    // calls must already be refused.
    v->ferme = true;
    ecrire({{"quoi", "close"}, {"vue", v->numero}});
    // Comme le moteur : Close lâche les gestionnaires de la vue.
    for (auto& [nom, liste] : v->gestionnaires) {
        relacher_tout(liste);
    }
    lacher_cadres(v);
}

// --- Contrôleur ------------------------------------------------------------------------------

struct Controleur : Objet {
    // A counted reference, kept after Close until the controller dies, so a closed view can still
    // be asked for its number and state.
    Vue* vue = nullptr;
    HWND parent = nullptr;
    RECT bornes{};
    // Starts hidden, so the first put_IsVisible(TRUE) is a change and is logged.
    BOOL visible = FALSE;
};

// Same role as VUE for controllers: declares c and returns from the calling function when the call
// is refused.
#define CONTROLEUR(soi, methode)                                                                   \
    auto* c = de<Controleur>(soi);                                                                 \
    if (!utilisable(c, methode)) {                                                                 \
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);                                            \
    }

HRESULT STDMETHODCALLTYPE ctl_montrer(ICoreWebView2Controller* soi, BOOL v) {
    CONTROLEUR(soi, "put_IsVisible");
    // Only a change is logged; repeating the current value leaves no line.
    if (c->visible != v) {
        ecrire({{"quoi", "visible"}, {"vue", c->numero}, {"valeur", v != FALSE}});
    }
    c->visible = v;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE ctl_focus(ICoreWebView2Controller* soi, COREWEBVIEW2_MOVE_FOCUS_REASON) {
    CONTROLEUR(soi, "MoveFocus");
    ecrire({{"quoi", "focus"}, {"vue", c->numero}});
    return S_OK;
}
HRESULT STDMETHODCALLTYPE ctl_position(ICoreWebView2Controller* soi) {
    CONTROLEUR(soi, "NotifyParentWindowPositionChanged");
    return S_OK;
}
HRESULT STDMETHODCALLTYPE ctl_fermer(ICoreWebView2Controller* soi) {
    // A second Close is stopped by this check and logged as apres_close. The first marks
    // controller and view, so later calls through either are refused.
    CONTROLEUR(soi, "Close");
    c->ferme = true;
    fermer_vue(c->vue);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE ctl_vue(ICoreWebView2Controller* soi, ICoreWebView2** v) {
    CONTROLEUR(soi, "get_CoreWebView2");
    // The caller gets its own reference and can keep the view after letting the controller go.
    ++c->vue->references;
    *v = reinterpret_cast<ICoreWebView2*>(c->vue);
    return S_OK;
}

// The four bounds and visibility accessors and the parent window are plain fields: nothing is
// moved or drawn when they change.
const ICoreWebView2ControllerVtbl table_controleur = [] {
    auto t = table_vide<ICoreWebView2ControllerVtbl>();
    using T = ICoreWebView2ControllerVtbl;
    brancher(t.get_IsVisible, &lire<&Controleur::visible>);
    t.put_IsVisible = ctl_montrer;
    brancher(t.get_Bounds, &lire<&Controleur::bornes>);
    brancher(t.put_Bounds, &poser<&Controleur::bornes>);
    t.MoveFocus = ctl_focus;
    brancher(t.get_ParentWindow, &lire<&Controleur::parent>);
    t.NotifyParentWindowPositionChanged = ctl_position;
    t.Close = ctl_fermer;
    t.get_CoreWebView2 = ctl_vue;
    evenement<"Controleur.ZoomFactorChanged">(t, &T::add_ZoomFactorChanged,
                                              &T::remove_ZoomFactorChanged);
    evenement<"Controleur.MoveFocusRequested">(t, &T::add_MoveFocusRequested,
                                               &T::remove_MoveFocusRequested);
    evenement<"Controleur.GotFocus">(t, &T::add_GotFocus, &T::remove_GotFocus);
    evenement<"Controleur.LostFocus">(t, &T::add_LostFocus, &T::remove_LostFocus);
    evenement<"Controleur.AcceleratorKeyPressed">(t, &T::add_AcceleratorKeyPressed,
                                                  &T::remove_AcceleratorKeyPressed);
    return t;
}();

// --- Environnement ----------------------------------------------------------------------------

struct Environnement : Objet {};

void detruire_vue(Objet* o);
void detruire_controleur(Objet* o);

// Checks its arguments at once, then builds the controller from the loop. S_OK therefore means the
// request was accepted; the outcome goes to fin.
HRESULT STDMETHODCALLTYPE env_controleur(ICoreWebView2Environment* soi, HWND parent,
                                         IUnknown* fin) {
    auto* e = de<Environnement>(soi);
    if (!bon_fil("environnement", "CreateCoreWebView2Controller")) {
        return RPC_E_WRONG_THREAD;
    }
    if (!IsWindow(parent) || !fin) {
        violation("argument", {{"methode", "CreateCoreWebView2Controller"}});
        return E_INVALIDARG;
    }
    plus_tard([env = Tenu(e), parent, fin = Inconnu(fin)] {
        // The window was valid at the call but may have been destroyed before the loop got here;
        // the completion then receives the error and no object.
        if (!IsWindow(parent)) {
            achever(fin, HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE), nullptr);
            return;
        }
        auto* c =
            nouveau<Controleur>("controleur", &table_controleur, {&IID_ICoreWebView2Controller});
        // Numbers start at 1 and are shared by the controller and its view. Commands that name no
        // view go to number 1.
        c->numero = ++etat.vues;
        c->parent = parent;
        c->detruire = detruire_controleur;
        c->vue = nouveau<Vue>("vue", &table_vue, interfaces_vue);
        c->vue->detruire = detruire_vue;
        c->vue->numero = c->numero;
        c->vue->environnement = env.p;
        // The reference behind c->vue->environnement. The one in env ends with this task, so the
        // view needs its own.
        ++env->references;
        // Listed before the completion runs, so the controller can be found by number as soon as
        // the caller has it.
        etat.controleurs[c->numero] = c;
        wchar_t titre[256] = L"";
        GetWindowTextW(parent, titre, 256);
        // The parent's title, rectangle and maximised state at this moment, which lets a test
        // check how the window was set up before its view existed.
        RECT cadre{};
        GetWindowRect(parent, &cadre);
        ecrire({{"quoi", "controleur"},
                {"vue", c->numero},
                {"titre", utf8(titre)},
                {"place", {cadre.left, cadre.top, cadre.right, cadre.bottom}},
                {"agrandie", IsZoomed(parent) != FALSE}});
        achever(fin, S_OK, c);
        // Gives up the creation reference. If the completion handler did not add one, the
        // controller and its view are destroyed here.
        lacher(c);
    });
    return S_OK;
}

// Builds a response holding its own reference to the stream and copies of the texts, so the
// caller's buffers may go. Null texts become empty. The returned object has one reference, which
// passes to the caller.
Reponse* creer_reponse(IStream* corps, int statut, LPCWSTR raison, LPCWSTR entetes) {
    auto* r = nouveau<Reponse>("reponse", &table_reponse, {&IID_ICoreWebView2WebResourceResponse});
    r->corps = corps;
    if (corps) {
        corps->lpVtbl->AddRef(corps);
    }
    r->statut = statut;
    r->raison = raison ? raison : L"";
    r->entetes = entetes ? entetes : L"";
    r->detruire = [](Objet* o) {
        auto* reponse = static_cast<Reponse*>(o);
        if (reponse->corps) {
            reponse->corps->lpVtbl->Release(reponse->corps);
        }
        delete reponse;
    };
    return r;
}

HRESULT STDMETHODCALLTYPE env_reponse(ICoreWebView2Environment*, IStream* corps, int statut,
                                      LPCWSTR raison, LPCWSTR entetes,
                                      ICoreWebView2WebResourceResponse** sortie) {
    if (!bon_fil("environnement", "CreateWebResourceResponse")) {
        return RPC_E_WRONG_THREAD;
    }
    *sortie = reinterpret_cast<ICoreWebView2WebResourceResponse*>(
        creer_reponse(corps, statut, raison, entetes));
    return S_OK;
}

// The same text as GetAvailableCoreWebView2BrowserVersionString returns, so both ways of asking
// agree.
HRESULT STDMETHODCALLTYPE env_version(ICoreWebView2Environment*, LPWSTR* v) {
    *v = copie_com(L"130.0.2849.80");
    return S_OK;
}

const ICoreWebView2EnvironmentVtbl table_environnement = [] {
    auto t = table_vide<ICoreWebView2EnvironmentVtbl>();
    using T = ICoreWebView2EnvironmentVtbl;
    brancher(t.CreateCoreWebView2Controller, &env_controleur);
    t.CreateWebResourceResponse = env_reponse;
    t.get_BrowserVersionString = env_version;
    evenement<"Environnement.NewBrowserVersionAvailable">(t, &T::add_NewBrowserVersionAvailable,
                                                          &T::remove_NewBrowserVersionAvailable);
    return t;
}();

HRESULT STDMETHODCALLTYPE vue_environnement(ICoreWebView2_16* soi,
                                            ICoreWebView2Environment** sortie) {
    VUE(soi, "get_Environment");
    ++v->environnement->references;
    *sortie = reinterpret_cast<ICoreWebView2Environment*>(v->environnement);
    return S_OK;
}

// La vue meurt avec sa dernière référence : ses cadres, ses réglages, l'environnement.
void detruire_vue(Objet* o) {
    // Frames and settings may outlive the view if the caller holds them; the frames are marked
    // destroyed so they no longer use their pointer to it. Releasing the environment may destroy
    // it too.
    auto* v = static_cast<Vue*>(o);
    lacher_cadres(v);
    lacher(std::exchange(v->reglages, nullptr));
    lacher(std::exchange(v->environnement, nullptr));
    delete v;
}

void detruire_controleur(Objet* o) {
    auto* c = static_cast<Controleur*>(o);
    // Removed before the memory goes, since the map holds a bare pointer that a later command
    // would follow.
    etat.controleurs.erase(c->numero);
    lacher(std::exchange(c->vue, nullptr));
    delete c;
}

// --- Commandes du pilote ------------------------------------------------------------------------

Vue* vue_numero(const json& commande) {
    // A command without "vue" means view 1. An unknown or closed view is logged as
    // commande_sans_vue and gives null. The returned pointer carries no reference.
    auto it = etat.controleurs.find(commande.value("vue", 1));
    if (it == etat.controleurs.end() || !it->second->vue || it->second->vue->ferme) {
        ecrire({{"quoi", "commande_sans_vue"}, {"commande", commande}});
        return nullptr;
    }
    return it->second->vue;
}

Cadre* cadre_numero(Vue* v, int numero) {
    // Looks among the frames still in the view, so one that was removed is not found even if the
    // caller still holds it.
    for (Cadre* c : v->cadres) {
        if (c->numero == numero) {
            return c;
        }
    }
    return nullptr;
}

fs::path telechargements() {
    PWSTR chemin = nullptr;
    fs::path dossier;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_CREATE, nullptr, &chemin))) {
        dossier = chemin;
    }
    // Freed whether or not the call succeeded; null is accepted.
    CoTaskMemFree(chemin);
    return dossier;
}

// Plays a download in steps: the event with a proposed path, the handler's decision, then the file
// and the state change in a separate task. The path may be changed until the decision is settled.
void telecharger(Vue* v, const json& commande) {
    auto* op = nouveau<Telechargement>("telechargement", &table_telechargement,
                                       {&IID_ICoreWebView2DownloadOperation});
    op->uri = large(commande.value("url", ""));
    op->chemin = (telechargements() / large(commande.value("nom", "fichier"))).wstring();
    auto* a = nouveau<ArgsTelechargement>("args_telechargement", &table_args_telechargement,
                                          {&IID_ICoreWebView2DownloadStartingEventArgs});
    a->operation = op;
    // A second reference, for the arguments. The first belongs to this function and is dropped at
    // the end.
    ++op->references;
    a->detruire = [](Objet* o) {
        lacher(static_cast<ArgsTelechargement*>(o)->operation);
        delete static_cast<ArgsTelechargement*>(o);
    };
    declencher(v, "DownloadStarting", a);
    puis(a, [a = Tenu(a), vue = Tenu(v), commande] {
        Telechargement* operation = a->operation;
        ecrire({{"quoi", "telechargement"},
                {"vue", vue->numero},
                {"chemin", utf8(operation->chemin)},
                {"traite", a->traite != FALSE},
                {"annule", a->annule != FALSE}});
        // A cancelled download ends here: no file is written and no state change is announced.
        if (a->annule) {
            return;
        }
        // Le moteur écrit le fichier au nom choisi, puis annonce la fin.
        plus_tard([op = Tenu(operation), commande] {
            const std::string contenu = commande.value("contenu", "");
            const bool reussi = commande.value("reussi", true);
            if (reussi) {
                // The stream is closed at the end of this block, before the event below, so a
                // handler can open the finished file. An existing file is replaced. With content
                // "abc", taille becomes 3.
                std::ofstream f(fs::path(op->chemin), std::ios::binary | std::ios::trunc);
                f << contenu;
                op->taille = static_cast<std::int64_t>(contenu.size());
            }
            // Set before the event, because handlers receive no arguments and must ask the
            // operation for its state.
            op->etat_ = reussi ? COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED
                               : COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED;
            ecrire({{"quoi", "telechargement_fini"},
                    {"chemin", utf8(op->chemin)},
                    {"reussi", reussi}});
            declencher(op.p, "Telechargement.StateChanged", nullptr);
        });
    });
    lacher(a);
    lacher(op);
}

// Runs one command from the test on the interface thread. The view is looked up first, so a
// command for a missing view is logged as such even when its kind is unknown.
void executer_commande(const json& commande) {
    const std::string quoi = commande.value("quoi", "");
    Vue* v = vue_numero(commande);
    if (!v) {
        return;
    }
    if (quoi == "naviguer") {
        // The first address, then the redirections in order; the list is never empty, as naviguer
        // requires.
        std::vector<std::wstring> etapes{large(commande.value("url", ""))};
        for (const auto& r : commande.value("redirections", json::array())) {
            etapes.push_back(large(r.get<std::string>()));
        }
        naviguer(v, std::move(etapes), commande.value("geste", false));
    } else if (quoi == "naviguer_cadre") {
        // A frame navigation fires its event and is logged with the handler's decision. It does
        // not change the view's source and asks for no resource.
        auto* a = nouveau<ArgsNavigation>("args_navigation", &table_args_navigation,
                                          {&IID_ICoreWebView2NavigationStartingEventArgs});
        a->uri = large(commande.value("url", ""));
        a->id = ++etat.navigations;
        declencher(v, "FrameNavigationStarting", a);
        ecrire({{"quoi", "navigation_cadre"},
                {"vue", v->numero},
                {"url", commande.value("url", "")},
                {"annulee", a->annulee != FALSE}});
        lacher(a);
    } else if (quoi == "ressource") {
        const std::wstring uri = large(commande.value("url", ""));
        // An address outside the filters raises no event, and the separate journal line lets a
        // test tell this from a request left without a response.
        if (filtree(v, uri)) {
            demander_ressource(v, uri);
        } else {
            ecrire({{"quoi", "ressource_non_filtree"}, {"vue", v->numero}, {"url", utf8(uri)}});
        }
    } else if (quoi == "cadre") {
        auto* c = nouveau<Cadre>("cadre", &table_cadre,
                                 {&IID_ICoreWebView2Frame, &IID_ICoreWebView2Frame2});
        c->numero = ++etat.cadres;
        c->vue = v;
        c->nom = large(commande.value("nom", ""));
        // The list takes over the creation reference, and the arguments add their own below. The
        // frame is in the list before the event, so it is already part of the view when handlers
        // run.
        v->cadres.push_back(c);
        ecrire({{"quoi", "cadre_cree"}, {"vue", v->numero}, {"cadre", c->numero}});
        auto* a = nouveau<ArgsCadreCree>("args_cadre_cree", &table_args_cadre_cree,
                                         {&IID_ICoreWebView2FrameCreatedEventArgs});
        a->cadre = c;
        ++c->references;
        a->detruire = [](Objet* o) {
            lacher(static_cast<ArgsCadreCree*>(o)->cadre);
            delete static_cast<ArgsCadreCree*>(o);
        };
        declencher(v, "FrameCreated", a);
        lacher(a);
    } else if (quoi == "fin_cadre") {
        // Frame numbers start at 1, so a missing number finds nothing and the command does
        // nothing.
        Cadre* c = cadre_numero(v, commande.value("cadre", 0));
        if (!c) {
            return;
        }
        // Once out of the list, the frame lives on the reference the list held; this branch
        // releases it at the end, after the event.
        std::erase(v->cadres, c);
        // Set before the event, so a handler that tries to post to the frame is already refused.
        c->detruit = true;
        declencher(c, "Cadre.Destroyed", nullptr);
        ecrire({{"quoi", "cadre_fini"}, {"vue", v->numero}, {"cadre", c->numero}});
        lacher(c);
    } else if (quoi == "message") {
        auto* a = nouveau<ArgsMessage>("args_message", &table_args_message,
                                       {&IID_ICoreWebView2WebMessageReceivedEventArgs});
        a->source = large(commande.value("source", ""));
        a->texte = large(commande.value("texte", ""));
        // Without a frame, or with null, the message goes to the view. With a frame number that is
        // not found it reaches no handler and nothing is logged.
        if (commande.contains("cadre") && !commande["cadre"].is_null()) {
            if (Cadre* c = cadre_numero(v, commande["cadre"].get<int>())) {
                declencher(c, "Cadre.WebMessageReceived", a);
            }
        } else {
            declencher(v, "WebMessageReceived", a);
        }
        lacher(a);
    } else if (quoi == "nouvelle_fenetre") {
        auto* a =
            nouveau<ArgsNouvelleFenetre>("args_nouvelle_fenetre", &table_args_nouvelle_fenetre,
                                         {&IID_ICoreWebView2NewWindowRequestedEventArgs});
        a->uri = large(commande.value("url", ""));
        // Counts as a user action unless the command says otherwise, the opposite of the default
        // used for "naviguer".
        a->geste = commande.value("geste", true);
        a->detruire = [](Objet* o) {
            auto* args = static_cast<ArgsNouvelleFenetre*>(o);
            if (args->nouvelle) {
                args->nouvelle->lpVtbl->Release(args->nouvelle);
            }
            delete args;
        };
        declencher(v, "NewWindowRequested", a);
        // The result is logged once a deferral completes. If the deferral is abandoned, this line
        // does not appear and the violation takes its place.
        puis(a, [a = Tenu(a), vue = Tenu(v)] {
            ecrire({{"quoi", "nouvelle_fenetre"},
                    {"vue", vue->numero},
                    {"url", utf8(a->uri)},
                    {"traitee", a->traite != FALSE},
                    {"vue_donnee", a->nouvelle != nullptr}});
        });
        lacher(a);
    } else if (quoi == "telecharger") {
        telecharger(v, commande);
    } else if (quoi == "fermer") {
        declencher(v, "WindowCloseRequested", nullptr);
    } else {
        ecrire({{"quoi", "commande_inconnue"}, {"commande", commande}});
    }
}

void lire_commandes() {
    std::error_code e;
    std::vector<fs::path> fichiers;
    for (const auto& entree : fs::directory_iterator(etat.dossier / L"commandes", e)) {
        // Other extensions are skipped, so a writer can fill a file under a temporary name and
        // rename it when complete.
        if (entree.path().extension() == L".json") {
            fichiers.push_back(entree.path());
        }
    }
    // A directory listing has no promised order. Names are compared as text, so 10.json comes
    // before 2.json.
    std::sort(fichiers.begin(), fichiers.end());
    for (const fs::path& f : fichiers) {
        const json commande = lire_json(f);
        // Deleted before the command runs, or the next tick, 20 ms later, would queue it again. A
        // file that is not a JSON object is dropped without a journal line.
        fs::remove(f, e);
        if (commande.is_object()) {
            // Comme un événement de la page : depuis la boucle, une commande à la fois.
            plus_tard([commande] { executer_commande(commande); });
        }
    }
}

LRESULT CALLBACK procedure_poste(HWND fenetre, UINT message, WPARAM w, LPARAM l) {
    if (message == message_tache) {
        std::function<void()> tache;
        {
            std::lock_guard garde(etat.verrou);
            // A message can outlive its task, since bilan empties the queue without removing
            // posted messages.
            if (etat.taches.empty()) {
                return 0;
            }
            // Taken out under the lock and run after it: tasks queue others, write to the journal
            // and release objects, all of which need the mutex.
            tache = std::move(etat.taches.front());
            etat.taches.pop_front();
        }
        tache();
        return 0;
    }
    if (message == WM_TIMER && w == minuterie_commandes) {
        lire_commandes();
        return 0;
    }
    return DefWindowProcW(fenetre, message, w, l);
}

// Ties the DLL to the calling thread: its identifier becomes the reference for bon_fil, and the
// window that receives tasks is created on it. Later calls keep the first thread.
bool preparer_fil() {
    if (etat.poste) {
        return true;
    }
    etat.fil = GetCurrentThreadId();
    WNDCLASSEXW classe{};
    classe.cbSize = sizeof classe;
    classe.lpfnWndProc = procedure_poste;
    classe.hInstance = etat.module; // la classe de cette DLL : une copie chargée à part a la sienne
    classe.lpszClassName = L"WebView2FacticePoste";
    // The result is not read here; without the class, creating the window fails and the function
    // returns false.
    RegisterClassExW(&classe);
    // A message-only window: never visible, and served by whatever loop this thread already runs.
    etat.poste = CreateWindowExW(0, classe.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 classe.hInstance, nullptr);
    if (!etat.poste) {
        return false;
    }
    // Timer messages reach the same window procedure, so commands are read between the caller's
    // own messages and need no extra thread.
    SetTimer(etat.poste, minuterie_commandes, 20, nullptr);
    return true;
}

// Ce que la coquille a demandé à l'environnement, consigné tel quel.
void consigner_options(ICoreWebView2EnvironmentOptions* options, LPCWSTR donnees) {
    json fait{{"quoi", "environnement"}, {"donnees", utf8(donnees)}};
    // Qui est lancé, et avec quoi : une relance (par l'installeur) se reconnaît ici.
    wchar_t programme[MAX_PATH] = L"";
    GetModuleFileNameW(nullptr, programme, MAX_PATH);
    fait["programme"] = utf8(programme);
    int nombre = 0;
    if (LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &nombre)) {
        fait["arguments"] = json::array();
        // Starts at 1 because the first entry is the program, logged separately above. The array
        // is one block, freed by a single LocalFree.
        for (int i = 1; i < nombre; ++i) {
            fait["arguments"].push_back(utf8(arguments[i]));
        }
        LocalFree(static_cast<HLOCAL>(arguments));
    }
    if (options) {
        LPWSTR langue = nullptr;
        if (SUCCEEDED(options->lpVtbl->get_Language(options, &langue))) {
            fait["langue"] = utf8(langue);
        }
        CoTaskMemFree(langue);
        ICoreWebView2EnvironmentOptions4* o4 = nullptr;
        // Options without this interface leave "schemas" out of the line. With it the key is
        // present, as an empty list if no scheme is registered.
        if (SUCCEEDED(options->lpVtbl->QueryInterface(options, IID_ICoreWebView2EnvironmentOptions4,
                                                      reinterpret_cast<void**>(&o4)))) {
            UINT32 n = 0;
            ICoreWebView2CustomSchemeRegistration** schemas = nullptr;
            json liste = json::array();
            // On success the caller owns the result: each registration has a reference to release,
            // each name a string to free, and the array itself is freed last.
            if (SUCCEEDED(o4->lpVtbl->GetCustomSchemeRegistrations(o4, &n, &schemas))) {
                for (UINT32 i = 0; i < n; ++i) {
                    LPWSTR nom = nullptr;
                    BOOL sur = FALSE;
                    BOOL autorite = FALSE;
                    schemas[i]->lpVtbl->get_SchemeName(schemas[i], &nom);
                    schemas[i]->lpVtbl->get_TreatAsSecure(schemas[i], &sur);
                    schemas[i]->lpVtbl->get_HasAuthorityComponent(schemas[i], &autorite);
                    liste.push_back({{"nom", utf8(nom)},
                                     {"sur", sur != FALSE},
                                     {"autorite", autorite != FALSE}});
                    CoTaskMemFree(nom);
                    schemas[i]->lpVtbl->Release(schemas[i]);
                }
                CoTaskMemFree(static_cast<void*>(schemas));
            }
            fait["schemas"] = liste;
            o4->lpVtbl->Release(o4);
        }
    }
    ecrire(std::move(fait));
}

// Hors du moteur, mais seul ce moment le montre : quand le processus finit, l'icône de
// notification de l'application doit être déjà retirée. Windows garderait sinon une icône
// morte jusqu'au passage de la souris ; Wine, lui, l'efface seul avec la fenêtre.
void icone_retiree() {
    HWND fenetre = nullptr;
    // Walks all top-level windows of that class, each search starting after the previous result,
    // until null ends it. Other running processes may have such windows, so the owner is checked.
    while ((fenetre = FindWindowExW(nullptr, fenetre, L"OmbrelisPlateau", nullptr))) {
        DWORD processus = 0;
        GetWindowThreadProcessId(fenetre, &processus);
        if (processus != GetCurrentProcessId()) {
            continue;
        }
        NOTIFYICONDATAW donnees{};
        donnees.cbSize = sizeof donnees;
        donnees.hWnd = fenetre;
        donnees.uID = 1;
        // With no flag set this changes nothing; it succeeds only if the icon exists, which makes
        // it a test of presence.
        if (Shell_NotifyIconW(NIM_MODIFY, &donnees)) {
            violation("icone_non_retiree");
        }
    }
}

// À la fin du processus : ce qui reste tenu, puis le bilan (sa présence prouve une fin
// par ExitProcess, pas un plantage).
void bilan() {
    std::deque<std::function<void()>> abandonnees;
    {
        std::lock_guard garde(etat.verrou);
        // Swapped out under the lock and destroyed outside it. The closures release the objects
        // they hold, and relacher takes the same mutex. Without this step those objects would
        // count as held by the caller.
        abandonnees.swap(etat.taches);
    }
    abandonnees.clear(); // ce que le moteur allait faire ne compte pas
    json restes = json::array();
    std::vector<Objet*> vivants;
    {
        std::lock_guard garde(etat.verrou);
        // Copied so that the loop below and the calls to violation can run without the lock.
        vivants.assign(etat.vivants.begin(), etat.vivants.end());
    }
    for (Objet* o : vivants) {
        json gestionnaires = json::array();
        for (const auto& [nom, liste] : o->gestionnaires) {
            if (!liste.empty()) {
                gestionnaires.push_back(nom);
            }
        }
        restes.push_back({{"objet", o->genre},
                          {"numero", o->numero},
                          {"references", o->references.load()},
                          {"gestionnaires", gestionnaires}});
    }
    if (!restes.empty()) {
        // One violation for all remaining objects, with their kind, number, reference count and
        // the events still registered, so the holder can be found.
        violation("objets_tenus_a_la_fin", {{"objets", restes}});
    }
    // Before the count is read, so that an icon left behind is included in the final number.
    icone_retiree();
    int violations = 0;
    {
        std::lock_guard garde(etat.verrou);
        violations = etat.violations;
    }
    ecrire({{"quoi", "fin"}, {"violations", violations}});
}

} // namespace

extern "C" {

// Reads nothing from the control directory and writes no journal line, so it works before any
// environment is created.
__declspec(dllexport) HRESULT STDAPICALLTYPE
GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
    if (!version) {
        return E_POINTER;
    }
    // Wine initialise COM sur tout fil qui crée une fenêtre (pour sa fenêtre d'IME) ;
    // Windows ne le promet pas. Sans IME, seul ce que fait l'application compte. La
    // coquille demande cette version avant toute fenêtre.
    ImmDisableIME(static_cast<DWORD>(-1));
    *version = copie_com(L"130.0.2849.80");
    return S_OK;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR donnees, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* fin) {
    // Comes first because every later check reports through the journal.
    if (!ouvrir_journal()) {
        return E_FAIL; // pas de dossier de pilotage : rien à essayer
    }
    if (!fin) {
        return E_POINTER;
    }
    // Le moteur exige un appartement simple sur le fil d'interface.
    APTTYPE type{};
    APTTYPEQUALIFIER qualificatif{};
    const HRESULT appartement = CoGetApartmentType(&type, &qualificatif);
    // A thread without COM makes the call fail; a multithreaded apartment succeeds with another
    // type. Both are refused, and the logged code and type show which it was.
    if (FAILED(appartement) || (type != APTTYPE_STA && type != APTTYPE_MAINSTA)) {
        violation("com_non_initialise", {{"code", static_cast<long>(appartement)}, {"type", type}});
        return CO_E_NOTINITIALIZED;
    }
    // Once the thread is fixed, another environment must be requested from the same one.
    if (etat.poste && GetCurrentThreadId() != etat.fil) {
        violation("fil",
                  {{"objet", "chargeur"}, {"methode", "CreateCoreWebView2EnvironmentWithOptions"}});
        return RPC_E_WRONG_THREAD;
    }
    if (!preparer_fil()) {
        return E_FAIL;
    }
    consigner_options(options, donnees);
    const json reglages = lire_json(etat.dossier / L"reglages.json");
    // Read as a 64-bit number and then narrowed, since failure codes exceed a signed 32-bit value
    // when written in decimal: 2147942405 becomes 0x80070005, which is negative and counts as a
    // failure. A missing file or key gives S_OK.
    const HRESULT echec = reglages.is_object()
                              ? static_cast<HRESULT>(reglages.value("echec_environnement", 0ll))
                              : S_OK;
    // A requested failure also arrives through the completion, from the loop, while the call
    // itself returns S_OK.
    plus_tard([fin = Inconnu(fin), echec] {
        if (FAILED(echec)) {
            achever(fin, echec, nullptr);
            return;
        }
        auto* e = nouveau<Environnement>("environnement", &table_environnement,
                                         {&IID_ICoreWebView2Environment});
        achever(fin, S_OK, e);
        // The creation reference; the environment survives if the handler added its own.
        lacher(e);
    });
    return S_OK;
}

BOOL WINAPI DllMain(HINSTANCE module, DWORD raison, LPVOID fin_du_processus) {
    if (raison == DLL_PROCESS_ATTACH) {
        etat.module = module;
    }
    // If the journal was never opened there is nothing to report. Otherwise bilan runs while the
    // handle is still valid, as its line is the last one written.
    if (raison == DLL_PROCESS_DETACH && etat.journal != INVALID_HANDLE_VALUE) {
        bilan();
        // Déchargée avant la fin (FreeLibrary) : sa fenêtre et sa classe partent avec elle.
        if (!fin_du_processus && etat.poste) {
            DestroyWindow(etat.poste);
            UnregisterClassW(L"WebView2FacticePoste", module);
        }
        CloseHandle(etat.journal);
        etat.journal = INVALID_HANDLE_VALUE;
    }
    return TRUE;
}

} // extern "C"
