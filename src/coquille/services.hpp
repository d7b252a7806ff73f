#pragma once
// Petits services de bureau : notifications, ouvreur du système, icône de la zone
// de notification avec son menu. Appelables de n'importe quel fil.

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace coquille {

class Notifications {
public:
    virtual ~Notifications() = default;
    // Une notification qui ne peut pas s'afficher est abandonnée sans bruit.
    virtual void notifier(std::string_view titre, std::string_view corps) = 0;
};

class Ouvreur {
public:
    virtual ~Ouvreur() = default;
    // Confie l'URL entière à l'application par défaut de son schéma ; échec ignoré.
    virtual void ouvrir(std::string_view url) = 0;
};

// Une entrée du menu ; un identifiant vide fait un séparateur.
struct EntreeMenu {
    std::string id;
    std::string libelle;
};

struct DescriptionPlateau {
    std::string id;        // "principale"
    std::string infobulle; // le nom du produit
    std::vector<EntreeMenu> menu;
    // L'image est l'icône par défaut des fenêtres de l'application (sinon aucune).
};

class Plateau {
public:
    virtual ~Plateau() = default;
    // Crée l'icône, une fois par exécution. Un clic, de l'un ou l'autre bouton,
    // ouvre le menu ; chaque entrée choisie est remise au gestionnaire de menu
    // enregistré (Coquille::enregistrer_menu), sur le fil d'interface.
    virtual std::expected<void, std::string> creer_plateau(DescriptionPlateau description) = 0;
};

} // namespace coquille
