/*
 * Tests the window registry against a fake platform whose interface queue is pumped by hand.
 * Windows are created through the registry, which asks Plateforme to build them and then starts
 * them, and the end of a native window is announced with fenetre_detruite(). The fake windows note
 * their destruction and the thread it happened on, so the tests can check when and where a window
 * is released, as well as what is recorded. The last test follows the saved geometry through a
 * real temporary file.
 */
#include "coquille/registre_fenetres.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Declared early because the fake window keeps a reference to it. The destructor and demarrer()
// use its members, so they are defined after the full type.
struct Plateforme;

// Une fenêtre de plateforme factice : sa géométrie est fixe, sa fin est notée.
class FenetreFactice final : public coquille::FenetreTenue, public coquille::GeometrieFenetre {
public:
    FenetreFactice(Plateforme& plateforme, coquille::DescriptionFenetre description)
        : plateforme_(plateforme), description_(std::move(description)) {}
    ~FenetreFactice() override;

    std::expected<void, std::string> demarrer() override;
    // A null result tells the registry that the native window is gone. Setting ouverte to false
    // simulates this without announcing a destruction.
    coquille::GeometrieFenetre* geometrie_ouverte() override { return ouverte ? this : nullptr; }
    bool ouverte = true;

    std::string label() const override { return description_.label; }
    std::expected<void, std::string> naviguer(std::string_view) override { return {}; }
    void prechauffer(std::string_view) override {}
    void evaluer(std::string_view) override {}
    std::expected<void, std::string> imprimer() override { return {}; }
    void restaurer() override {}
    void montrer() override {}
    void focaliser() override {}
    std::string url_courante() const override { return description_.url; }
    void fermer() override {}

    // The window lies wholly inside this single monitor: 40 + 1000 = 1040 of 1920 across, and 30 +
    // 700 = 730 of 1080 down. The last test expects these same position and size values in the
    // file.
    std::vector<coquille::Moniteur> moniteurs() const override { return {{0, 0, 1920, 1080}}; }
    std::pair<std::int32_t, std::int32_t> position() const override { return {40, 30}; }
    std::pair<std::uint32_t, std::uint32_t> taille() const override { return {1000, 700}; }
    bool agrandie() const override { return false; }
    bool plein_ecran() const override { return false; }
    bool decoree() const override { return true; }
    bool visible() const override { return true; }
    void placer(std::int32_t, std::int32_t) override {}
    void redimensionner(std::uint32_t, std::uint32_t) override {}
    void agrandir() override {}
    void mettre_plein_ecran(bool) override {}
    void decorer(bool) override {}
    void montrer_et_focaliser() override {}

private:
    Plateforme& plateforme_;
    coquille::DescriptionFenetre description_;
};

// La plateforme : une file d'interface que l'essai pompe, le fil qui l'a construite.
struct Plateforme final : coquille::PlateformeFenetres {
    // Guards the queue only. The lists marked for the interface thread have no lock and must be
    // touched from there alone.
    std::mutex verrou;
    std::condition_variable signal;
    std::deque<std::function<void()>> file;
    // Taken at construction, so build the Plateforme on the thread that will pump it.
    std::thread::id fil_interface = std::this_thread::get_id();

    // Fil d'interface seulement.
    std::vector<std::string> construites;
    std::vector<std::string> demarrees_ailleurs; // démarrées hors du fil d'interface
    // While set, starting a window fails with this text.
    std::optional<std::string> echec_demarrage;
    std::vector<int> sorties;
    // Écrit par les fils qui détruisent.
    std::mutex verrou_fins;
    std::vector<std::pair<std::string, bool>> detruites; // étiquette, sur le fil d'interface

    // The lambda uses verrou, signal and file, so they must stay declared above fil.
    coquille::FilInterface fil{[this](std::function<void()> travail) {
        {
            std::lock_guard v(verrou);
            file.push_back(std::move(travail));
        }
        signal.notify_all();
        return true;
    }};
    // Declared last and therefore destroyed first: windows it still holds can then write to
    // detruites and lock verrou_fins while both exist.
    coquille::RegistreFenetres registre{*this, fil};

    std::unique_ptr<coquille::FenetreTenue> construire(coquille::DescriptionFenetre d) override {
        construites.push_back(d.label);
        return std::make_unique<FenetreFactice>(*this, std::move(d));
    }
    void quitter(int code) override { sorties.push_back(code); }

