// Instance unique : la seconde copie est reconnue et accusée, même démesurée ; un pair
// lent ou hostile ne retient ni la première copie ni une vraie seconde ; une prise morte
// est reprise, le dossier d'exécution n'est pris que s'il est privé.

#include "coquille/gtk/instance_unique.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using coquille::DemarrageTransmis;
using coquille::gtk::Descripteur;
using coquille::gtk::InstanceUnique;

constexpr std::string_view id = "fr.velmor.ombrelis.essai";

// Gives each test its own runtime directory, named from the process id and the test name so that
// parallel runs don't share a socket. `SetUp` sets the variable again every time, so a test may
// unset it.
class Instance : public ::testing::Test {
protected:
    void SetUp() override {
        dossier_ = fs::temp_directory_path() /
                   ("ombrelis-instance-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dossier_);
        // Replaces whatever the umask left with exactly 0700, since a directory open to others is
        // refused.
        fs::permissions(dossier_, fs::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", dossier_.c_str(), 1);
    }
    void TearDown() override {
        std::error_code e;
        fs::remove_all(dossier_, e);
    }
    fs::path dossier_;
};

// La première copie et ce qu'elle a reçu, d'un autre fil.
struct Premiere {
    std::mutex verrou;
    std::condition_variable change;
    std::vector<DemarrageTransmis> recus;
    InstanceUnique instance;

    InstanceUnique::Issue revendiquer() {
        return instance.revendiquer(id, {}, [this](DemarrageTransmis t) {
            std::lock_guard g(verrou);
            recus.push_back(std::move(t));
            change.notify_all();
        });
    }
    std::size_t nombre() {
        std::lock_guard g(verrou);
        return recus.size();
    }
    std::size_t attendre(std::size_t n) {
        std::unique_lock g(verrou);
        change.wait_for(g, 10s, [&] { return recus.size() >= n; });
        return recus.size();
    }
};

InstanceUnique::Issue seconde_copie(const DemarrageTransmis& transmis) {
    InstanceUnique copie;
    return copie.revendiquer(id, transmis, nullptr);
}

TEST_F(Instance, LaSecondeCopieEstAccuseeParLaPremiere) {
    Premiere premiere;
    ASSERT_EQ(premiere.revendiquer(), InstanceUnique::Issue::premiere);
    ASSERT_TRUE(premiere.instance.ecoute());

    const DemarrageTransmis transmis{"/un/dossier", {"--un", "argument"}};
    EXPECT_EQ(seconde_copie(transmis), InstanceUnique::Issue::seconde);
    ASSERT_EQ(premiere.attendre(1), 1u);
    EXPECT_EQ(premiere.recus[0], transmis);

    // 70 000 octets d'arguments : pas lus, mais accusés ; la seconde copie finit.
    EXPECT_EQ(seconde_copie({"/", {std::string(70000, 'x')}}), InstanceUnique::Issue::seconde);
    ASSERT_EQ(premiere.attendre(2), 2u);
    EXPECT_EQ(premiere.recus[1], DemarrageTransmis{});
}

// Un pair brut sur la prise de la première copie.
Descripteur connecter(const fs::path& dossier) {
    Descripteur prise(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un adresse{};
    adresse.sun_family = AF_UNIX;
    std::snprintf(adresse.sun_path, sizeof adresse.sun_path, "%s",
                  (dossier / (std::string(id) + ".prise")).c_str());
    EXPECT_EQ(::connect(prise.get(), reinterpret_cast<sockaddr*>(&adresse), sizeof adresse), 0);
    return prise;
}

// Ce que la première copie répond à un pair qui a fini d'écrire, jusqu'à sa fermeture.
std::string reponse(const Descripteur& prise) {
    ::shutdown(prise.get(), SHUT_WR);
    std::string texte;
    char tampon[64];
    pollfd attente{prise.get(), POLLIN, 0};
    while (::poll(&attente, 1, 10000) == 1) {
        const ssize_t n = ::recv(prise.get(), tampon, sizeof tampon, 0);
        if (n <= 0) {
            break;
        }
        texte.append(tampon, static_cast<std::size_t>(n));
    }
    return texte;
}

TEST_F(Instance, UnPairLentNeCouteQueSaConnexion) {
    Premiere premiere;
    ASSERT_EQ(premiere.revendiquer(), InstanceUnique::Issue::premiere);

    // Des pairs muets, plus nombreux que ceux que la première copie sert à la fois, et un
    // qui goutte un octet toutes les 100 ms, sans jamais finir.
    std::vector<Descripteur> muets;
    for (std::size_t i = 0; i < coquille::pairs_max_remise + 4; ++i) {
        muets.push_back(connecter(dossier_));
    }
    Descripteur lent = connecter(dossier_);
    const auto debut = std::chrono::steady_clock::now();
    std::atomic<bool> coupe{false};
    // Borné : une première copie qui ne couperait plus le pair lent fait échouer l'essai
    // ci-dessous au lieu de le laisser pendre jusqu'à la limite de CTest.
    std::thread goutte([&] {
        while (!coupe && std::chrono::steady_clock::now() - debut < coquille::delai_remise + 5s) {
            if (::send(lent.get(), "{", 1, MSG_NOSIGNAL) != 1) {
                coupe = true;
                break;
            }
            std::this_thread::sleep_for(100ms);
        }
    });

    // Pendant ce temps, une vraie seconde copie passe la main.
    EXPECT_EQ(seconde_copie({"/", {"--pendant"}}), InstanceUnique::Issue::seconde);
    EXPECT_LT(std::chrono::steady_clock::now() - debut, coquille::delai_remise);
    ASSERT_EQ(premiere.attendre(1), 1u);

    // Le pair lent perd sa connexion à l'échéance du message, pas à celle d'un octet.
    goutte.join();
    const auto duree = std::chrono::steady_clock::now() - debut;
    EXPECT_GE(duree, coquille::delai_remise - 100ms);
    EXPECT_LT(duree, coquille::delai_remise + 3s);
    EXPECT_EQ(premiere.nombre(), 1u) << "un message jamais fini n'est pas un démarrage";
}

TEST_F(Instance, SeulUnDemarrageLisibleOuTropLongEstAccuse) {
    Premiere premiere;
    ASSERT_EQ(premiere.revendiquer(), InstanceUnique::Issue::premiere);
    const struct {
        std::string message;
        std::string reponse;
    } cas[] = {
        {coquille::coder_demarrage({"/", {"a"}}), "ok"},
        {R"({"version":2,"dossier":"/","arguments":[]})", ""},
        {std::string("ombrelis-demarrage\n/dossier") + '\0' + "--un", ""},
        {"", ""},
        {std::string(coquille::taille_max_remise * 3, '#'), "ok"},
    };
    for (const auto& c : cas) {
        Descripteur pair = connecter(dossier_);
        ASSERT_EQ(::send(pair.get(), c.message.data(), c.message.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(c.message.size()));
        EXPECT_EQ(reponse(pair), c.reponse) << c.message.substr(0, 60);
    }
    EXPECT_EQ(premiere.attendre(2), 2u);
}

TEST_F(Instance, UnePriseSansPersonneDerriereEstReprise) {
    // Une copie morte a laissé sa prise : liée, jamais écoutée.
    const fs::path chemin = dossier_ / (std::string(id) + ".prise");
    int morte = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un adresse{};
    adresse.sun_family = AF_UNIX;
    std::snprintf(adresse.sun_path, sizeof adresse.sun_path, "%s", chemin.c_str());
    ASSERT_EQ(::bind(morte, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse), 0);
    ::close(morte);
    ASSERT_TRUE(fs::exists(chemin));

    InstanceUnique reprise;
    EXPECT_EQ(reprise.revendiquer(id, {}, nullptr), InstanceUnique::Issue::premiere);
    EXPECT_TRUE(reprise.ecoute());
}

TEST_F(Instance, UneCopieVivanteQuiNAccusePasGardeSaPrise) {
    // Une première copie occupée : elle écoute mais ne répond pas à temps.
    const fs::path chemin = dossier_ / (std::string(id) + ".prise");
    int occupee = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un adresse{};
    adresse.sun_family = AF_UNIX;
    std::snprintf(adresse.sun_path, sizeof adresse.sun_path, "%s", chemin.c_str());
    ASSERT_EQ(::bind(occupee, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse), 0);
    ASSERT_EQ(::listen(occupee, 8), 0);
    struct stat avant{};
    ASSERT_EQ(::lstat(chemin.c_str(), &avant), 0);

    InstanceUnique copie;
    EXPECT_EQ(copie.revendiquer(id, {}, nullptr), InstanceUnique::Issue::premiere);
    EXPECT_FALSE(copie.ecoute());
    struct stat apres{};
    ASSERT_EQ(::lstat(chemin.c_str(), &apres), 0);
    EXPECT_EQ(apres.st_ino, avant.st_ino) << "la prise de la copie vivante a été remplacée";
    ::close(occupee);
}

TEST_F(Instance, DossierDExecutionPriveSeulement) {
    EXPECT_EQ(coquille::gtk::dossier_execution(id), dossier_);
    // Lisible par d'autres : refusé, on se rabat sur un dossier à nous, 0700.
    fs::permissions(dossier_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    const auto repli = coquille::gtk::dossier_execution(id);
    ASSERT_TRUE(repli.has_value());
    EXPECT_NE(*repli, dossier_);
    struct stat etat{};
    ASSERT_EQ(::lstat(repli->c_str(), &etat), 0);
    EXPECT_EQ(etat.st_mode & 0777, 0700u);
    EXPECT_EQ(etat.st_uid, ::getuid());
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(coquille::gtk::dossier_execution(id), repli);
    std::error_code e;
    fs::remove_all(*repli, e);
}

} // namespace
