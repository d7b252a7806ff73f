#pragma once
// La remise d'un démarrage : ce qu'une seconde copie envoie à la première, sur la prise
// Unix (GTK) comme sur le tube nommé (Windows). Un seul message, du JSON versionné et
// borné :
//   {"version":1,"dossier":"…","arguments":["…",…]}
// La première copie n'en fait rien ; elle accuse un démarrage lisible, ou trop long pour
// être lu (des arguments démesurés restent un démarrage), par « ok ». Le transport, le
// contrôle du pair et l'échéance sont à la plateforme.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace coquille {

// Ce qu'une seconde copie transmet.
struct DemarrageTransmis {
    std::filesystem::path dossier;
    std::vector<std::string> arguments;
    friend bool operator==(const DemarrageTransmis&, const DemarrageTransmis&) = default;
};

inline constexpr int version_remise = 1;
// Au-delà, le message n'est plus lu, seulement vidé jusqu'à sa fin.
inline constexpr std::size_t taille_max_remise = 64 * 1024;
// Une seule échéance pour tout un message, de l'arrivée du pair à l'accusé.
inline constexpr std::chrono::milliseconds delai_remise{2000};
// Côté seconde copie : de quoi couvrir l'échéance de la première et son accusé.
inline constexpr std::chrono::milliseconds delai_envoi_remise{5000};
// Pairs servis en même temps ; au-delà, le plus ancien perd sa connexion.
inline constexpr std::size_t pairs_max_remise = 16;
inline constexpr std::string_view accuse_remise = "ok";

enum class RefusRemise { illisible, version, trop_long };

std::string coder_demarrage(const DemarrageTransmis& transmis);
std::expected<DemarrageTransmis, RefusRemise> decoder_demarrage(std::string_view message);

// Vrai si le pair attend un accusé pour cette issue : démarrage lisible ou trop long.
inline bool a_accuser(const std::expected<DemarrageTransmis, RefusRemise>& issue) {
    return issue || issue.error() == RefusRemise::trop_long;
}

// Un message en cours d'arrivée, morceau par morceau : ce qui dépasse la limite est
// compté, pas gardé, pour que le pair puisse finir d'écrire et lire son accusé.
class ReceptionRemise {
public:
    void ajouter(std::string_view morceau);
    // À la fin du message (le pair a fini d'écrire) : ce qu'il faut en penser.
    std::expected<DemarrageTransmis, RefusRemise> fin() const;
    // Vrai si le pair attend un accusé : démarrage lisible ou trop long.
    bool a_accuser() const { return coquille::a_accuser(fin()); }

private:
    std::string texte_;
    bool trop_long_ = false;
};

} // namespace coquille