    void pomper() {
        // Items leave the queue in order and run unlocked, because they may post more work. Those
        // additions are run before the call returns.
        for (;;) {
            std::function<void()> travail;
            {
                std::lock_guard v(verrou);
                if (file.empty()) {
                    return;
                }
                travail = std::move(file.front());
                file.pop_front();
            }
            travail();
        }
    }
    // Pompe la file jusqu'à ce que l'issue soit là.
    template <class T> T attendre(std::future<T>& issue) {
        // The other thread may be waiting for work on this one, so calling get() directly could
        // block both. Nothing notifies signal when the future becomes ready, hence the short 10 ms
        // wait before looking again.
        while (issue.wait_for(0ms) != std::future_status::ready) {
            std::unique_lock v(verrou);
            signal.wait_for(v, 10ms, [this] { return !file.empty(); });
            // pomper() locks the same mutex, so it must be released first.
            v.unlock();
            pomper();
        }
        return issue.get();
    }
    std::vector<std::pair<std::string, bool>> fins() {
        std::lock_guard v(verrou_fins);
        return detruites;
    }
    std::expected<std::shared_ptr<coquille::Fenetre>, std::string>
    essayer(const std::string& label) {
        // Hands back the registry's result untouched, for tests that expect a refusal. creer()
        // adds the check that creation succeeded.
        coquille::DescriptionFenetre description;
        description.label = label;
        description.url = "https://serveur.fr/";
        return registre.creer_fenetre(std::move(description));
    }
    std::shared_ptr<coquille::Fenetre> creer(const std::string& label) {
        auto fenetre = essayer(label);
        EXPECT_TRUE(fenetre) << label << " : " << (fenetre ? "" : fenetre.error());
        // On failure the test is marked failed but goes on with a null pointer, so callers that
        // use the window must check it.
        return fenetre.value_or(nullptr);
    }
};

FenetreFactice::~FenetreFactice() {
    // A separate lock, because the last handle may be dropped on any thread. The second value
    // noted is true when that was the interface thread.
    std::lock_guard v(plateforme_.verrou_fins);
    plateforme_.detruites.emplace_back(description_.label,
                                       std::this_thread::get_id() == plateforme_.fil_interface);
}

std::expected<void, std::string> FenetreFactice::demarrer() {
    // Noted before the failure check, so a failed start on the wrong thread would show as well.
    if (std::this_thread::get_id() != plateforme_.fil_interface) {
        plateforme_.demarrees_ailleurs.push_back(description_.label);
    }
    if (plateforme_.echec_demarrage) {
        return std::unexpected(*plateforme_.echec_demarrage);
    }
    return {};
}

using Fins = std::vector<std::pair<std::string, bool>>;

TEST(RegistreFenetres, LaDerniereFenetreDetruiteFinitLaBoucleAvecZero) {
    Plateforme p;
    p.creer("principale");
    p.creer("fenetre-1");

    p.registre.fenetre_detruite("fenetre-1");
    // One window is still open, so the loop must not end yet.
    EXPECT_TRUE(p.sorties.empty());
    EXPECT_EQ(p.registre.trouver("fenetre-1"), nullptr);
    // Libérée après l'événement en cours, pas pendant.
    EXPECT_TRUE(p.fins().empty());
    p.pomper();
    EXPECT_EQ(p.fins(), (Fins{{"fenetre-1", true}}));

    // Une fin signalée deux fois, ou d'une inconnue, ne compte pas.
    p.registre.fenetre_detruite("fenetre-1");
    p.registre.fenetre_detruite("inconnue");
    EXPECT_TRUE(p.sorties.empty());

    p.registre.fenetre_detruite("principale");
    // The exit code arrives at once, without pumping, whereas the window object is released by the
    // next pomper().
    EXPECT_EQ(p.sorties, std::vector<int>{0});
    p.pomper();
    EXPECT_EQ(p.fins().size(), 2u);

    // L'étiquette se reprend une fois la fenêtre partie.
    EXPECT_TRUE(p.creer("principale"));
}

