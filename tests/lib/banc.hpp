#pragma once
// Banc d'essai de l'application : la coquille en mémoire et des services factices
// (réglages, sonde, enregistrement, vérification de mise à jour) qui notent leurs appels.

#include "coquille/memoire.hpp"
#include "coquille/origine_locale.hpp"
#include "lib/application.hpp"

#include <condition_variable>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <mutex>

namespace essai {

inline const std::string accueil = std::string(coquille::origine_locale) + "/index.html";

struct DossiersFactices final : systeme::DossiersConnus {
    std::optional<std::filesystem::path> itinerant, telechargement;
    std::optional<std::filesystem::path> donnees_itinerantes() const override { return itinerant; }
    std::optional<std::filesystem::path> telechargements() const override { return telechargement; }
    std::optional<std::filesystem::path> donnees_machine() const override { return std::nullopt; }
    std::optional<std::filesystem::path> temporaire() const override { return std::nullopt; }
};

// Les membres que les tâches touchent sont déclarés avant la coquille, qui attend
// ses tâches en se détruisant.
class Banc : public ::testing::Test {
protected:
    std::filesystem::path dossier;
    std::shared_ptr<DossiersFactices> dossiers = std::make_shared<DossiersFactices>();

    mutable std::mutex verrou;
    std::condition_variable signal;
    serveur::Reglages reglages;
    int lectures_reglages = 0;
    // Réponses de la sonde par adresse ; absente : injoignable.
    std::map<std::string, std::expected<void, std::string>> sondes_prevues;
    std::vector<std::string> sondes;
    std::optional<std::string> echec_enregistrement;
    std::vector<std::string> enregistrements;
    std::vector<std::pair<std::string, bool>> verifications;
    bool retenir_verifications = false; // une vérification dure jusqu'à liberer_verifications()

    memoire::CoquilleMemoire coquille;

    static constexpr const char* injoignable = "Le serveur ne répond pas.";

    void SetUp() override;
    void TearDown() override;

    lib::Services services();
    int demarrer() { return lib::executer(coquille, services()); }
    void configurer(std::string_view adresse, bool verrouille = false, bool mises_a_jour = true);
    void joignable(std::string_view adresse) { sondes_prevues[std::string(adresse)] = {}; }
    void liberer_verifications();

    // Appel d'une page, depuis la page d'accueil ou une autre.
    std::optional<memoire::ResultatAppel> appeler(std::string commande,
                                                  nlohmann::json arguments = {},
                                                  std::string page = accueil,
                                                  std::string fenetre = "principale");
    std::string infos();
    std::string url_principale() const;

    template <typename T> T lire(const T& membre) const {
        std::lock_guard v(verrou);
        return membre;
    }
};

std::string texte(const memoire::ResultatAppel& r);

} // namespace essai
