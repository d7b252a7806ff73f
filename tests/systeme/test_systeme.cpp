/*
 * Exercises the Linux side of the system layer: the registry that opens nothing, the known folders
 * derived from environment variables, and the program launcher. Folder rules are tested with an
 * in-memory environment, so the real one is not modified, but their configuration file is really
 * written to disk. The launcher starts real programs without waiting for them, so its tests detect
 * the result by polling for the file those programs produce.
 */
#include "systeme/linux/linux.hpp"
#include "systeme/registre_memoire.hpp"

#include <chrono>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace systeme;
using test_systeme::octets;
using test_systeme::texte;

namespace {

// A null pointer is the normal answer for a key that cannot be opened, and callers have to handle
// it.
TEST(Registre, AucuneCleNeSOuvreSousLinux) {
    EXPECT_EQ(systeme_courant().registre->ouvrir_machine("SOFTWARE\\Tessarin\\Planivo"), nullptr);
}

class DossierTemporaire {
public:
    DossierTemporaire() {
        std::string modele = (std::filesystem::temp_directory_path() / "ombrelis-XXXXXX").string();
        // mkdtemp replaces the X characters in place, hence the writable string, and returns a
        // pointer into it. The path copies that text before the string goes away.
        chemin_ = mkdtemp(modele.data());
    }
    ~DossierTemporaire() { std::filesystem::remove_all(chemin_); }
    const std::filesystem::path& chemin() const { return chemin_; }

private:
    std::filesystem::path chemin_;
};

void ecrire(const std::filesystem::path& p, std::string_view contenu) {
    // The configuration folder does not exist yet in most cases, and opening an output stream does
    // not create it.
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << contenu;
}

// A relative or empty value counts as absent and the default applies: XDG_CONFIG_HOME set to
// "relatif" gives .config under the home folder, and an empty ProgramData gives /etc. In the
// download entry, $HOME is expanded and escaped quotes are decoded, so $HOME/T\"l ends in T"l,
// while "$HOME/" gives the home folder without a trailing slash.
TEST(DossiersConnus, ReglesXdg) {
    DossierTemporaire d;
    const auto maison = d.chemin() / "maison";
    const auto config = d.chemin() / "config";
    const struct {
        const char* nom;
        std::map<std::string, std::string, std::less<>> env;
        std::optional<std::string> user_dirs; // écrit dans le dossier itinérant attendu
        std::filesystem::path itinerant, telechargements, machine, temporaire;
    } cas[] = {
        {"défauts",
         {{"HOME", maison.string()}},
         std::nullopt,
         maison / ".config",
         maison / "Downloads",
         "/etc",
         "/tmp"},
        {"variables posées",
         {{"HOME", maison.string()},
          {"XDG_CONFIG_HOME", config.string()},
          {"ProgramData", "/pd"},
          {"TMPDIR", "/t"}},
         "# commentaire\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_DOWNLOAD_DIR=\"$HOME/T\\\"l\"\n",
         config,
         maison / "T\"l",
         "/pd",
         "/t"},
        {"chemin absolu, config relative ignorée",
         {{"HOME", maison.string()}, {"XDG_CONFIG_HOME", "relatif"}, {"ProgramData", ""}},
         "XDG_DOWNLOAD_DIR=\"/srv/dl\"\n",
         maison / ".config",
         "/srv/dl",
         "/etc",
         "/tmp"},
        {"$HOME seul",
         {{"HOME", maison.string()}},
         "XDG_DOWNLOAD_DIR=\"$HOME/\"\n",
         maison / ".config",
         maison,
         "/etc",
         "/tmp"},
        {"valeurs relatives ignorées",
         {{"HOME", maison.string()}, {"ProgramData", "pd"}},
         "XDG_DOWNLOAD_DIR=\"dl\"\n",
         maison / ".config",
         maison / "Downloads",
         "/etc",
         "/tmp"},
    };
    for (const auto& c : cas) {
        auto env = std::make_shared<test_systeme::EnvironnementMemoire>();
        env->variables = c.env;
        // Several cases share the same .config folder. Removing the file first keeps a case
        // without user_dirs from reading the one written by another, whatever the order of the
        // table.
        std::filesystem::remove(c.itinerant / "user-dirs.dirs");
        if (c.user_dirs) {
            ecrire(c.itinerant / "user-dirs.dirs", *c.user_dirs);
        }
        auto dossiers = plateforme_linux::dossiers(env);
        EXPECT_EQ(dossiers->donnees_itinerantes(), c.itinerant) << c.nom;
        EXPECT_EQ(dossiers->telechargements(), c.telechargements) << c.nom;
        EXPECT_EQ(dossiers->donnees_machine(), c.machine) << c.nom;
        EXPECT_EQ(dossiers->temporaire(), c.temporaire) << c.nom;
    }
}

// Waits up to ten seconds for a file written by another process. The content is compared, not just
// the file's existence, because the file can be seen while still empty or half written.
bool attendre_fichier(const std::filesystem::path& p, std::string_view contenu) {
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < limite) {
        std::ifstream f(p, std::ios::binary);
        if (f && std::string(std::istreambuf_iterator<char>(f), {}) == contenu) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Quotes group the parameters and nothing else is interpreted. A shell would expand $x and end the
// command at the semicolon, and the copy would not appear under its expected name.
TEST(Lanceur, DecoupeLesParametresSansShellNiAttente) {
    DossierTemporaire d;
    ecrire(d.chemin() / "source $x.txt", "contenu");
    auto lanceur = plateforme_linux::lanceur();
    // Des métacaractères du shell restent des caractères ordinaires.
    // Chaînes commencées par un std::string : « littéral + std::string » déclenche, à -O3,
    // un faux -Wrestrict de GCC 12 (construction Release).
    const std::string parametres = std::string("\"") + (d.chemin() / "source $x.txt").string() +
                                   "\" \"" + (d.chemin() / "copie ; rm.txt").string() + "\"";
    // The name has no slash, so it must be found through PATH; the second launch below gives a
    // full path.
    ASSERT_TRUE(lanceur->ouvrir("cp", parametres).has_value());
    EXPECT_TRUE(attendre_fichier(d.chemin() / "copie ; rm.txt", "contenu"));

    // Le programme attend encore sa donnée quand ouvrir rend la main : il n'est pas attendu.
    const auto tube = d.chemin() / "tube";
    ASSERT_EQ(mkfifo(tube.c_str(), 0600), 0);
    // The copy blocks on the pipe until someone writes to it. If the launcher waited for the
    // program, this call would not return and the line that feeds the pipe would not be reached.
    ASSERT_TRUE(lanceur
                    ->ouvrir("/bin/cp", std::string("\"") + tube.string() + "\" \"" +
                                            (d.chemin() / "sortie").string() + "\"")
                    .has_value());
    // Opening the pipe for writing waits for the reader. The temporary stream closes at the end of
    // the statement, which gives the copy its end of file and lets it finish.
    std::ofstream(tube) << "donnee";
    ASSERT_TRUE(attendre_fichier(d.chemin() / "sortie", "donnee"));
}

TEST(Lanceur, ProgrammeIntrouvableDonneLeTexteDuSysteme) {
    // Covers both lookups: a full path that does not exist and a bare name missing from PATH.
    // Although the launch is not waited for, this failure must still come back from the call
    // itself.
    for (const char* programme : {"/nexiste/pas", "programme-absent-de-path"}) {
        auto r = plateforme_linux::lanceur()->ouvrir(programme, "");
        ASSERT_FALSE(r.has_value()) << programme;
        EXPECT_EQ(r.error(), std::error_code(ENOENT, std::generic_category()).message());
    }
}

} // namespace
