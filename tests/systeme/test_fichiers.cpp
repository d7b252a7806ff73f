/*
 * Checks how files are replaced, created and read, on real files in a folder made afresh for each
 * test. Beyond the returned result, the tests look at the disk afterwards: the old content must
 * survive a failure, and no temporary or partial file may remain. The POSIX part adds pipes,
 * links, permissions and a simulated full disk, and relies on helpers that make these cases
 * meaningful under root as well.
 */
#include "systeme/fichiers.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#ifndef _WIN32
#include "systeme/sans_privileges.hpp"

#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as written, without line ending conversion. A file that cannot be
// opened reads as an empty string.
std::string lire(const fs::path& chemin) {
    std::ifstream f(chemin, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// Counts direct children only, without going down into subfolders.
std::size_t nombre_d_entrees(const fs::path& dossier) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dossier), {}));
}

class Fichiers : public ::testing::Test {
protected:
    void SetUp() override {
        // The test name keeps tests of this fixture apart, and anything left by an interrupted run
        // under the same name is removed before starting.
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

TEST_F(Fichiers, CreeOuRemplaceSansLaisserDeTemporaire) {
    const auto cible = dossier / "f.json";
    ASSERT_TRUE(systeme::remplacer_fichier(cible, "premier"));
    EXPECT_EQ(lire(cible), "premier");
    // The second content is far longer than the first and replaces it entirely; the single entry
    // counted below shows that no working file was left beside the target.
    ASSERT_TRUE(systeme::remplacer_fichier(cible, std::string(100'000, 'x')));
    EXPECT_EQ(lire(cible), std::string(100'000, 'x'));
    EXPECT_EQ(nombre_d_entrees(dossier), 1u);
}

TEST_F(Fichiers, UnEchecGardeLAncienContenu) {
    // La cible est un dossier non vide : le renommage échoue, même pour root.
    const auto cible = dossier / "occupe";
    fs::create_directories(cible / "dedans");
    const auto echec = systeme::remplacer_fichier(cible, "nouveau");
    ASSERT_FALSE(echec);
    EXPECT_FALSE(echec.error().message().empty());
    EXPECT_TRUE(fs::is_directory(cible / "dedans"));
    // Only the target folder itself is counted: the file prepared for the failed rename must be
    // gone.
    EXPECT_EQ(nombre_d_entrees(dossier), 1u);

    // Dossier absent : rien n'est créé.
    EXPECT_FALSE(systeme::remplacer_fichier(dossier / "absent" / "f.json", "x"));
    EXPECT_FALSE(fs::exists(dossier / "absent"));
}

// Un fichier neuf ne remplace jamais un fichier existant ; une écriture qui échoue ne
// laisse rien derrière elle.
TEST_F(Fichiers, FichierNeufEnExclusivite) {
    const auto cible = dossier / "paquet.msi";
    ASSERT_TRUE(systeme::creer_fichier_neuf(cible, std::string(3u << 20, 'p')));
    EXPECT_EQ(lire(cible), std::string(3u << 20, 'p'));
    const auto deja = systeme::creer_fichier_neuf(cible, "autre");
    ASSERT_FALSE(deja);
    // Callers can tell an existing file from other failures by this code, and the content checked
    // next shows that the refused call wrote nothing.
    EXPECT_EQ(deja.error(), std::errc::file_exists);
    EXPECT_EQ(lire(cible), std::string(3u << 20, 'p'));
    // Without content, the call still creates the file, with a size of zero.
    ASSERT_TRUE(systeme::creer_fichier_neuf(dossier / "vide"));
    EXPECT_EQ(fs::file_size(dossier / "vide"), 0u);
#ifndef _WIN32
    struct stat etat{};
    ASSERT_TRUE(
        systeme::creer_fichier_neuf(dossier / "x", "MZ", systeme::Droits::executable_prive));
    ASSERT_EQ(::stat((dossier / "x").c_str(), &etat), 0);
    // The mask removes the file type bits and keeps the permissions: everything for the owner,
    // nothing for group or others.
    EXPECT_EQ(etat.st_mode & 0777, 0700u);

    // The text is 19 bytes and the limit is 8, so the write cannot complete. With SIGXFSZ ignored,
    // the system reports an error instead of ending the process, and the file already created must
    // then be removed.
    const auto plein = test_systeme::avec_disque_plein(
        [&] { return systeme::creer_fichier_neuf(dossier / "plein", "plus de huit octets"); });
    ASSERT_FALSE(plein);
    EXPECT_EQ(plein.error(), std::errc::file_too_large);
    EXPECT_FALSE(fs::exists(dossier / "plein"));
#endif
}

#ifndef _WIN32
// Tubes, liens et droits POSIX : leurs équivalents Windows sont essayés dans
// tests/windows/test_systeme_windows.cpp.
void ecrire(const fs::path& chemin, std::string_view contenu) {
    std::ofstream(chemin, std::ios::binary) << contenu;
}

TEST_F(Fichiers, LectureBorneeDesSeulsFichiersOrdinaires) {
    // The explicit length of 3 is needed: built from the literal alone, the string would stop at
    // the NUL and hold only "a".
    ecrire(dossier / "court", std::string("a\0b", 3));
    ecrire(dossier / "vide", "");
    ecrire(dossier / "dix", "0123456789");
    ASSERT_EQ(::mkfifo((dossier / "tube").c_str(), 0600), 0);
    fs::create_directory(dossier / "dossier");
    fs::create_symlink(dossier / "court", dossier / "lien");
    fs::create_symlink(dossier / "tube", dossier / "lien-tube");
    fs::create_symlink(dossier / "dossier", dossier / "lien-dossier");
    // Un gros fichier creux : sa taille suffit à le refuser, sans rien lire.
    ecrire(dossier / "creux", "");
    // Extends the empty file to 1 GiB without writing data, against a limit of 1 MiB in the table.
    ASSERT_EQ(::truncate((dossier / "creux").c_str(), 1LL << 30), 0);

    using E = std::errc;
    const struct {
        fs::path chemin;
        // Inclusive limit: the ten-byte file is read with 10 and refused with 9, not cut short.
        std::size_t borne;
        std::optional<std::string> contenu; // sinon l'erreur
        E erreur = {};
    } cas[] = {
        {dossier / "court", 10, std::string("a\0b", 3)},
        {dossier / "vide", 10, ""},
        {dossier / "dix", 10, "0123456789"},
        {dossier / "dix", 9, {}, E::file_too_large},
        {dossier / "creux", 1u << 20, {}, E::file_too_large},
        {dossier / "lien", 10, std::string("a\0b", 3)},
        // Un tube nommé sans écrivain n'arrête pas la lecture : il est refusé aussitôt.
        {dossier / "tube", 10, {}, E::invalid_argument},
        {dossier / "lien-tube", 10, {}, E::invalid_argument},
        {"/dev/zero", 10, {}, E::invalid_argument},
        {dossier / "dossier", 10, {}, E::is_a_directory},
        {dossier / "lien-dossier", 10, {}, E::is_a_directory},
        {dossier / "absent", 10, {}, E::no_such_file_or_directory},
    };
    for (const auto& c : cas) {
        const auto lu = systeme::lire_fichier(c.chemin, c.borne);
        if (c.contenu) {
            ASSERT_TRUE(lu) << c.chemin << " : " << lu.error().message();
            EXPECT_EQ(*lu, *c.contenu) << c.chemin;
        } else {
            ASSERT_FALSE(lu) << c.chemin;
            // Compares value and category exactly, so the reader must return generic codes here,
            // not merely equivalent ones.
            EXPECT_EQ(lu.error(), std::make_error_code(c.erreur)) << c.chemin;
        }
    }
}

TEST_F(Fichiers, UneCibleProtegeeEnEcritureEstRefuseeAvecLeTexteDuSysteme) {
    const auto protege = dossier / "protege.json";
    const auto libre = dossier / "libre.json";
    ecrire(protege, "ancien");
    ecrire(libre, "ancien");
    // Removes write permission for everyone, including the owner.
    ASSERT_EQ(::chmod(protege.c_str(), 0444), 0);
    // Un renommage par-dessus réussirait : le dossier appartient à l'utilisateur.
    const auto issue = test_systeme::en_utilisateur_ordinaire(dossier, [&]() -> std::string {
        // Under root this runs in a child process, where a failed GoogleTest check would not reach
        // the parent. Each problem is therefore returned as text, and an empty text means success.
        const auto refus = systeme::remplacer_fichier(protege, "nouveau");
        if (refus) {
            return "cible protégée remplacée";
        }
        if (refus.error() != std::error_code(EACCES, std::generic_category())) {
            return "erreur inattendue : " + refus.error().message();
        }
        // Control case: the same user can replace an unprotected file in the same folder, so the
        // refusal above comes from the file's mode.
        if (!systeme::remplacer_fichier(libre, "nouveau")) {
            return "cible libre non remplacée";
        }
        return "";
    });
    EXPECT_EQ(issue, "");
    // Checked back in the calling process, since changes on disk outlive the child while its
    // memory does not.
    EXPECT_EQ(lire(protege), "ancien");
    EXPECT_EQ(lire(libre), "nouveau");
    EXPECT_EQ(nombre_d_entrees(dossier), 2u);
}

#endif

} // namespace
