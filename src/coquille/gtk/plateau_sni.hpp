#pragma once
// Icône de la zone de notification sur GTK : un StatusNotifierItem à nous, exporté par
// GDBus, dont le menu est servi par libdbusmenu (com.canonical.dbusmenu). Là où aucun
// gardien StatusNotifierWatcher n'existe (zone de notification XEmbed seule), une
// GtkStatusIcon porte la même infobulle et le même menu.

#include "coquille/services.hpp"

#include <functional>
#include <memory>
#include <string>

namespace coquille::gtk {

class PlateauGtk final : public Plateau {
public:
    // Le gestionnaire de menu de la coquille, appelé sur le fil d'interface.
    explicit PlateauGtk(std::function<void(const std::string&)> choix);
    ~PlateauGtk() override;
    PlateauGtk(const PlateauGtk&) = delete;
    PlateauGtk& operator=(const PlateauGtk&) = delete;
    std::expected<void, std::string> creer_plateau(DescriptionPlateau description) override;

    // L'objet exporté, son menu et la veille du gardien ; défini dans plateau_sni.cpp.
    struct Etat;

private:
    std::unique_ptr<Etat> etat_;
};

} // namespace coquille::gtk
