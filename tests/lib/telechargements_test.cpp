#include "lib/banc.hpp"
#include "lib/noyau.hpp"

#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace essai {
namespace {

using Telechargements = Banc;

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
    };
    for (const Cas& c : cas) {
        EXPECT_EQ(lib::nom_telechargement(c.proposee, c.url), c.attendu)
            << c.proposee << " " << c.url;
    }
}

TEST_F(Telechargements, NomsLibres) {
    const auto dl = *dossiers->telechargement;
    auto creer = [&](const std::string& nom) { std::ofstream(dl / nom) << "x"; };
    struct Cas {
        std::vector<std::string> presents;
        std::string nom;
        std::string attendu;
    };
    const std::vector<Cas> cas = {
        {{}, "facture.pdf", "facture.pdf"},
        {{"facture.pdf"}, "facture.pdf", "facture (2).pdf"},
        {{"rapport.pdf", "rapport (2).pdf"}, "rapport.pdf", "rapport (3).pdf"},
        {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar (2).gz"},
        {{".config"}, ".config", ".config (2)"},
        {{"LISEZMOI"}, "LISEZMOI", "LISEZMOI (2)"},
        {{"telechargement"}, "telechargement", "telechargement (2)"},
        {{"note\xff.txt"}, "note\xff.txt", "note\xEF\xBF\xBD (2).txt"},
    };
    for (const Cas& c : cas) {
        std::filesystem::remove_all(dl);
        std::filesystem::create_directories(dl);
        for (const auto& p : c.presents) {
            creer(p);
        }
        const auto choisi = lib::choisir_destination(dl, c.nom);
        EXPECT_EQ(choisi, dl / c.attendu) << c.nom;
        // Le nom choisi est réservé : le suivant en prend un autre.
        EXPECT_TRUE(std::filesystem::exists(choisi)) << c.nom;
        EXPECT_NE(lib::choisir_destination(dl, c.nom), choisi) << c.nom;
    }
}

TEST_F(Telechargements, LimiteDes999) {
    const auto dl = *dossiers->telechargement;
    std::ofstream(dl / "a.txt") << "x";
    for (int i = 2; i <= 999; ++i) {
        std::ofstream(dl / ("a (" + std::to_string(i) + ").txt")) << "x";
    }
    // Le fichier existant n'est jamais repris : la numérotation continue.
    EXPECT_EQ(lib::choisir_destination(dl, "a.txt"), dl / "a (1000).txt");
    std::ifstream ancien(dl / "a.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(ancien), {}), "x");
}

// Un nom que le système refuse (trop long) ne doit pas faire chercher sans fin : le
// chemin est rendu, et c'est le téléchargement qui échouera.
TEST_F(Telechargements, NomTropLongPourLeSysteme) {
    const auto dl = *dossiers->telechargement;
    const std::string trop_long(300, 'a');
    EXPECT_EQ(lib::choisir_destination(dl, trop_long + ".pdf"), dl / (trop_long + ".pdf"));
    // Le nom simple existe, mais aucun nom numéroté n'est possible.
    const std::string limite(251, 'b');
    std::ofstream(dl / (limite + ".txt")) << "x";
    EXPECT_EQ(lib::choisir_destination(dl, limite + ".txt"), dl / (limite + " (2).txt"));
}

TEST_F(Telechargements, ReservationSousConcurrence) {
    const auto dl = *dossiers->telechargement;
    std::vector<std::filesystem::path> choisis(8);
    {
        std::vector<std::jthread> fils;
        for (std::size_t i = 0; i < choisis.size(); ++i) {
            fils.emplace_back([&, i] { choisis[i] = lib::choisir_destination(dl, "export.csv"); });
        }
    }
    std::sort(choisis.begin(), choisis.end());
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

    // Sans dossier des téléchargements : la destination de la vue web.
    dossiers->telechargement.reset();
    EXPECT_EQ(
        coquille.demander_telechargement("principale", {"https://serveur.fr/f", "/ailleurs/x.pdf"}),
        "/ailleurs/x.pdf");
}

} // namespace
} // namespace essai
