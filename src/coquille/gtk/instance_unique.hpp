#pragma once
// Instance unique sans bus D-Bus : une prise Unix dans le dossier d'exécution de
// l'utilisateur, nommée d'après l'identifiant de l'application. Un verrou flock
// sérialise deux démarrages simultanés ; l'utilisateur du pair est contrôlé
// (SO_PEERCRED) des deux côtés ; une prise laissée par une copie morte est reprise.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Ce qu'une seconde copie transmet.
struct DemarrageTransmis {
    std::filesystem::path dossier;
    std::vector<std::string> arguments;
};

class InstanceUnique {
public:
    enum class Issue { premiere, seconde };

    // Revendique l'instance. Seconde : la première a reçu `transmis` et l'a
    // accusé. Première : aucune copie n'écoute, ou la copie qui écoute n'a pas
    // accusé ; la prise n'est prise (voir descripteur_ecoute) que si personne n'écoute.
    Issue revendiquer(std::string_view identifiant, const DemarrageTransmis& transmis);

    // -1 sans prise (dossier inutilisable) : l'application tourne alors seule.
    int descripteur_ecoute() const { return ecoute_.get(); }

    // Accepte une connexion en attente ; vrai pour un démarrage valide d'une copie
    // du même utilisateur, qui reçoit son accusé.
    bool accepter();

    ~InstanceUnique();

private:
    Descripteur ecoute_;
    std::filesystem::path prise_;
};

} // namespace coquille::gtk
