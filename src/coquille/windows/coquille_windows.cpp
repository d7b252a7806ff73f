#include "coquille/windows/coquille_windows.hpp"

#include "configuration/configuration.hpp"
#include "coquille/coquille_commune.hpp"
#include "coquille/windows/fenetre_webview2.hpp"
#include "coquille/windows/fil_interface.hpp"
#include "coquille/windows/instance_unique.hpp"
#include "coquille/windows/services_windows.hpp"

#include <iostream>
#include <shlobj.h>
#include <shobjidl.h>

namespace coquille::windows {

namespace {

// Dossier des données de la vue web : sous les données locales de l'utilisateur, au
// nom de l'identifiant de l'application.
std::filesystem::path dossier_donnees_vue() {
    PWSTR chemin = nullptr;
    std::filesystem::path dossier;
    // On failure the path stays empty, and avec_environnement then passes null so that WebView2
    // picks its own default folder.
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &chemin))) {
        dossier = std::filesystem::path(chemin) / large(configuration::identifiant);
    }
    // The string must be freed whether or not the call succeeded; CoTaskMemFree accepts null.
    CoTaskMemFree(chemin);
    return dossier;
}

// La boucle de messages naît avant le fil d'interface qui y poste, et meurt après lui.
struct AvecBoucle {
    BoucleMessages boucle_;
};

class CoquilleWindows final : private AvecBoucle, public CoquilleCommune, public HoteWebView2 {
public:
    CoquilleWindows(TablePermissions table, std::vector<std::string> arguments,
                    ChargeurWebView2 chargeur)
        : CoquilleCommune(boucle_.fil(), std::move(table), std::move(arguments)),
          chargeur_(chargeur), plateau_(fil_, choix_du_menu(), configuration::icone_fenetre()),
          notifications_(fil_, plateau_) {
        brancher({&dialogues_, &notifications_, &ouvreur_, &plateau_});
    }

    // Les fenêtres partent avant l'environnement de la vue web.
    ~CoquilleWindows() override { registre_.vider(); }
    CoquilleWindows(const CoquilleWindows&) = delete;
    CoquilleWindows& operator=(const CoquilleWindows&) = delete;

    // Coquille
    Pont& pont() override { return pont_; }

    bool garder_instance_unique(std::function<void()> ouvrir) override {
        return revendiquer(instance_, std::move(ouvrir));
    }

    void quitter(int code) override {
        if (!boucle_.quitter(code)) {
            menage_de_sortie();
            ExitProcess(static_cast<UINT>(code));
        }
    }

    int executer() override {
        const int code = boucle_.boucle();
        menage_de_sortie();
        return code;
    }

    // PlateformeFenetres
    std::unique_ptr<FenetreTenue> construire(DescriptionFenetre description) override {
        return std::make_unique<FenetreWebView2>(*this, std::move(description));
    }

    // HoteWebView2
    FilInterface& fil() override { return fil_; }
    MemoireFenetres* memoire() override { return registre_.memoire(); }

    void avec_environnement(std::function<void(ICoreWebView2Environment*)> pret) override {
        if (environnement_) {
            pret(environnement_.get());
            return;
        }
        en_attente_.push_back(std::move(pret));
        if (environnement_demande_) {
            return;
        }
        environnement_demande_ = true;
        auto fin = rappel<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                          IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                          ICoreWebView2Environment*>(
            [this](HRESULT resultat, ICoreWebView2Environment* environnement) -> HRESULT {
                if (FAILED(resultat) || !environnement) {
                    echec_environnement(resultat);
                    return S_OK;
                }
                environnement_ = Com<ICoreWebView2Environment>::garder(environnement);
                for (auto& attente : std::exchange(en_attente_, {})) {
                    attente(environnement_.get());
                }
                return S_OK;
            });
        const auto dossier = dossier_donnees_vue();
        const HRESULT lance =
            chargeur_.creer_environnement(nullptr, dossier.empty() ? nullptr : dossier.c_str(),
                                          options_environnement().get(), fin.get());
        if (FAILED(lance)) {
            echec_environnement(lance);
        }
    }

    void fenetre_detruite(const std::string& label) override { registre_.fenetre_detruite(label); }

private:
    // Sans environnement, aucune fenêtre ne peut montrer de page : un échec du démarrage.
    void echec_environnement(HRESULT code) {
        std::cerr << "l'application n'a pas pu démarrer: le moteur Microsoft Edge WebView2 "
                     "n'a pas pu démarrer ("
                  << texte_hresult(code) << ")" << std::endl;
        en_attente_.clear();
        echec_demarrage_ = true;
        quitter(101);
    }

    // Toute fin passe ici (Quitter, dernière fenêtre, passation à l'installeur) : le
    // programme finit ensuite sans détruire ses objets.
    void menage_de_sortie() {
        plateau_.retirer();
        // Un démarrage manqué n'a aucun état de fenêtre à retenir.
        if (!echec_demarrage_) {
            registre_.sortie();
        }
        // Plus rien de WebView2 n'est tenu : le moteur se ferme proprement. Ses objets ne
        // se touchent que du fil d'interface (une fin de secours peut venir d'ailleurs).
        if (!fil_.courant()) {
            return;
        }
        // Le registre ne tient que des FenetreWebView2 : c'est ce que construire() rend.
        registre_.pour_chaque(
            [](FenetreTenue& fenetre) { static_cast<FenetreWebView2&>(fenetre).liberer_vue(); });
        en_attente_.clear();
        environnement_ = nullptr;
    }

    ChargeurWebView2 chargeur_;
    DialoguesWindows dialogues_;
    PlateauWindows plateau_;
    NotificationsWindows notifications_;
    OuvreurWindows ouvreur_;
    Com<ICoreWebView2Environment> environnement_;
    bool environnement_demande_ = false;
    bool echec_demarrage_ = false;
    std::vector<std::function<void(ICoreWebView2Environment*)>> en_attente_;
    InstanceUnique instance_;
};

} // namespace

std::vector<std::string> arguments_du_processus() {
    std::vector<std::string> arguments;
    int n = 0;
    wchar_t** liste = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!liste) {
        return arguments;
    }
    // Starts at 1 to skip the program: "app.exe a b" gives n = 3 and two arguments.
    for (int i = 1; i < n; ++i) {
        arguments.push_back(etroit(liste[i]));
    }
    // The system returns the array and its strings as one block, so a single LocalFree releases
    // everything.
    LocalFree(liste);
    return arguments;
}

std::expected<std::unique_ptr<Coquille>, std::string>
creer_coquille(std::vector<std::string> arguments) {
    // WebView2 exige un appartement simple sur le fil d'interface (celui-ci) : sans lui,
    // la création de l'environnement échoue (CO_E_NOTINITIALIZED).
    if (const HRESULT com =
            CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        FAILED(com)) {
        return std::unexpected("COM n'a pas pu s'initialiser (" + texte_hresult(com) + ")");
    }
    // Les bulles et la barre des tâches rangent l'application sous son identifiant.
    SetCurrentProcessExplicitAppUserModelID(large(configuration::identifiant).c_str());
    auto table = TablePermissions::statique();
    if (!table) {
        return std::unexpected(table.error());
    }
    // Sans moteur WebView2, rien à montrer : le démarrage échoue avant toute fenêtre.
    auto chargeur = charger_webview2();
    if (!chargeur) {
        return std::unexpected(chargeur.error());
    }
    return std::make_unique<CoquilleWindows>(std::move(*table), std::move(arguments), *chargeur);
}

} // namespace coquille::windows
