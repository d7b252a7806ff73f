#pragma once
// Instance unique sur Windows : un mutex et un tube nommé dont les noms portent
// l'identifiant de l'application, la session d'ouverture et le SID de l'utilisateur.
// Le tube refuse les clients distants ; chaque côté vérifie que son pair est le même
// utilisateur dans la même session. Le mutex d'une copie morte est abandonné, son
// tube disparu : rien de ce qu'elle laisse ne bloque un nouveau démarrage.
// Chaque client a son instance du tube et son fil, sous l'échéance de la remise : un
// client lent ou muet ne coûte que sa connexion.

#include "coquille/remise.hpp"
#include "coquille/windows/win32.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace coquille::windows {

class InstanceUnique {
public:
    enum class Issue { premiere, seconde };

    InstanceUnique();
    ~InstanceUnique();
    InstanceUnique(const InstanceUnique&) = delete;
    InstanceUnique& operator=(const InstanceUnique&) = delete;

    // Seconde : une copie tourne et a accusé `transmis` (elle a reçu la permission
    // de passer au premier plan). Première : cette copie garde l'instance, et
    // `recu` est appelé, sur un fil d'écoute, pour chaque démarrage suivant accusé
    // (vide s'il était trop long pour être lu).
    // Une copie qui ne peut pas joindre la première démarre comme une première.
    Issue revendiquer(std::string_view identifiant, const DemarrageTransmis& transmis,
                      std::function<void(DemarrageTransmis)> recu);

    // Le nom du tube, pour les essais et le diagnostic (vide avant revendiquer).
    const std::wstring& nom_tube() const { return tube_; }

private:
    struct Ecoute;

    HANDLE mutex_ = nullptr;
    std::wstring tube_;
    std::unique_ptr<Ecoute> ecoute_;
};

} // namespace coquille::windows
