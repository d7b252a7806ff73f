#pragma once
// Ce que les coquilles de plateforme partagent : le fil d'interface, le registre des
// fenêtres, le pont, les tâches, le menu de l'icône et, pour l'instance unique, ce
// qu'une copie transmet et « ouvrir » porté au fil d'interface. La plateforme ajoute
// ses services, sa boucle et ses fenêtres (PlateformeFenetres).

#include "configuration/configuration.hpp"
#include "coquille/coquille.hpp"
#include "coquille/fil_interface.hpp"
#include "coquille/registre_fenetres.hpp"
#include "coquille/remise.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace coquille {

class CoquilleCommune : public Coquille, public PlateformeFenetres {
public:
    Fenetres& fenetres() override { return registre_; }
    Dialogues& dialogues() override { return *services_.dialogues; }
    Notifications& notifications() override { return *services_.notifications; }
    Ouvreur& ouvreur() override { return *services_.ouvreur; }
    Plateau& plateau() override { return *services_.plateau; }
    Taches& taches() override { return *taches_; }
    Pont& pont() override { return pont_; }
    void installer_memoire_fenetres(std::filesystem::path fichier) override;
    void enregistrer_menu(GestionnaireMenu gestionnaire) override;

protected:
    // Sur le fil d'interface. `arguments` n'est pas lu : une copie suivante le transmet
    // seulement à la première.
    CoquilleCommune(FilInterface fil, TablePermissions table, std::vector<std::string> arguments);

    // Les services de la plateforme, membres de la coquille dérivée : branchés par son
    // constructeur.
    struct ServicesPlateforme {
        Dialogues* dialogues = nullptr;
        Notifications* notifications = nullptr;
        Ouvreur* ouvreur = nullptr;
        Plateau* plateau = nullptr;
    };
    void brancher(ServicesPlateforme services) { services_ = services; }

    // Pour l'icône de la plateforme : chaque choix de son menu, sur le fil d'interface.
    GestionnaireMenu choix_du_menu();

    // Revendique l'instance unique de la plateforme. Vrai : cette copie est la première,
    // et `ouvrir` est porté au fil d'interface à chaque copie suivante (les données
    // transmises sont ignorées : seul le démarrage compte).
    template <class Instance> bool revendiquer(Instance& instance, std::function<void()> ouvrir) {
        ouvrir_ = std::move(ouvrir);
        return instance.revendiquer(configuration::identifiant, demarrage(),
                                    [this](DemarrageTransmis) { copie_suivante(); }) ==
               Instance::Issue::premiere;
    }

    FilInterface fil_;
    RegistreFenetres registre_;
    Pont pont_;
    std::unique_ptr<Taches> taches_;

private:
    // Ce que cette copie transmettrait à la première : dossier courant, ligne de commande.
    DemarrageTransmis demarrage() const;
    void copie_suivante();

    ServicesPlateforme services_;
    std::vector<std::string> arguments_;
    GestionnaireMenu menu_;
    std::function<void()> ouvrir_;
};

} // namespace coquille
