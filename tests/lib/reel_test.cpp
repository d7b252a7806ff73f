// Les services réels (réglages, sonde, enregistrement, vérification de mise à
// jour) branchés sur un client HTTP scripté et un système factice.
#include "lib/banc.hpp"
#include "mise_a_jour/installeur.hpp"

#include <fstream>

namespace essai {
namespace {

// The factory builds a new client on demand, so the log and its mutex are shared through pointers
// and outlive any single client. The lock is needed because requests can come from background work
// while the test reads the log.
struct ClientScripte final : http::Client {
    std::shared_ptr<std::mutex> verrou;
    std::shared_ptr<std::vector<std::string>> demandes;
    std::expected<http::Reponse, http::Echec> get(const http::Requete& r) override {
        {
            std::lock_guard v(*verrou);
            demandes->push_back(r.url);
        }
        // Only this exact address gets the answer the probe accepts. Other requests, the update
        // check included, get an empty 204, which offers no update.
        if (r.url == "https://serveur.fr/api/bureau") {
            return http::Reponse{
                200, {{"Content-Type", "application/json"}}, R"({"logiciel":"planivo"})", {}};
        }
        return http::Reponse{204, {}, "", {}};
    }
};

// With an empty registry and no environment variables, the server address can come only from the
// personal file, and the settings are reported as not locked.
struct RegistreVide final : systeme::Registre {
    std::unique_ptr<systeme::CleRegistre> ouvrir_machine(std::string_view) const override {
        return nullptr;
    }
};
struct EnvironnementVide final : systeme::Environnement {
    std::optional<std::string> variable(std::string_view) const override { return std::nullopt; }
};

class ServicesReels : public Banc {
protected:
    std::shared_ptr<std::mutex> verrou_client = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<std::string>> demandes =
        std::make_shared<std::vector<std::string>>();

    systeme::Systeme systeme() {
        return {std::make_shared<RegistreVide>(), std::make_shared<EnvironnementVide>(), dossiers,
                nullptr};
    }
    // The lambda keeps a pointer to the fixture, so clients must not be requested after the test
    // has ended; the tests that launch the application finish their background work first.
    http::FabriqueClient fabrique() {
        return [this]() -> std::expected<std::unique_ptr<http::Client>, std::string> {
            auto c = std::make_unique<ClientScripte>();
            c->verrou = verrou_client;
            c->demandes = demandes;
            return c;
        };
    }
    // Returns a copy made under the lock, so that a waiting test can poll while requests are still
    // being added.
    std::vector<std::string> vues() {
        std::lock_guard v(*verrou_client);
        return *demandes;
    }
    std::filesystem::path personnel() {
        return *dossiers->itinerant / "fr.velmor.ombrelis" / "serveur.json";
    }
};

TEST_F(ServicesReels, PremierLancementPuisEnregistrement) {
    EXPECT_EQ(lib::executer(coquille, lib::services_reels(coquille, systeme(), fabrique())), 0);
    EXPECT_EQ(
        infos(),
        R"({"version":"1.0.5","etat":"premier","serveur":null,"verrouille":false,"erreur":null})");
    EXPECT_EQ(texte(*appeler("enregistrer_serveur", {{"adresse", "serveur.fr"}})), "null");
    EXPECT_EQ(url_principale(), "https://serveur.fr/");
    std::ifstream fichier(personnel());
    // Looks for the address as a substring, so the check does not depend on the layout of the
    // JSON. The input "serveur.fr" has gained its scheme and final slash.
    EXPECT_NE(std::string(std::istreambuf_iterator<char>(fichier), {}).find("https://serveur.fr/"),
              std::string::npos);
    // La première vérification automatique interroge le même serveur.
    ASSERT_TRUE(coquille.attendre_que([&] { return vues().size() == 2; }));
    EXPECT_EQ(vues().at(0), "https://serveur.fr/api/bureau");
    EXPECT_TRUE(vues().at(1).starts_with("https://serveur.fr/api/bureau/mise-a-jour/"))
        << vues().at(1);
    coquille.attendre_repos();
    EXPECT_TRUE(coquille.dialogues_montres().empty());
}

TEST_F(ServicesReels, AdresseConnueAuDemarrage) {
    // The folder must exist first, as ofstream does not create it. The temporary stream on the
    // next line closes at the end of its statement, so the content is written before the launch.
    std::filesystem::create_directories(personnel().parent_path());
    std::ofstream(personnel()) << R"({"serveur":"https://serveur.fr/"})";
    lib::executer(coquille, lib::services_reels(coquille, systeme(), fabrique()));
    ASSERT_TRUE(coquille.attendre_que([&] { return url_principale() == "https://serveur.fr/"; }));
    // The update check may still be running after the page changes, and it uses the fixture's
    // client log.
    coquille.attendre_repos();
}

// Les arguments du démarrage ne servent qu'à l'installeur, qui relance l'application
// avec eux : tels quels, dans l'ordre, même vides ou avec espaces et guillemets.
TEST_F(ServicesReels, ArgumentsDuDemarrageRendusALInstalleur) {
    // One plain argument, one with a space, one empty and one containing a quote: the last three
    // need quoting to survive a command line.
    const std::vector<std::string> arguments{"--alpha", "b c", "", "d\"e"};
    const auto contexte = lib::contexte_mise_a_jour(coquille, systeme(), fabrique(), arguments);
    EXPECT_EQ(contexte.arguments, arguments);
    const auto msi = mise_a_jour::commande_installation(mise_a_jour::GenrePaquet::windows_installer,
                                                        "p.msi", contexte.arguments, std::nullopt);
    // The list sits inside a quoted property, where a bare quote would end the value, so each
    // quote is written %22: b c becomes %22b c%22, the empty argument %22%22, and d"e becomes
    // %22d\%22e%22.
    EXPECT_TRUE(
        msi.parametres.ends_with(R"( LAUNCHAPPARGS="--alpha %22b c%22 %22%22 %22d\%22e%22")"))
        << msi.parametres;
    const auto exe =
        mise_a_jour::commande_installation(mise_a_jour::GenrePaquet::programme_installation,
                                           "p.exe", contexte.arguments, std::nullopt);
    // Here the arguments follow /ARGS directly, so ordinary quotes and a backslash before the
    // inner quote are enough.
    EXPECT_EQ(exe.parametres, R"(/P /UPDATE /R /ARGS --alpha "b c" "" "d\"e")");
}

} // namespace
} // namespace essai
