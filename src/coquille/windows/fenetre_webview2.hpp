#pragma once
// Les fenêtres de l'application sur Microsoft Edge WebView2 : une fenêtre Win32, son
// contrôleur WebView2 (créé dès que l'environnement est prêt), le pont, les pages
// locales et les crochets de navigation, de nouvelle fenêtre et de téléchargement.

#include "coquille/coquille.hpp"
#include "coquille/registre_fenetres.hpp"
#include "coquille/windows/com.hpp"
#include "coquille/windows/fil_interface.hpp"
#include "coquille/windows/geometrie_windows.hpp"

#include <WebView2.h>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace coquille::windows {

// Ce qu'une fenêtre demande à la coquille.
class HoteWebView2 {
public:
    virtual ~HoteWebView2() = default;
    virtual FilInterface& fil() = 0;
    virtual Pont& pont() = 0;
    virtual MemoireFenetres* memoire() = 0;
    // Appelle `pret` avec l'environnement, tout de suite s'il existe, sinon dès sa
    // création (fil d'interface).
    virtual void avec_environnement(std::function<void(ICoreWebView2Environment*)> pret) = 0;
    virtual void fenetre_detruite(const std::string& label) = 0;
};

// Le chargeur de WebView2 (WebView2Loader.dll, à côté de l'exécutable) et la version
// du moteur installé. Échec : le texte que l'utilisateur lira.
struct ChargeurWebView2 {
    using Creer =
        HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                 ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
    Creer creer_environnement = nullptr;
    std::string version_moteur;
};
std::expected<ChargeurWebView2, std::string> charger_webview2();

// Options de l'environnement : langue française, schéma local sûr avec autorité.
Com<ICoreWebView2EnvironmentOptions> options_environnement();

class FenetreWebView2 final : public FenetreDe<FenetreWebView2> {
public:
    FenetreWebView2(HoteWebView2& hote, DescriptionFenetre description);
    ~FenetreWebView2() override;
    FenetreWebView2(const FenetreWebView2&) = delete;
    FenetreWebView2& operator=(const FenetreWebView2&) = delete;

    // Fil d'interface : la fenêtre Win32, la mémoire des fenêtres, puis la vue web.
    std::expected<void, std::string> demarrer() override;
    GeometrieFenetre* geometrie_ouverte() override { return fenetre_ ? &geometrie_ : nullptr; }

    std::string label() const override { return description_.label; }
    std::expected<void, std::string> naviguer(std::string_view url) override;
    // WebView2 n'a pas d'opération qui ouvre une connexion sans requête : sans effet.
    void prechauffer(std::string_view) override {}
    void evaluer(std::string_view script) override;
    std::expected<void, std::string> imprimer() override;
    void restaurer() override;
    void montrer() override;
    void focaliser() override;
    std::string url_courante() const override;
    void fermer() override;
    // Ferme la vue et lâche tout objet WebView2 (fin de la vue ou du programme).
    void liberer_vue();

private:
    static LRESULT CALLBACK procedure(HWND, UINT, WPARAM, LPARAM);
    LRESULT message(HWND, UINT, WPARAM, LPARAM);
    void creer_vue(ICoreWebView2Environment* environnement);
    void vue_prete(ICoreWebView2Controller* controleur);
    void brancher_evenements();
    void recevoir_appel(ICoreWebView2WebMessageReceivedEventArgs* args, bool haut,
                        std::function<void(const std::wstring&)> repondre);
    void adapter_vue();
    void oublier_cadres(std::uint64_t seul = 0);

    HoteWebView2& hote_;
    DescriptionFenetre description_;
    HWND fenetre_ = nullptr;
    GeometrieWindows geometrie_{nullptr};
    Com<ICoreWebView2Environment> environnement_;
    Com<ICoreWebView2Controller> controleur_;
    Com<ICoreWebView2> vue_;
    std::optional<std::string> a_charger_; // demandé avant que la vue existe
    // Un sous-cadre et ses gestionnaires, retirés à sa fin ou à celle de la vue.
    struct Cadre {
        Com<ICoreWebView2Frame2> cadre;
        std::uint64_t numero = 0; // ce que ses gestionnaires retiennent de lui
        EventRegistrationToken message{};
        EventRegistrationToken fin{};
    };
    std::vector<Cadre> cadres_;
    std::uint64_t cadres_crees_ = 0;
    std::pair<std::int32_t, std::int32_t> derniere_position_{};
};

} // namespace coquille::windows
