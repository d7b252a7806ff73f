/*
 * Surrounds each test with a fresh directory, an in-memory shell and fake services. The lambdas
 * built by services() capture the fixture and take `verrou`, because they share its settings,
 * planned answers and call logs with the test body. A test prepares those members, starts the
 * application, then calls commands and reads the logs back.
 */
#include "lib/banc.hpp"

#include <unistd.h>

namespace essai {

void Banc::SetUp() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Suite, test and process id keep parallel runs apart, for example
    // `ombrelis-Commandes-Reessayer-4321`.
    dossier = std::filesystem::path(::testing::TempDir()) /
              (std::string("ombrelis-") + info->test_suite_name() + "-" + info->name() + "-" +
               std::to_string(::getpid()));
    std::filesystem::remove_all(dossier);
    std::filesystem::create_directories(dossier / u8"Téléchargements");
    dossiers->itinerant = dossier / "itinerant";
    dossiers->telechargement = dossier / u8"Téléchargements";
}

void Banc::TearDown() {
    // A held check would otherwise wait forever, and the shell waits for its tasks when destroyed,
    // which happens after TearDown.
    liberer_verifications();
    std::filesystem::remove_all(dossier);
}

void Banc::configurer(std::string_view adresse, bool verrouille, bool mises_a_jour) {
    reglages.serveur = url::parse(adresse);
    // On a bad address this leaves only configurer(): the caller goes on, with the other two
    // settings untouched.
    ASSERT_TRUE(reglages.serveur) << adresse;
    reglages.verrouille = verrouille;
    reglages.mises_a_jour = mises_a_jour;
}

void Banc::liberer_verifications() {
    {
        std::lock_guard v(verrou);
        retenir_verifications = false;
    }
    signal.notify_all();
}

lib::Services Banc::services() {
    lib::Services s;
    s.systeme.dossiers = dossiers;
    s.systeme.noms = systeme::systeme_courant().noms; // les règles de noms de la plateforme
    s.lire_reglages = [this] {
        std::lock_guard v(verrou);
        ++lectures_reglages;
        return reglages;
    };
    s.sonder = [this](const url::Url& adresse) -> std::expected<void, std::string> {
        std::lock_guard v(verrou);
        // Logged before the lookup, so an unreachable address counts as a probe too.
        sondes.push_back(adresse.href());
        auto prevue = sondes_prevues.find(adresse.href());
        return prevue == sondes_prevues.end() ? std::unexpected(std::string(injoignable))
                                              : prevue->second;
    };
    s.enregistrer_choix = [this](const url::Url& adresse) -> std::expected<void, std::string> {
        std::lock_guard v(verrou);
        // A planned failure returns before the log, so `enregistrements` holds successes only.
        if (echec_enregistrement) {
            return std::unexpected(*echec_enregistrement);
        }
        enregistrements.push_back(adresse.href());
        return {};
    };
    s.verifier_mise_a_jour = [this](const url::Url& adresse, bool interactif) {
        std::unique_lock v(verrou);
        // Logged before the wait, so a test can see a check that is still held; the wait releases
        // `verrou` meanwhile.
        verifications.emplace_back(adresse.href(), interactif);
        signal.wait(v, [this] { return !retenir_verifications; });
    };
    return s;
}

std::optional<memoire::ResultatAppel> Banc::appeler(std::string commande, nlohmann::json arguments,
                                                    std::string page, std::string fenetre) {
    // The default `{}` argument is a JSON null; commands receive an empty object instead.
    if (arguments.is_null()) {
        arguments = nlohmann::json::object();
    }
    return coquille.appeler_et_attendre(std::move(commande), std::move(arguments),
                                        {fenetre, fenetre, page});
}

std::string Banc::infos() {
    auto r = appeler("infos");
    return r && r->reussi ? r->valeur.dump() : "échec";
}

std::string Banc::url_principale() const {
    auto t = coquille.trace("principale");
    return t ? t->url_courante : "";
}

std::string texte(const memoire::ResultatAppel& r) {
    if (r.reussi) {
        return r.valeur.is_null() ? "null" : r.valeur.dump();
    }
    // A failure text comes back bare, whereas a successful string would keep its JSON quotes.
    return r.valeur.is_string() ? r.valeur.get<std::string>() : r.valeur.dump();
}

} // namespace essai
