// Instance unique : la seconde copie est reconnue et accusée, une prise morte est
// reprise, le dossier d'exécution n'est pris que s'il est privé.

#include "coquille/gtk/instance_unique.hpp"

#include <cstdlib>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using coquille::gtk::DemarrageTransmis;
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

TEST_F(Instance, LaSecondeCopieEstAccuseeParLaPremiere) {
    InstanceUnique premiere;
    ASSERT_EQ(premiere.revendiquer(id, {}), InstanceUnique::Issue::premiere);
    ASSERT_GE(premiere.descripteur_ecoute(), 0);

    // The second copy needs its own thread because this one must accept the connection meanwhile.
    // A deferred launch would only start at `get()`, after the wait below had already timed out.
    auto seconde = std::async(std::launch::async, [] {
        InstanceUnique copie;
        return copie.revendiquer(id, DemarrageTransmis{"/un/dossier", {"--un", "argument"}});
    });
    pollfd attente{premiere.descripteur_ecoute(), POLLIN, 0};
    ASSERT_EQ(::poll(&attente, 1, 5000), 1);
    EXPECT_TRUE(premiere.accepter());
    EXPECT_EQ(seconde.get(), InstanceUnique::Issue::seconde);
}

TEST_F(Instance, UnePriseSansPersonneDerriereEstReprise) {
    // Une copie morte a laissé sa prise : liée, jamais écoutée.
    const fs::path chemin = dossier_ / (std::string(id) + ".prise");
    int morte = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un adresse{};
    adresse.sun_family = AF_UNIX;
    std::snprintf(adresse.sun_path, sizeof adresse.sun_path, "%s", chemin.c_str());
    // `bind` creates the socket file and `close` doesn't remove it, which leaves a path that
    // nobody listens on.
    ASSERT_EQ(::bind(morte, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse), 0);
    ::close(morte);
    // Also catches a path cut short by `snprintf` to fit `sun_path`: the socket would then exist
    // under another name.
    ASSERT_TRUE(fs::exists(chemin));

    InstanceUnique reprise;
    EXPECT_EQ(reprise.revendiquer(id, {}), InstanceUnique::Issue::premiere);
    EXPECT_GE(reprise.descripteur_ecoute(), 0);
}

TEST_F(Instance, UneCopieVivanteQuiNAccusePasGardeSaPrise) {
    // Une première copie occupée : elle écoute mais ne répond pas à temps.
    const fs::path chemin = dossier_ / (std::string(id) + ".prise");
    int occupee = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un adresse{};
    adresse.sun_family = AF_UNIX;
    std::snprintf(adresse.sun_path, sizeof adresse.sun_path, "%s", chemin.c_str());
    ASSERT_EQ(::bind(occupee, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse), 0);
    // With a backlog, the kernel completes connections that are never accepted, so the copy
    // connects but gets no answer.
    ASSERT_EQ(::listen(occupee, 8), 0);
    struct stat avant {};
    ASSERT_EQ(::lstat(chemin.c_str(), &avant), 0);

    InstanceUnique copie;
    EXPECT_EQ(copie.revendiquer(id, {}), InstanceUnique::Issue::premiere);
    // The copy still counts as first and may start, but a negative descriptor shows that it
    // listens on nothing.
    EXPECT_LT(copie.descripteur_ecoute(), 0);
    struct stat apres {};
    ASSERT_EQ(::lstat(chemin.c_str(), &apres), 0);
    // A replacement would sit at the same path, so the inode is compared rather than mere
    // existence.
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
    struct stat etat {};
    // `lstat` doesn't follow links, so a symbolic link would be judged itself, not its target.
    ASSERT_EQ(::lstat(repli->c_str(), &etat), 0);
    EXPECT_EQ(etat.st_mode & 0777, 0700u);
    EXPECT_EQ(etat.st_uid, ::getuid());
    ::unsetenv("XDG_RUNTIME_DIR");
    // With no variable set, the same fallback is chosen again, so one that already exists and is
    // private must be accepted.
    EXPECT_EQ(coquille::gtk::dossier_execution(id), repli);
    std::error_code e;
    // `TearDown` only removes `dossier_`, so the fallback directory is deleted here.
    fs::remove_all(*repli, e);
}

} // namespace
