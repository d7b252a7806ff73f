#pragma once
// Instance unique sur Windows : un mutex et un tube nommé dont les noms portent
// l'identifiant de l'application, la session d'ouverture et le SID de l'utilisateur.
// Le tube refuse les clients distants ; chaque côté vérifie que son pair est le même
// utilisateur dans la même session. Le mutex d'une copie morte est abandonné, son
// tube disparu : rien de ce qu'elle laisse ne bloque un nouveau démarrage.

#include "coquille/windows/win32.hpp"

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace coquille::windows {

// Ce qu'une seconde copie transmet.
struct DemarrageTransmis {
    std::filesystem::path dossier;
    std::vector<std::string> arguments;
    friend bool operator==(const DemarrageTransmis&, const DemarrageTransmis&) = default;
};

// Message du tube : JSON en UTF-8. Illisible ou trop long : rien.
std::string coder_demarrage(const DemarrageTransmis& transmis);
std::optional<DemarrageTransmis> decoder_demarrage(std::string_view message);

class InstanceUnique {
public:
    enum class Issue { premiere, seconde };

    InstanceUnique() = default;
    ~InstanceUnique();
    InstanceUnique(const InstanceUnique&) = delete;
    InstanceUnique& operator=(const InstanceUnique&) = delete;

    // Seconde : une copie tourne et a accusé `transmis` (elle a reçu la permission
    // de passer au premier plan). Première : cette copie garde l'instance, et
    // `recu` est appelé, sur un fil d'écoute, pour chaque démarrage suivant valide.
    // Une copie qui ne peut pas joindre la première démarre comme une première.
    Issue revendiquer(std::string_view identifiant, const DemarrageTransmis& transmis,
                      std::function<void(DemarrageTransmis)> recu);

    // Le nom du tube, pour les essais et le diagnostic (vide avant revendiquer).
    const std::wstring& nom_tube() const { return tube_; }

private:
    void ecouter();

    HANDLE mutex_ = nullptr;
    HANDLE arret_ = nullptr;
    std::wstring tube_;
    std::function<void(DemarrageTransmis)> recu_;
    std::thread ecoute_;
};

} // namespace coquille::windows
