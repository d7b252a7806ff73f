#pragma once
// Services de bureau sur GTK : boîtes de message, notifications (libnotify),
// ouvreur du système ; l'icône de la zone de notification est dans plateau_sni.hpp.

#include "coquille/coquille.hpp"
#include "plateau_sni.hpp"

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

// L'icône embarquée (32 × 32 RGBA) en image, ou nulle si elle manque ; à libérer.
GdkPixbuf* image_embarquee();

// Icône par défaut des fenêtres, tirée de l'icône embarquée.
void installer_icone_par_defaut();

// L'icône embarquée écrite en PNG pour qui la veut par fichier (les notifications) :
// $XDG_RUNTIME_DIR/<identifiant>/icone.png. Écrite au premier appel (fil d'interface) ;
// rien si l'écriture a échoué.
const std::optional<std::string>& icone_privee();

} // namespace coquille::gtk
