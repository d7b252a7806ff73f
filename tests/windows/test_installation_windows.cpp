// L'étape d'installation réelle de la mise à jour sous Wine : le vrai lanceur (verbe
// « open »), un vrai programme d'installation NSIS fait par la construction des essais,
// avec un programme témoin à la place de planivo.exe. L'installeur passif installe le
// témoin pour l'utilisateur, puis le relance avec les arguments de l'application.

#include "mise_a_jour/installeur.hpp"
#include "systeme/systeme.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace {

std::string lire(const std::filesystem::path& chemin) {
    std::ifstream f(chemin, std::ios::binary);
    std::stringstream contenu;
    contenu << f.rdbuf();
    return contenu.str();
}

TEST(InstallationWindows, LeVraiInstalleurPassifRelanceAvecLesArguments) {
    const char* installeur = std::getenv("OMBRELIS_INSTALLEUR_ESSAI");
    ASSERT_NE(installeur, nullptr);
    const std::string paquet = lire(installeur);
    ASSERT_TRUE(paquet.starts_with("MZ"));

    const systeme::Systeme poste = systeme::systeme_courant();
    const auto locales = poste.environnement->variable("LOCALAPPDATA");
    ASSERT_TRUE(locales);
    const auto temoin =
        std::filesystem::path(*locales) / "Programs" / "Ombrelis" / "planivo.exe.txt";
    std::filesystem::remove(temoin);

    const std::vector<std::string> arguments = {"--un", "deux mots", "\xc3\xa9", "dit \"oui\""};
    int code = -1;
    const mise_a_jour::Installation installation{*poste.environnement, *poste.dossiers,
                                                 *poste.lanceur, arguments,
                                                 [&code](int c) { code = c; }};
    const auto lance = mise_a_jour::installer(paquet, installation);
    ASSERT_TRUE(lance) << lance.error();
    EXPECT_EQ(code, 0) << "le processus doit finir avec 0 une fois l'installeur lancé";

    const auto echeance = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!std::filesystem::exists(temoin) && std::chrono::steady_clock::now() < echeance) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(std::filesystem::exists(temoin)) << "le programme installé n'a pas été relancé";
    EXPECT_EQ(lire(temoin), "--un\ndeux mots\n\xc3\xa9\ndit \"oui\"\n");
}

} // namespace
