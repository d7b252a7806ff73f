#include "systeme/fichiers.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string lire(const fs::path& chemin) {
    std::ifstream f(chemin, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

std::size_t nombre_d_entrees(const fs::path& dossier) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dossier), {}));
}

class RemplacerFichier : public ::testing::Test {
protected:
    void SetUp() override {
        dossier = fs::temp_directory_path() /
                  ("ombrelis-fichiers-" +
                   std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dossier);
        fs::create_directories(dossier);
    }
    void TearDown() override { fs::remove_all(dossier); }
    fs::path dossier;
};

TEST_F(RemplacerFichier, CreeOuRemplaceSansLaisserDeTemporaire) {
    const auto cible = dossier / "f.json";
    ASSERT_TRUE(systeme::remplacer_fichier(cible, "premier"));
    EXPECT_EQ(lire(cible), "premier");
    ASSERT_TRUE(systeme::remplacer_fichier(cible, std::string(100'000, 'x')));
    EXPECT_EQ(lire(cible), std::string(100'000, 'x'));
    EXPECT_EQ(nombre_d_entrees(dossier), 1u);
}

TEST_F(RemplacerFichier, UnEchecGardeLAncienContenu) {
    // La cible est un dossier non vide : le renommage échoue, même pour root.
    const auto cible = dossier / "occupe";
    fs::create_directories(cible / "dedans");
    const auto echec = systeme::remplacer_fichier(cible, "nouveau");
    ASSERT_FALSE(echec);
    EXPECT_FALSE(echec.error().message().empty());
    EXPECT_TRUE(fs::is_directory(cible / "dedans"));
    EXPECT_EQ(nombre_d_entrees(dossier), 1u);

    // Dossier absent : rien n'est créé.
    EXPECT_FALSE(systeme::remplacer_fichier(dossier / "absent" / "f.json", "x"));
    EXPECT_FALSE(fs::exists(dossier / "absent"));
}

} // namespace
