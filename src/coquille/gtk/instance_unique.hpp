#pragma once
// Instance unique sans bus D-Bus : une prise Unix dans le dossier d'exécution de
// l'utilisateur, nommée d'après l'identifiant de l'application. Un verrou flock
// sérialise deux démarrages simultanés ; l'utilisateur du pair est contrôlé
// (SO_PEERCRED) des deux côtés ; une prise laissée par une copie morte est reprise.
// La première copie lit les remises sur un fil à elle, sans blocage, chaque pair sous
// sa propre échéance : un pair lent ou muet ne coûte que sa connexion.

#include "coquille/remise.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <thread>

namespace coquille::gtk {

// Descripteur de fichier possédé.
class Descripteur {
public:
    Descripteur() = default;
    explicit Descripteur(int fd) : fd_(fd) {}
    Descripteur(Descripteur&& autre) noexcept : fd_(autre.fd_) { autre.fd_ = -1; }
    Descripteur& operator=(Descripteur&& autre) noexcept;
    ~Descripteur();
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Dossier privé de l'utilisateur : $XDG_RUNTIME_DIR s'il est sûr, sinon un dossier
// 0700 à lui dans le dossier temporaire. Rien si aucun n'est utilisable.
std::optional<std::filesystem::path> dossier_execution(std::string_view identifiant);

class InstanceUnique {
public:
    enum class Issue { premiere, seconde };

    InstanceUnique() = default;
    ~InstanceUnique();
    InstanceUnique(const InstanceUnique&) = delete;
    InstanceUnique& operator=(const InstanceUnique&) = delete;

    // Seconde : une copie tourne et a accusé `transmis`. Première : aucune copie
    // n'écoute, ou celle qui écoute n'a pas accusé ; la prise n'est prise (voir
    // ecoute) que si personne n'écoute. `recu` est appelé, sur le fil d'écoute, pour
    // chaque démarrage suivant accusé (vide s'il était trop long pour être lu).
    Issue revendiquer(std::string_view identifiant, const DemarrageTransmis& transmis,
                      std::function<void(DemarrageTransmis)> recu);

    // Faux sans prise (dossier inutilisable, copie vivante mais muette) : l'application
    // tourne alors seule.
    bool ecoute() const { return static_cast<bool>(ecoute_); }

private:
    void ecouter();

    Descripteur ecoute_;
    Descripteur arret_lecture_;
    Descripteur arret_ecriture_;
    std::filesystem::path prise_;
    std::function<void(DemarrageTransmis)> recu_;
    std::thread fil_;
};

} // namespace coquille::gtk
