/*
 * Checks how window geometry is kept between runs, using a fake window that logs each change asked
 * of it and a real JSON file in a temporary folder. Most tests write that file, build a
 * MemoireFenetres from it, announce a window and compare the fake's journal or the remembered
 * entries with what is expected. The fake's fields are also changed by hand to play the user's
 * moves and resizes, which the memory reads when it is told of a move, a closing or the exit. The
 * file must be written before the memory is built, since its entries are read from there.
 */
#include "coquille/etat_fenetres.hpp"

#include <fstream>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

using coquille::EntreeFenetre;
using coquille::MemoireFenetres;

// Une fenêtre factice qui note ce qu'on lui fait.
struct FenetreFactice final : coquille::GeometrieFenetre {
    // One 1920x1080 screen at the origin. The restoration cases choose their positions and sizes
    // against these bounds.
    std::vector<coquille::Moniteur> ecrans =
        std::vector<coquille::Moniteur>(1, coquille::Moniteur{0, 0, 1920, 1080});
    std::int32_t x = 10, y = 20;
    std::uint32_t l = 1280, h = 820;
    bool max = false, plein = false, cadre = true, vue = false;
    // Holds the calls in the order received, so a test can check the sequence and not just the
    // final state.
    std::vector<std::string> journal;

    std::vector<coquille::Moniteur> moniteurs() const override { return ecrans; }
    std::pair<std::int32_t, std::int32_t> position() const override { return {x, y}; }
    std::pair<std::uint32_t, std::uint32_t> taille() const override { return {l, h}; }
    bool agrandie() const override { return max; }
    bool plein_ecran() const override { return plein; }
    bool decoree() const override { return cadre; }
    bool visible() const override { return vue; }
    // Like the other setters, it updates the field as well as the journal, so a later read by the
    // memory sees the window as it was left.
    void placer(std::int32_t nx, std::int32_t ny) override {
        x = nx, y = ny;
        journal.push_back("placer " + std::to_string(nx) + "," + std::to_string(ny));
    }
    void redimensionner(std::uint32_t nl, std::uint32_t nh) override {
        l = nl, h = nh;
        journal.push_back("taille " + std::to_string(nl) + "x" + std::to_string(nh));
    }
    void agrandir() override {
        max = true;
        journal.push_back("agrandir");
    }
    void mettre_plein_ecran(bool p) override {
        plein = p;
        journal.push_back(p ? "plein" : "fenetre");
    }
    void decorer(bool d) override {
        cadre = d;
        journal.push_back(d ? "cadre" : "sans cadre");
    }
    void montrer() override {
        vue = true;
        journal.push_back("montrer sans focus");
    }
    void montrer_et_focaliser() override {
        vue = true;
        journal.push_back("montrer");
    }
};

class MemoireFenetresTest : public ::testing::Test {
protected:
    // The test name keeps tests apart when they share the temporary folder. The name is available
    // here because GoogleTest sets the current test before it builds the fixture.
    std::filesystem::path dossier =
        std::filesystem::path(::testing::TempDir()) /
        ("etat-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::path fichier = dossier / ".window-state.json";

    void SetUp() override {
        // Clears what an interrupted run may have left; remove_all accepts a folder that does not
        // exist.
        std::filesystem::remove_all(dossier);
        std::filesystem::create_directories(dossier);
    }
    void TearDown() override { std::filesystem::remove_all(dossier); }

    void ecrire(const coquille::Entrees& entrees) {
        // The unnamed stream is closed at the end of the statement, so the text is on disk before
        // a MemoireFenetres opens the file.
        std::ofstream(fichier) << coquille::ecrire_etats(entrees);
    }
    std::string lire() {
        std::ifstream flux(fichier);
        return {std::istreambuf_iterator<char>(flux), std::istreambuf_iterator<char>()};
    }
};

TEST_F(MemoireFenetresTest, FormatDuFichier) {
    // The values follow the field order: width, height, x, y, prev_x, prev_y, then maximized,
    // visible, decorated, fullscreen. Each number is different, so two swapped fields would show.
    EntreeFenetre e{800, 600, -5, 7, 1, 2, true, false, true, false};
    EXPECT_EQ(coquille::ecrire_etats({{"principale", e}}), R"({
  "principale": {
    "width": 800,
    "height": 600,
    "x": -5,
    "y": 7,
    "prev_x": 1,
    "prev_y": 2,
    "maximized": true,
    "visible": false,
    "decorated": true,
    "fullscreen": false
  }
})");
    // A default entry must survive the round trip and still count as blank, since blank means
    // nothing has been remembered yet.
    auto relu =
        coquille::lire_etats(coquille::ecrire_etats({{"principale", e}, {"fenetre-1", {}}}));
    ASSERT_TRUE(relu);
    EXPECT_EQ(relu->at("principale"), e);
    EXPECT_TRUE(relu->at("fenetre-1").vierge());
}

