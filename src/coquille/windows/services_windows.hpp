#pragma once
// Services de bureau sur Windows : boîtes de dialogue des tâches, bulles de la zone
// de notification, ouvreur du système (verbe « open »), icône et menu de la zone
// de notification.

#include "coquille/coquille.hpp"
#include "coquille/windows/fil_interface.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace coquille::windows {

// Identifiants des boutons d'un dialogue : seul le premier vaut acceptation.
inline constexpr int bouton_accepter = 100;
inline constexpr int bouton_annuler = 101;

class DialoguesWindows final : public Dialogues {
public:
    // Chaque dialogue a son fil : le fil d'interface n'attend jamais l'utilisateur.
    std::future<bool> montrer(Dialogue dialogue) override;
};

class OuvreurWindows final : public Ouvreur {
public:
    void ouvrir(std::string_view url) override;
};

// Groupe d'icônes de l'application dans les ressources de l'exécutable.
inline constexpr int ressource_icone = 1;

// Icône de l'application à la taille demandée : celle des ressources, sinon celle
// faite des pixels de secours (32 × 32 RGBA), sinon aucune.
HICON icone_application(int cote, std::string_view pixels_secours);
// Icône faite de pixels RGBA (cote × cote × 4 octets) ; nullptr si la taille ne va pas.
HICON icone_rgba(std::string_view pixels, int cote);

class PlateauWindows final : public Plateau {
public:
    // Message de rappel de l'icône (NOTIFYICON_VERSION_4).
    static constexpr UINT message_rappel = WM_APP + 2;

    PlateauWindows(FilInterface& fil, std::function<void(const std::string&)> choix,
                   std::string_view pixels_secours = {});
    ~PlateauWindows() override;
    PlateauWindows(const PlateauWindows&) = delete;
    PlateauWindows& operator=(const PlateauWindows&) = delete;

    std::expected<void, std::string> creer_plateau(DescriptionPlateau description) override;

    // Retire l'icône : le processus qui finit sans détruire ses objets la laisserait,
    // morte, dans la zone jusqu'au passage de la souris. Fil d'interface.
    void retirer();
    // Bulle sur l'icône, avec l'icône de l'application ; faux sans icône. Fil d'interface.
    bool bulle(std::wstring_view titre, std::wstring_view corps);
    // La fenêtre cachée qui reçoit les messages de l'icône (nullptr avant creer_plateau).
    HWND fenetre() const { return fenetre_; }
    // Le système a accepté la version 4 des messages de l'icône.
    bool version4() const { return version4_; }

private:
    static LRESULT CALLBACK procedure(HWND, UINT, WPARAM, LPARAM);
    bool ajouter_icone();
    void ouvrir_menu(int x, int y);

    FilInterface& fil_;
    std::function<void(const std::string&)> choix_;
    std::string_view pixels_secours_;
    DescriptionPlateau description_;
    HWND fenetre_ = nullptr;
    HICON icone_ = nullptr;
    HICON grande_icone_ = nullptr;
    UINT message_barre_creee_ = 0;
    bool version4_ = false;
    bool menu_ouvert_ = false;
};

// Menu de l'icône : une entrée par élément (commande = rang + 1), séparateur pour
// un identifiant vide.
HMENU construire_menu(const std::vector<EntreeMenu>& entrees);

class NotificationsWindows final : public Notifications {
public:
    NotificationsWindows(FilInterface& fil, PlateauWindows& plateau)
        : fil_(fil), plateau_(plateau) {}
    void notifier(std::string_view titre, std::string_view corps) override;

private:
    FilInterface& fil_;
    PlateauWindows& plateau_;
};

} // namespace coquille::windows
