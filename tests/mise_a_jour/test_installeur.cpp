/*
 * Checks how package bytes become a running installer: the first bytes give the kind, the content
 * goes to a new file in the temporary folder, a command line is built for that kind, the launcher
 * receives it, and the end-of-process callback gets 0. The first tests pin the separate steps
 * (recognition, quoting, relaunch arguments, command lines). The later ones run installer() whole
 * through Montage, whose doubles record launches and exit codes instead of acting on the machine,
 * so failures can be searched for leftovers such as a file or a launch.
 */
#include "mise_a_jour/arguments_relance.hpp"
#include "mise_a_jour/doublures.hpp"
#include "mise_a_jour/installeur.hpp"
#include "systeme/fichiers.hpp"
#include "systeme/ligne_commande.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using namespace mise_a_jour;

const std::string exe = "MZ\x90\x00 setup";
// The length 12 is the 8 signature bytes plus the 4 characters of " msi". Reconnaissance cuts this
// string to 7 bytes to get a signature that is one byte short.
const std::string msi = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 msi", 12);

TEST(Installeur, Reconnaissance) {
    EXPECT_EQ(reconnaitre_paquet(exe), GenrePaquet::programme_installation);
    EXPECT_EQ(reconnaitre_paquet("MZ"), GenrePaquet::programme_installation);
    EXPECT_EQ(reconnaitre_paquet(msi), GenrePaquet::windows_installer);
    // Near misses: another format's signature, half of "MZ", an empty package, 7 of the 8 msi
    // bytes, and lower case, because the bytes must match exactly. They all give the same error
    // text.
    for (const std::string& faux : {std::string("PK\x03\x04 zip"), std::string("M"), std::string(),
                                    msi.substr(0, 7), std::string("mz")}) {
        const auto r = reconnaitre_paquet(faux);
        ASSERT_FALSE(r) << faux;
        EXPECT_EQ(r.error(), "invalid updater binary format");
    }
}

// Ce que CommandLineToArgvW relit doit être l'argument d'origine.
TEST(Installeur, Citation) {
    const std::pair<const char*, const char*> cas[] = {
        {"simple", "simple"},
        {"", R"("")"},
        {"deux mots", R"("deux mots")"},
        {R"(dit "bonjour")", R"("dit \"bonjour\"")"},
        {R"(C:\Program Files\)", R"("C:\Program Files\\")"},
        {R"(a\b)", R"(a\b)"},
        {R"(a\\"b)", R"("a\\\\\"b")"},
        {"tab\tulation", "\"tab\tulation\""},
    };
    for (const auto& [argument, attendu] : cas) {
        EXPECT_EQ(citer_parametre(argument), attendu) << argument;
    }
}

// LAUNCHAPPARGS ne porte aucun guillemet (msiexec de Wine les retire tous), et l'action
// de relance du paquet en retrouve une ligne que CommandLineToArgvW découpe en les
// arguments d'origine.
TEST(Installeur, ArgumentsDeRelanceSansGuillemet) {
    // Arguments chosen to collide with the encoding: "50%22" and "%25%" already look like escapes
    // and must not come back as quotes or a bare percent, while "C:\x y\" and the final
    // backslash-quote pair mix escaping with the quotes that get replaced.
    const std::vector<std::string> arguments = {
        "--un", "deux mots", "\xc3\xa9", "a\"b", "", "50%22", "%25%", "fin\\", "C:\\x y\\", "\\\""};
    std::string ligne;
    for (const auto& a : arguments) {
        ligne += (ligne.empty() ? "" : " ") + citer_parametre(a);
    }
    const auto valeur = ecrire_arguments_relance(std::string_view(ligne));
    EXPECT_EQ(valeur.find('"'), std::string::npos) << valeur;
    // Full round trip: quote, encode without quotes, decode, then split. Comparing the whole
    // vector also catches a lost empty argument or one split in two at a space.
    EXPECT_EQ(systeme::decouper_parametres(lire_arguments_relance(std::string_view(valeur))),
              arguments);
    // Un « % » qui n'ouvre ni %22 ni %25 reste tel quel, même en fin de valeur.
    EXPECT_EQ(lire_arguments_relance(std::string_view("100% %2 %2")), "100% %2 %2");
}