TEST_F(MemoireFenetresTest, FichierIllisibleNeRendRien) {
    // In turn: empty text, an array instead of an object, cut-off JSON, missing fields, a negative
    // width, and an x of 3000000000, which is above the 32-bit signed maximum of 2147483647.
    for (std::string texte :
         {"", "[]", "{", R"({"principale":{"width":1}})",
          R"({"principale":{"width":-1,"height":1,"x":0,"y":0,"prev_x":0,"prev_y":0,
                                  "maximized":false,"visible":true,"decorated":true,"fullscreen":false}})",
          R"({"principale":{"width":1,"height":1,"x":3000000000,"y":0,"prev_x":0,"prev_y":0,
                                  "maximized":false,"visible":true,"decorated":true,"fullscreen":false}})"}) {
        std::ofstream(fichier) << texte;
        MemoireFenetres memoire(fichier);
        EXPECT_TRUE(memoire.entrees().empty()) << texte;
        FenetreFactice f;
        memoire.fenetre_creee("principale", f);
        // With no usable entry the window is only shown: no placing, resizing or decorating.
        EXPECT_EQ(f.journal, std::vector<std::string>{"montrer"}) << texte;
    }
}

TEST_F(MemoireFenetresTest, NulDossierTubeOuFichierTropGrandNeRendentRien) {
    // The last four flags are left out and take their defaults; only the text's validity matters
    // here.
    const std::string valide = coquille::ecrire_etats({{"principale", {800, 600, 5, 7, 1, 2}}});
    const auto memoire_vide = [&](const std::string& cas) {
        MemoireFenetres memoire(fichier);
        EXPECT_TRUE(memoire.entrees().empty()) << cas;
    };
    // Le NUL n'arrête pas la lecture : ce qui le suit rend le fichier illisible, comme un
    // espace à sa place.
    for (const char separateur : {'\0', ' '}) {
        // Binary mode and a char insertion put the NUL in the file as a real byte. Reading that
        // stopped at it would see valid JSON and wrongly accept the file.
        std::ofstream(fichier, std::ios::binary) << valide << separateur << "{}";
        memoire_vide(std::string("séparateur ") + (separateur == ' ' ? "espace" : "NUL"));
    }
    // 1u << 20 is 1048576 spaces on top of the valid text. Trailing spaces are legal JSON, so size
    // alone must cause the refusal.
    std::ofstream(fichier, std::ios::binary) << valide << std::string(1u << 20, ' ');
    memoire_vide("plus d'un Mio");
    std::ofstream(fichier, std::ios::binary) << valide;
    // The same text alone gives one entry, which proves that the refusals above come from what was
    // added to it.
    EXPECT_EQ(MemoireFenetres(fichier).entrees().size(), 1u);

    std::filesystem::remove(fichier);
    std::filesystem::create_directory(fichier);
    memoire_vide("dossier");
#ifndef _WIN32
    // Sous Windows, un tube nommé n'a pas de chemin dans le système de fichiers.
    std::filesystem::remove(fichier);
    // Opening a pipe for reading normally blocks until a writer appears, and none ever does here.
    // The test ends only if the constructor does not wait.
    ASSERT_EQ(::mkfifo(fichier.c_str(), 0600), 0);
    memoire_vide("tube nommé sans écrivain");
#endif
}

TEST_F(MemoireFenetresTest, PremiereFoisRetientEtMontre) {
    ecrire({{"principale", EntreeFenetre{}}}); // entrée vierge : rien de retenu
    MemoireFenetres memoire(fichier);
    FenetreFactice f;
    memoire.fenetre_creee("principale", f);
    EXPECT_EQ(f.journal, std::vector<std::string>{"montrer"});
    // Retenue juste avant d'être montrée : visible, pas l'état caché d'avant.
    EXPECT_EQ(memoire.entrees().at("principale"),
              (EntreeFenetre{1280, 820, 10, 20, 10, 20, false, true, true, false}));
}

