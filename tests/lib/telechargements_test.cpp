#include "caracteres/caracteres.hpp"
#include "lib/banc.hpp"
#include "lib/noyau.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace essai {
namespace {

using Telechargements = Banc;

// Les noms des essais sont de l'UTF-8 ; sous Windows, un chemin fait d'une chaîne étroite
// passerait par la page de codes du système.
const auto u8 = &caracteres::chemin_utf8;

TEST(NomDeTelechargement, ProposeSinonAdresseSinonSecours) {
    struct Cas {
        std::string proposee;
        std::string url;
        std::string attendu;
    };
    const std::vector<Cas> cas = {
        {"/tmp/facture.pdf", "https://s.fr/x/y.pdf", "facture.pdf"},
        {"facture.pdf", "https://s.fr/x", "facture.pdf"},
        {"", "https://s.fr/export/rapport.pdf", "rapport.pdf"},
        {"/tmp/", "https://s.fr/export/rapport%20final.pdf?v=2", "rapport%20final.pdf"},
        {"", "https://s.fr/fichiers/", "telechargement"},
        {"", "https://s.fr", "telechargement"},
        {"", "data:text/plain,bonjour", "telechargement"},
        {"", "blob:https://s.fr/0d3f", "telechargement"},
        {"", "pas une adresse", "telechargement"},
        // Noms hostiles : jamais hors du dossier des téléchargements.
        {"/tmp/..", "https://s.fr/a.pdf", "telechargement"},
        {"/tmp/.", "https://s.fr/a.pdf", "telechargement"},
        {"/tmp/..\\..\\windows\\system.ini", "https://s.fr/a.pdf", "system.ini"},
        {"/tmp/a\\..", "https://s.fr/a.pdf", "telechargement"},
        {std::string("/tmp/a\0b", 8), "https://s.fr/a.pdf", "telechargement"},
        {"", "https://s.fr/x/..%2F..%2Fetc", "..%2F..%2Fetc"},
        {"", "https://s.fr/x\\..\\evil.exe", "evil.exe"},
        {"/tmp/r\xC3\xA9sum\xC3\xA9.pdf", "https://s.fr/a.pdf", "r\xC3\xA9sum\xC3\xA9.pdf"},
    };
    for (const Cas& c : cas) {
        EXPECT_EQ(lib::nom_telechargement(u8(c.proposee), c.url, systeme::NomsDeFichiers::posix),
                  c.attendu)
            << c.proposee << " " << c.url;
    }
}

// Selon les règles de Windows, un nom ne doit mener qu'à un fichier neuf du dossier : ni
// flux de données secondaire, ni périphérique, ni nom que Windows raccourcirait en un
// autre. Selon celles de Linux, ces noms sont des noms ordinaires.
TEST(NomDeTelechargement, CeQueWindowsFeraitDuNom) {
    const struct {
        std::string proposee;
        std::string url;
        std::string windows;
        std::string autres;
    } cas[] = {
        {"/tmp/a.pdf:flux", "https://s.fr/b", "a.pdf_flux", "a.pdf:flux"},
        {"", "https://s.fr/x/a.pdf:Zone.Identifier", "a.pdf_Zone.Identifier",
         "a.pdf:Zone.Identifier"},
        {"", "https://s.fr/x/C:evil.exe", "C_evil.exe", "C:evil.exe"},
        {"/tmp/a.pdf.", "https://s.fr/b", "a.pdf", "a.pdf."},
        {"/tmp/a.pdf . .", "https://s.fr/b", "a.pdf", "a.pdf . ."},
        {"/tmp/...", "https://s.fr/b", "telechargement", "..."},
        {"", "https://s.fr/x/%20.", "%20", "%20."},
        {"/tmp/CON", "https://s.fr/b", "_CON", "CON"},
        {"/tmp/aux.txt", "https://s.fr/b", "_aux.txt", "aux.txt"},
        {"/tmp/Nul.tar.gz", "https://s.fr/b", "_Nul.tar.gz", "Nul.tar.gz"},
        {"/tmp/com1", "https://s.fr/b", "_com1", "com1"},
        {"/tmp/LPT9.log", "https://s.fr/b", "_LPT9.log", "LPT9.log"},
        {"/tmp/COM\xC2\xB9.txt", "https://s.fr/b", "_COM\xC2\xB9.txt", "COM\xC2\xB9.txt"},
        {"/tmp/CON .txt", "https://s.fr/b", "_CON .txt", "CON .txt"},
        {"", "https://s.fr/x/conin$", "_conin$", "conin$"},
        {"", "https://s.fr/x/CONOUT$.log", "_CONOUT$.log", "CONOUT$.log"},
        // Des noms qui ressemblent sans en être.
        {"/tmp/COM0", "https://s.fr/b", "COM0", "COM0"},
        {"/tmp/console.txt", "https://s.fr/b", "console.txt", "console.txt"},
        {"/tmp/LPT10", "https://s.fr/b", "LPT10", "LPT10"},
        {"/tmp/a<b>|c?*\"d\".txt", "https://s.fr/b", "a_b__c___d_.txt", "a<b>|c?*\"d\".txt"},
    };
    for (const auto& c : cas) {
        EXPECT_EQ(lib::nom_telechargement(u8(c.proposee), c.url, systeme::NomsDeFichiers::windows),
                  c.windows)
            << c.proposee << " " << c.url;
        EXPECT_EQ(lib::nom_telechargement(u8(c.proposee), c.url, systeme::NomsDeFichiers::posix),
                  c.autres)
            << c.proposee << " " << c.url;
    }
    // Un nom qui n'est pas de l'UTF-8 (l'adresse peut en donner un) devient de l'Unicode,
    // une seule U+FFFD par suite invalide ; les caractères de commande sont remplacés.
    EXPECT_EQ(lib::nom_pour_windows("a\xE2\x82"
                                    "b\x01.txt"),
              "a\xEF\xBF\xBD"
              "b_.txt");
}

TEST_F(Telechargements, NomsLibres) {
    const auto dl = *dossiers->telechargement;
    // The name goes through u8 here too, so that accented files are created under the same name as
    // the one looked for.
    auto creer = [&](const std::string& nom) { std::ofstream(dl / u8(nom)) << "x"; };
    struct Cas {
        std::vector<std::string> presents;
        std::string nom;
        std::string attendu;
    };
    // Numbering starts at 2 and goes before the last extension only, so archive.tar.gz becomes
    // "archive.tar (2).gz". A leading dot does not start an extension: .config becomes ".config
    // (2)".
    const std::vector<Cas> cas = {
        {{}, "facture.pdf", "facture.pdf"},
        {{"facture.pdf"}, "facture.pdf", "facture (2).pdf"},
        {{"rapport.pdf", "rapport (2).pdf"}, "rapport.pdf", "rapport (3).pdf"},
        {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar (2).gz"},
        {{".config"}, ".config", ".config (2)"},
        {{"LISEZMOI"}, "LISEZMOI", "LISEZMOI (2)"},
        {{"telechargement"}, "telechargement", "telechargement (2)"},
        {{"r\xC3\xA9sum\xC3\xA9.pdf"}, "r\xC3\xA9sum\xC3\xA9.pdf", "r\xC3\xA9sum\xC3\xA9 (2).pdf"},
#ifndef _WIN32
        // Un nom qui n'est pas de l'UTF-8 n'existe que sous Linux.
        {{"note\xff.txt"}, "note\xff.txt", "note\xEF\xBF\xBD (2).txt"},
#endif
    };
    for (const Cas& c : cas) {
        // The folder is emptied for each case, because the files reserved by the previous one
        // would shift the numbers.
        std::filesystem::remove_all(dl);
        std::filesystem::create_directories(dl);
        for (const auto& p : c.presents) {
            creer(p);
        }
        const auto choisi = lib::choisir_destination(dl, c.nom);
        EXPECT_EQ(choisi, dl / u8(c.attendu)) << c.nom;
        // Le nom choisi est réservé : le suivant en prend un autre.
        EXPECT_TRUE(std::filesystem::exists(choisi)) << c.nom;
        // The first call has created its file, so the same request must move on to the next
        // number. Without that reservation, two downloads could receive the same path.
        EXPECT_NE(lib::choisir_destination(dl, c.nom), choisi) << c.nom;
    }
}

TEST_F(Telechargements, LimiteDes999) {
    const auto dl = *dossiers->telechargement;
    std::ofstream(dl / "a.txt") << "x";
    // With a.txt this makes 999 files, numbered up to 999, so the first free name is number 1000.
    for (int i = 2; i <= 999; ++i) {
        std::ofstream(dl / ("a (" + std::to_string(i) + ").txt")) << "x";
    }
    // Le fichier existant n'est jamais repris : la numérotation continue.
    EXPECT_EQ(lib::choisir_destination(dl, "a.txt"), dl / "a (1000).txt");
    std::ifstream ancien(dl / "a.txt");
    // The content shows that the existing file was neither truncated nor replaced by the
    // reservation.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(ancien), {}), "x");
}

// Un nom que le système refuse (trop long) ne doit pas faire chercher sans fin : le
// chemin est rendu, et c'est le téléchargement qui échouera.
TEST_F(Telechargements, NomTropLongPourLeSysteme) {
    const auto dl = *dossiers->telechargement;
    const std::string trop_long(300, 'a');
    // 304 characters exceed the usual limit of 255 for a file name, so nothing can be created and
    // the plain path comes back unreserved.
    EXPECT_EQ(lib::choisir_destination(dl, trop_long + ".pdf"), dl / (trop_long + ".pdf"));
    // Le nom simple existe, mais aucun nom numéroté n'est possible.
    const std::string limite(251, 'b');
    // 251 letters and ".txt" make exactly 255 and fit; adding " (2)" makes 259. The search
    // therefore stops at the first numbered name instead of trying (3), (4) and so on.
    std::ofstream(dl / (limite + ".txt")) << "x";
    EXPECT_EQ(lib::choisir_destination(dl, limite + ".txt"), dl / (limite + " (2).txt"));
}

TEST_F(Telechargements, ReservationSousConcurrence) {
    const auto dl = *dossiers->telechargement;
    // Sized in advance so that each thread writes to its own element and the vector never moves.
    std::vector<std::filesystem::path> choisis(8);
    {
        // The inner block matters: leaving it destroys the jthreads, which joins them, so all the
        // results are there before the sort.
        std::vector<std::jthread> fils;
        for (std::size_t i = 0; i < choisis.size(); ++i) {
            // The index is captured by value because the loop changes it while the threads run.
            fils.emplace_back([&, i] { choisis[i] = lib::choisir_destination(dl, "export.csv"); });
        }
    }
    std::sort(choisis.begin(), choisis.end());
    // Sorting puts equal paths next to each other, so finding no adjacent pair means eight
    // different files.
    EXPECT_EQ(std::adjacent_find(choisis.begin(), choisis.end()), choisis.end());
}

TEST_F(Telechargements, DansLeDossierEtNotifications) {
    configurer("https://serveur.fr/");
    joignable("https://serveur.fr/");
    demarrer();
    coquille.attendre_repos();
    const auto dl = *dossiers->telechargement;
    std::ofstream(dl / "facture.pdf") << "ancienne";
    EXPECT_EQ(coquille.demander_telechargement("principale",
                                               {"https://serveur.fr/f", "/ailleurs/facture.pdf"}),
              dl / "facture (2).pdf");
    EXPECT_EQ(coquille.demander_telechargement("principale",
                                               {"https://serveur.fr/fichiers/", "/ailleurs/"}),
              dl / "telechargement");
    coquille.finir_telechargement("principale",
                                  {"https://serveur.fr/f", dl / "facture (2).pdf", true});
    coquille.finir_telechargement("principale", {"https://serveur.fr/g", std::nullopt, false});
    EXPECT_EQ(coquille.notifications_montrees(),
              (std::vector<std::pair<std::string, std::string>>{
                  {"Téléchargement terminé", "Le fichier est dans votre dossier Téléchargements."},
                  {"Téléchargement interrompu", "Le fichier n'a pas pu être enregistré."}}));

    // Un dossier absent, parents compris (compte neuf) : créé, le nom y est réservé.
    dossiers->telechargement = dl / "neuf" / "Downloads";
    EXPECT_EQ(coquille.demander_telechargement("principale",
                                               {"https://serveur.fr/f", "/ailleurs/facture.pdf"}),
              *dossiers->telechargement / "facture.pdf");
    EXPECT_TRUE(std::filesystem::is_regular_file(*dossiers->telechargement / "facture.pdf"));

    // Sans dossier des téléchargements : la destination de la vue web.
    dossiers->telechargement.reset();
    EXPECT_EQ(
        coquille.demander_telechargement("principale", {"https://serveur.fr/f", "/ailleurs/x.pdf"}),
        "/ailleurs/x.pdf");
}

#ifdef _WIN32
// Contre le vrai système de fichiers de Windows : chaque nom hostile donne un fichier neuf
// et visible du dossier, et le fichier existant reste intact.
TEST_F(Telechargements, WindowsNEcritQueDesFichiersNeufs) {
    configurer("https://serveur.fr/");
    joignable("https://serveur.fr/");
    demarrer();
    coquille.attendre_repos();
    const auto dl = *dossiers->telechargement;
    std::ofstream(dl / "a.pdf") << "ancien";
    const struct {
        const char* proposee;
        const char* attendu;
    } cas[] = {
        {"/ailleurs/a.pdf:flux", "a.pdf_flux"},
        {"/ailleurs/a.pdf.", "a (2).pdf"},
        {"/ailleurs/a.pdf  ", "a (3).pdf"},
        {"/ailleurs/aux.txt", "_aux.txt"},
        {"/ailleurs/NUL", "_NUL"},
        {"/ailleurs/com1.log", "_com1.log"},
    };
    for (const auto& c : cas) {
        const auto choisi =
            coquille.demander_telechargement("principale", {"https://serveur.fr/f", c.proposee});
        EXPECT_EQ(choisi, dl / c.attendu) << c.proposee;
        EXPECT_TRUE(std::filesystem::is_regular_file(choisi)) << c.proposee;
    }
    std::ifstream ancien(dl / "a.pdf");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(ancien), {}), "ancien");
    EXPECT_FALSE(std::filesystem::exists(dl / "a.pdf:flux"));
    std::vector<std::string> noms;
    for (const auto& e : std::filesystem::directory_iterator(dl)) {
        noms.push_back(e.path().filename().string());
    }
    std::sort(noms.begin(), noms.end());
    EXPECT_EQ(noms, (std::vector<std::string>{"_NUL", "_aux.txt", "_com1.log", "a (2).pdf",
                                              "a (3).pdf", "a.pdf", "a.pdf_flux"}));
}
#endif

} // namespace
} // namespace essai
