/*
 * Carries platform events to callbacks the application has stored. Menu choices go through menu_,
 * and a later copy's arrival is posted to the interface thread before ouvrir_ runs. Both are
 * looked up when the event is handled, and an unset one is ignored.
 */
#include "coquille/coquille_commune.hpp"

#include <system_error>
#include <utility>

namespace coquille {

// fil_ is declared before registre_, so it is already initialised when registre_ receives it; keep
// that member order.
CoquilleCommune::CoquilleCommune(FilInterface fil, TablePermissions table,
                                 std::vector<std::string> arguments)
    : fil_(std::move(fil)), registre_(*this, fil_), pont_(std::move(table)),
      taches_(creer_taches()), arguments_(std::move(arguments)) {}

void CoquilleCommune::installer_memoire_fenetres(std::filesystem::path fichier) {
    registre_.installer_memoire(std::move(fichier));
}

void CoquilleCommune::enregistrer_menu(GestionnaireMenu gestionnaire) {
    menu_ = std::move(gestionnaire);
}

GestionnaireMenu CoquilleCommune::choix_du_menu() {
    return [this](const std::string& id) {
        if (menu_) {
            menu_(id);
        }
    };
}

DemarrageTransmis CoquilleCommune::demarrage() const {
    DemarrageTransmis transmis;
    std::error_code erreur;
    // With the error_code overload, a failed lookup yields an empty path instead of throwing.
    transmis.dossier = std::filesystem::current_path(erreur);
    transmis.arguments = arguments_;
    return transmis;
}

// Sur le fil d'écoute de l'instance unique.
void CoquilleCommune::copie_suivante() {
    fil_.poster([this] {
        if (ouvrir_) {
            ouvrir_();
        }
    });
}

} // namespace coquille
