#pragma once
// Services de bureau sur GTK : boîtes de message, notifications (libnotify),
// ouvreur du système, icône de la zone de notification (AppIndicator).

#include "coquille/coquille.hpp"

#include <gtk/gtk.h>
#include <memory>
#include <optional>
#include <string>

namespace coquille::gtk {

class DialoguesGtk final : public Dialogues {
public:
    std::future<bool> montrer(Dialogue dialogue) override;
};

class NotificationsGtk final : public Notifications {
public:
    NotificationsGtk();
    ~NotificationsGtk() override;
    NotificationsGtk(const NotificationsGtk&) = delete;
    NotificationsGtk& operator=(const NotificationsGtk&) = delete;
    void notifier(std::string_view titre, std::string_view corps) override;
};

class OuvreurGtk final : public Ouvreur {
public:
    void ouvrir(std::string_view url) override;
};

class PlateauGtk final : public Plateau {
public:
    // Le gestionnaire de menu de la coquille, appelé sur le fil d'interface.
    explicit PlateauGtk(std::function<void(const std::string&)> choix);
    ~PlateauGtk() override;
    PlateauGtk(const PlateauGtk&) = delete;
    PlateauGtk& operator=(const PlateauGtk&) = delete;
    std::expected<void, std::string> creer_plateau(DescriptionPlateau description) override;

    // L'indicateur et sa veille ; défini dans services_gtk.cpp.
    struct Etat;

private:
    std::unique_ptr<Etat> etat_;
};

// Icône par défaut des fenêtres, tirée de l'icône embarquée (32 × 32 RGBA).
void installer_icone_par_defaut();

// L'icône embarquée écrite en PNG pour ceux qui la cherchent par fichier ou par
// thème (plateau, notifications) : une construction non installée a la sienne.
struct IconePrivee {
    std::string theme;   // dossier de thème : hicolor/32x32/apps/<identifiant>.png
    std::string fichier; // ce PNG
};
// Écrite au premier appel (fil d'interface) ; rien si l'écriture a échoué.
const std::optional<IconePrivee>& icone_privee();

} // namespace coquille::gtk