TEST(RegistreFenetres, EtiquetteDejaPriseOuDemarrageManque) {
    Plateforme p;
    auto principale = p.creer("principale");
    auto doublon = p.essayer("principale");
    ASSERT_FALSE(doublon);
    EXPECT_EQ(doublon.error(), "Une fenêtre porte déjà l'étiquette principale.");
    // A single entry shows that the duplicate was refused before the platform was asked to build
    // anything.
    EXPECT_EQ(p.construites, std::vector<std::string>{"principale"});
    EXPECT_EQ(p.registre.trouver("principale"), principale);

    // Un démarrage manqué rend son texte, retire la fenêtre sans finir la boucle.
    p.echec_demarrage = "création de la fenêtre impossible";
    auto manquee = p.essayer("fenetre-1");
    ASSERT_FALSE(manquee);
    EXPECT_EQ(manquee.error(), "création de la fenêtre impossible");
    EXPECT_EQ(p.registre.trouver("fenetre-1"), nullptr);
    // No pump is needed here, unlike after fenetre_detruite(): the window that failed to start is
    // already destroyed when creer_fenetre() returns.
    EXPECT_EQ(p.fins(), (Fins{{"fenetre-1", true}}));
    EXPECT_TRUE(p.sorties.empty());
}

TEST(RegistreFenetres, DepuisUnFilDeTacheToutSePasseSurLeFilDInterface) {
    Plateforme p;
    // Créée depuis un fil de tâche : démarrée sur le fil d'interface.
    auto creation = std::async(std::launch::async, [&] { return p.creer("principale"); });
    // Pumps while the other thread creates the window, because its start has to run here.
    auto fenetre = p.attendre(creation);
    ASSERT_TRUE(fenetre);
    EXPECT_TRUE(p.demarrees_ailleurs.empty());

    // La tâche tient la dernière poignée quand la fenêtre native disparaît : la fenêtre
    // meurt sur le fil d'interface, pas sur le fil qui la lâche.
    p.registre.fenetre_detruite("principale");
    // Runs the release queued by the registry. The window survives it, since the test still holds
    // a handle.
    p.pomper();
    // The handle is moved into the lambda, so the reset on that thread drops the last one.
    auto lacher = std::async(std::launch::async, [f = std::move(fenetre)]() mutable {
        f.reset();
        return true;
    });
    fenetre.reset();
    EXPECT_TRUE(lacher.get());
    // get() has returned, so the handle is gone, yet nothing is destroyed: letting go only queued
    // the destruction, which the next pump carries out on this thread.
    EXPECT_TRUE(p.fins().empty());
    p.pomper();
    EXPECT_EQ(p.fins(), (Fins{{"principale", true}}));
}

TEST(RegistreFenetres, LaSortieEcritLesFenetresEncoreOuvertes) {
    // Un nom à cette course : plusieurs copies de la suite peuvent tourner à la fois.
    const auto fichier = std::filesystem::path(::testing::TempDir()) /
                         ("ombrelis-registre-" + std::to_string(std::random_device{}()) + ".json");
    coquille::Entrees precedentes;
    // An entry from an earlier run for a window never opened here. It must come through the save
    // unchanged.
    precedentes["ancienne"] = {.width = 900, .height = 600, .x = 5, .y = 6};
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // registry is given the file.
    std::ofstream(fichier) << coquille::ecrire_etats(precedentes);

    {
        Plateforme sans_memoire;
        sans_memoire.creer("principale");
        sans_memoire.registre.sortie(); // rien à écrire, rien ne casse
        EXPECT_EQ(sans_memoire.registre.memoire(), nullptr);
    }

    Plateforme p;
    p.registre.installer_memoire(fichier);
    ASSERT_NE(p.registre.memoire(), nullptr);
    p.creer("principale");
    p.creer("fenetre-1");
    // Still known to the registry but without a native window, so there is no geometry to read and
    // it must not appear in the file.
    static_cast<FenetreFactice*>(p.registre.tenue("fenetre-1"))->ouverte = false;
    p.registre.sortie();

    std::stringstream texte;
    texte << std::ifstream(fichier).rdbuf();
    auto ecrites = coquille::lire_etats(texte.str());
    // Removed before the ASSERT, which leaves the test on failure and would otherwise leave the
    // file behind.
    std::filesystem::remove(fichier);
    ASSERT_TRUE(ecrites) << texte.str();
    // Two entries: ancienne, kept from the earlier file, and principale, the only window still
    // open.
    EXPECT_EQ(ecrites->size(), 2u);
    EXPECT_EQ(ecrites->at("ancienne"), precedentes["ancienne"]);
    const auto& principale = ecrites->at("principale");
    EXPECT_EQ(std::tie(principale.x, principale.y, principale.width, principale.height),
              std::make_tuple(40, 30, 1000u, 700u));
    EXPECT_FALSE(ecrites->contains("fenetre-1"));
}

} // namespace