TEST_F(MemoireFenetresTest, RestaurationDansLOrdre) {
    // One saved entry and the exact journal that restoring it must produce.
    struct Cas {
        const char* nom;
        EntreeFenetre entree;
        std::vector<std::string> attendu;
    };
    // The expected order is frame, position, size, state, then showing. A maximized window is
    // placed from prev_x and prev_y, the others from x and y. At -900,-600 a 1000x700 window has
    // its bottom-right corner at 100,100, on the screen, so it is placed; at x 2500 it lies wholly
    // past 1920, so placing is skipped. Width and height are capped separately: 5000x700 becomes
    // 1920x700.
    const std::vector<Cas> cas = {
        {"simple",
         {1000, 700, 100, 50, 0, 0, false, true, true, false},
         {"cadre", "placer 100,50", "taille 1000x700", "fenetre", "montrer"}},
        // Agrandie : la position d'avant le dernier déplacement.
        {"agrandie",
         {1000, 700, 0, 0, 300, 200, true, true, false, false},
         {"sans cadre", "placer 300,200", "taille 1000x700", "agrandir", "montrer"}},
        // Une entrée « pas visible » ne la cache pas : montrée, sans premier plan.
        {"plein écran, cachée",
         {1000, 700, 100, 50, 0, 0, false, false, true, true},
         {"cadre", "placer 100,50", "taille 1000x700", "plein", "montrer sans focus"}},
        {"agrandie, cachée",
         {1000, 700, 0, 0, 300, 200, true, false, true, false},
         {"cadre", "placer 300,200", "taille 1000x700", "agrandir", "montrer sans focus"}},
        // Écran débranché : ni le coin haut-gauche ni aucun autre n'est sur un écran présent.
        {"écran disparu",
         {1000, 700, 2500, 100, 0, 0, false, true, true, false},
         {"cadre", "taille 1000x700", "fenetre", "montrer"}},
        // Seul le coin bas-droit est sur l'écran.
        {"coin bas-droit",
         {1000, 700, -900, -600, 0, 0, false, true, true, false},
         {"cadre", "placer -900,-600", "taille 1000x700", "fenetre", "montrer"}},
        // Plus grande que l'écran, ou que tout entier signé : ramenée à l'écran.
        {"trop grande",
         {4294967295, 3000000000, 100, 50, 0, 0, false, true, true, false},
         {"cadre", "placer 100,50", "taille 1920x1080", "fenetre", "montrer"}},
        {"trop large",
         {5000, 700, 100, 50, 0, 0, false, true, true, false},
         {"cadre", "placer 100,50", "taille 1920x700", "fenetre", "montrer"}},
    };
    for (const Cas& c : cas) {
        ecrire({{"fenetre-1", c.entree}});
        MemoireFenetres memoire(fichier);
        FenetreFactice f;
        memoire.fenetre_creee("fenetre-1", f);
        EXPECT_EQ(f.journal, c.attendu) << c.nom;
    }
}

TEST_F(MemoireFenetresTest, DeplacementsFermetureEtSortie) {
    // This window is never opened during the test; its entry must still be in the file after the
    // exit.
    ecrire({{"fenetre-9", EntreeFenetre{640, 480, 1, 2, 3, 4, false, true, true, false}}});
    MemoireFenetres memoire(fichier);
    FenetreFactice principale, secondaire;
    memoire.fenetre_creee("principale", principale);
    // Set directly, without placer, as if the system had moved the window.
    principale.x = 300, principale.y = 400;
    memoire.fenetre_deplacee("principale", principale);
    // Maximizing moves the window to 0,0. The previous x and y, 300 and 400, must slide into
    // prev_x and prev_y so that the position before maximizing is not lost.
    principale.x = 0, principale.y = 0, principale.max = true;
    memoire.fenetre_deplacee("principale", principale);
    auto e = memoire.entrees().at("principale");
    EXPECT_EQ(std::tie(e.x, e.y, e.prev_x, e.prev_y), std::make_tuple(0, 0, 300, 400));

    memoire.fenetre_creee("fenetre-1", secondaire);
    // No move is reported after this change, so the 900 can only come from the reading done at
    // closing.
    secondaire.l = 900;
    memoire.fenetre_fermee("fenetre-1", secondaire);
    EXPECT_EQ(memoire.entrees().at("fenetre-1").width, 900u);

    // À la sortie : les fenêtres encore ouvertes, et les entrées d'avant sont gardées.
    principale.vue = true;
    // Only the main window is passed, yet three entries are expected: it, the closed fenetre-1 and
    // the untouched fenetre-9.
    memoire.sortie({{"principale", &principale}});
    auto relu = coquille::lire_etats(lire());
    ASSERT_TRUE(relu);
    EXPECT_EQ(relu->size(), 3u);
    EXPECT_TRUE(relu->at("principale").maximized);
    EXPECT_TRUE(relu->at("principale").visible);
    EXPECT_EQ(relu->at("fenetre-9").width, 640u);
    // Rien ne traîne : l'écriture passe par un temporaire renommé.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dossier),
                            std::filesystem::directory_iterator()),
              1);

    // La prochaine exécution replace la fenêtre agrandie à sa position d'avant.
    MemoireFenetres suivante(fichier);
    FenetreFactice nouvelle;
    suivante.fenetre_creee("principale", nouvelle);
    EXPECT_EQ(nouvelle.journal,
              (std::vector<std::string>{"cadre", "placer 300,400", "taille 1280x820", "agrandir",
                                        "montrer"}));
}

TEST_F(MemoireFenetresTest, SortieCreeLeDossier) {
    // Undoes SetUp, so the exit has to create the folder before it can write.
    std::filesystem::remove_all(dossier);
    MemoireFenetres memoire(fichier);
    FenetreFactice f;
    memoire.fenetre_creee("principale", f);
    memoire.sortie({{"principale", &f}});
    EXPECT_TRUE(coquille::lire_etats(lire()));
}

} // namespace