TEST(Installeur, LignesDeCommande) {
    const std::filesystem::path fichier = "/tmp/Jean Dupont/ombrelis-maj-1.exe";
    const std::filesystem::path fichier_msi = "/tmp/Jean Dupont/ombrelis-maj-1.msi";
    const std::vector<std::string> aucun;
    const std::vector<std::string> varies = {"--profil", "mon profil", R"(dit "oui")", "", "50%22"};
    struct Cas {
        GenrePaquet genre;
        const std::vector<std::string>* arguments;
        // Both an absent and an empty root must fall back to the bare name "msiexec.exe"; a filled
        // one gives the full path under System32.
        std::optional<std::string> racine;
        std::filesystem::path programme;
        std::string parametres;
    };
    // For the msi, quoting comes first and the percent encoding second: dit "oui" becomes "dit
    // \"oui\"", then %22dit \%22oui\%22%22, and the literal 50%22 becomes 50%2522. The expected
    // msiexec path is built with the path operator, so its separators follow the platform running
    // the test.
    const Cas cas[] = {
        {GenrePaquet::programme_installation, &aucun, "C:\\Windows", fichier,
         "/P /UPDATE /R /ARGS"},
        {GenrePaquet::programme_installation, &varies, std::nullopt, fichier,
         R"(/P /UPDATE /R /ARGS --profil "mon profil" "dit \"oui\"" "" 50%22)"},
        {GenrePaquet::windows_installer, &aucun, "C:\\Windows",
         std::filesystem::path("C:\\Windows") / "System32" / "msiexec.exe",
         R"(/i "/tmp/Jean Dupont/ombrelis-maj-1.msi" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")"},
        {GenrePaquet::windows_installer, &varies, std::nullopt, "msiexec.exe",
         R"(/i "/tmp/Jean Dupont/ombrelis-maj-1.msi" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="--profil %22mon profil%22 %22dit \%22oui\%22%22 %22%22 50%2522")"},
        {GenrePaquet::windows_installer, &aucun, "", "msiexec.exe",
         R"(/i "/tmp/Jean Dupont/ombrelis-maj-1.msi" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")"},
    };
    for (const auto& c : cas) {
        // The exe is itself the program launched, so its path is absent from the parameters; the
        // msi is handed to msiexec after /i, quoted because of the space in the folder name.
        const auto commande = commande_installation(
            c.genre, c.genre == GenrePaquet::windows_installer ? fichier_msi : fichier,
            *c.arguments, c.racine);
        EXPECT_EQ(commande.programme, c.programme);
        EXPECT_EQ(commande.parametres, c.parametres);
    }
}

// Binary mode keeps Windows from translating line ends, which would spoil the byte comparison. A
// file that can't be opened reads as an empty string.
std::string lire(const std::filesystem::path& chemin) {
    std::ifstream f(chemin, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct Montage {
    essais::DossierTemporaire temp;
    essais::EnvironnementFixe environnement;
    essais::DossiersFixes dossiers;
    essais::LanceurEnregistre lanceur;
    std::vector<int> codes_de_fin;
    std::vector<std::string> arguments = {"a b"};

    Montage() { dossiers.temp = temp.chemin(); }
    // The callback captures this, so the Montage must outlive the Installation it returns. It
    // notes the exit code rather than ending the process, which lets the test go on.
    Installation poste() {
        return {environnement, dossiers, lanceur, arguments,
                [this](int code) { codes_de_fin.push_back(code); }};
    }
};

TEST(Installeur, EcritLancePuisTermine) {
    for (const auto& [paquet, extension] : {std::pair{exe, ".exe"}, std::pair{msi, ".msi"}}) {
        Montage m;
        m.environnement.variables["SYSTEMROOT"] = "C:\\Windows";
        ASSERT_TRUE(installer(paquet, m.poste()));
        const auto fichiers = m.temp.contenu();
        ASSERT_EQ(fichiers.size(), 1u);
        EXPECT_EQ(fichiers[0].extension(), extension);
        EXPECT_EQ(lire(fichiers[0]), paquet);
        ASSERT_EQ(m.lanceur.lancements.size(), 1u);
        // The file name isn't known in advance, so the expected command is rebuilt from the file
        // found in the folder.
        const auto attendue = commande_installation(*reconnaitre_paquet(paquet), fichiers[0],
                                                    m.arguments, "C:\\Windows");
        EXPECT_EQ(m.lanceur.lancements[0].programme, attendue.programme);
        EXPECT_EQ(m.lanceur.lancements[0].parametres, attendue.parametres);
        EXPECT_EQ(m.codes_de_fin, std::vector<int>{0});
    }
}

TEST(Installeur, EchecsSansTrace) {
    {
        // An unrecognised format is refused before anything is written or launched.
        Montage m;
        const auto r = installer("PK\x03\x04", m.poste());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "invalid updater binary format");
        EXPECT_TRUE(m.temp.contenu().empty());
        EXPECT_TRUE(m.lanceur.lancements.empty());
    }
    {
        // Le lancement échoue : texte du système, fichier retiré, processus épargné.
        Montage m;
        m.lanceur.echec = "Accès refusé.";
        const auto r = installer(exe, m.poste());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Accès refusé.");
        EXPECT_TRUE(m.temp.contenu().empty());
        EXPECT_TRUE(m.codes_de_fin.empty());
    }
    {
        Montage m;
        // The folder doesn't exist, so creating the file fails and the launcher must not be
        // reached.
        m.dossiers.temp = m.temp.chemin() / "absent";
        const auto r = installer(exe, m.poste());
        ASSERT_FALSE(r);
#ifdef _WIN32
        // Le texte du système (FormatMessageW), pas celui du runtime C.
        EXPECT_EQ(r.error(), systeme::texte_erreur(
                                 std::error_code(ERROR_PATH_NOT_FOUND, std::system_category())));
#else
        EXPECT_EQ(r.error(), "No such file or directory");
#endif
        EXPECT_TRUE(m.lanceur.lancements.empty());
    }
}

// The same bytes written twice give two distinct paths, and the first file isn't overwritten.
TEST(Installeur, FichierNeufAChaqueFois) {
    essais::DossierTemporaire temp;
    const auto a = ecrire_paquet(exe, GenrePaquet::programme_installation, temp.chemin());
    const auto b = ecrire_paquet(exe, GenrePaquet::programme_installation, temp.chemin());
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(a->parent_path(), temp.chemin());
    EXPECT_EQ(temp.contenu().size(), 2u);
}

} // namespace
