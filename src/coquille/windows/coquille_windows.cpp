#include "coquille/windows/coquille_windows.hpp"

#include "configuration/configuration.hpp"
#include "coquille/windows/fil_interface.hpp"
#include "coquille/windows/instance_unique.hpp"
#include "coquille/windows/services_windows.hpp"

#include <shobjidl.h>

#include <optional>

namespace coquille::windows {

namespace {

class CoquilleWindows final : public Coquille, public Fenetres {
public:
    CoquilleWindows(TablePermissions table, std::vector<std::string> arguments)
        : pont_(std::move(table)), taches_(creer_taches()),
          plateau_(
              fil_,
              [this](const std::string& id) {
                  if (menu_) {
                      menu_(id);
                  }
              },
              configuration::icone_fenetre()),
          notifications_(fil_, plateau_), arguments_(std::move(arguments)) {}

    // Coquille
    Fenetres& fenetres() override { return *this; }
    Dialogues& dialogues() override { return dialogues_; }
    Notifications& notifications() override { return notifications_; }
    Ouvreur& ouvreur() override { return ouvreur_; }
    Plateau& plateau() override { return plateau_; }
    Taches& taches() override { return *taches_; }
    Pont& pont() override { return pont_; }

    bool garder_instance_unique(std::function<void()> ouvrir) override {
        DemarrageTransmis transmis;
        std::error_code erreur;
        transmis.dossier = std::filesystem::current_path(erreur);
        transmis.arguments = arguments_;
        ouvrir_ = std::move(ouvrir);
        // Les données transmises sont ignorées : seul le démarrage compte.
        const auto issue = instance_.revendiquer(
            configuration::identifiant, transmis, [this](DemarrageTransmis) {
                fil_.poster([this] {
                    if (ouvrir_) {
                        ouvrir_();
                    }
                });
            });
        return issue == InstanceUnique::Issue::premiere;
    }

    void installer_memoire_fenetres(std::filesystem::path fichier) override {
        memoire_.emplace(std::move(fichier));
    }

    void enregistrer_menu(GestionnaireMenu gestionnaire) override {
        menu_ = std::move(gestionnaire);
    }

    void quitter(int code) override {
        if (!fil_.quitter(code)) {
            menage_de_sortie();
            ExitProcess(static_cast<UINT>(code));
        }
    }

    int executer() override {
        const int code = fil_.boucle();
        menage_de_sortie();
        return code;
    }

    // Fenetres — la vue web arrive avec WebView2.
    std::expected<std::shared_ptr<Fenetre>, std::string>
    creer_fenetre(DescriptionFenetre) override {
        return std::unexpected(
            std::string("la vue web (WebView2) n'est pas encore prise en charge par cette version"));
    }

    std::shared_ptr<Fenetre> trouver(std::string_view) override { return nullptr; }

private:
    void menage_de_sortie() {
        if (memoire_) {
            memoire_->sortie({});
        }
    }

    FilInterface fil_;
    Pont pont_;
    std::unique_ptr<Taches> taches_;
    DialoguesWindows dialogues_;
    PlateauWindows plateau_;
    NotificationsWindows notifications_;
    OuvreurWindows ouvreur_;
    std::vector<std::string> arguments_;
    std::optional<MemoireFenetres> memoire_;
    GestionnaireMenu menu_;
    std::function<void()> ouvrir_;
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
    for (int i = 1; i < n; ++i) {
        arguments.push_back(etroit(liste[i]));
    }
    LocalFree(liste);
    return arguments;
}

std::expected<std::unique_ptr<Coquille>, std::string>
creer_coquille(std::vector<std::string> arguments) {
    // Les bulles et la barre des tâches rangent l'application sous son identifiant.
    SetCurrentProcessExplicitAppUserModelID(large(configuration::identifiant).c_str());
    auto table = TablePermissions::statique();
    if (!table) {
        return std::unexpected(table.error());
    }
    return std::make_unique<CoquilleWindows>(std::move(*table), std::move(arguments));
}

} // namespace coquille::windows
