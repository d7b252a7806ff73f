// Requête et téléchargement contre un vrai serveur HTTPS sur 127.0.0.1.
#include "http/serveur_test.hpp"
#include "mise_a_jour/doublures.hpp"
#include "mise_a_jour/minisign.hpp"
#include "mise_a_jour/requete.hpp"
#include "mise_a_jour/verification.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <thread>

#ifndef _WIN32
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
// POSIX leaves this declaration to the program; posix_spawnp needs it to pass the current
// environment to the demo server.
extern char** environ;
#endif

namespace {

using namespace mise_a_jour;
using test_http::ReponseScriptee;

// Keeps loopback requests away from a proxy configured in the environment, for clients that honour
// no_proxy. GoogleTest calls SetUp before the first test, and the final 1 replaces a value that is
// already set.
class SansMandataire : public ::testing::Environment {
public:
    void SetUp() override {
#ifndef _WIN32
        setenv("no_proxy", "127.0.0.1,localhost", 1);
#endif
    }
};
// Registration happens while globals are initialised, before the tests run. GoogleTest takes
// ownership of the object, so it must not be deleted here.
const auto* const environnement = ::testing::AddGlobalTestEnvironment(new SansMandataire);

// Creates the certificates on the first call and shares them between servers and clients, so both
// sides agree. The folder is declared first and therefore outlives the object that describes the
// files in it; the demo server reads them by path.
const test_http::Certificats& certificats() {
    static test_http::DossierTemporaire dossier;
    static const auto c = test_http::certificats_reconnus(dossier.chemin());
    return c;
}

// Uses EXPECT because the ASSERT macros only work in functions returning void. The error text is
// evaluated only when the check fails.
std::unique_ptr<http::Client> client() {
    auto c = test_http::client_reconnaissant(certificats());
    EXPECT_TRUE(c) << c.error();
    return std::move(*c);
}

// Returns the first header whose name matches exactly, including case. The marker keeps a missing
// header distinct from one that is present but empty.
std::string entete(const http::Entetes& entetes, std::string_view nom) {
    for (const auto& [n, v] : entetes) {
        if (n == nom) {
            return v;
        }
    }
    return "<absent>";
}

const Cible cible{"windows", "x86_64", "nsis", "1.0.5"};
// The path expected once the fields of cible have replaced the placeholders. It is spelled out by
// hand, so a change in the substitution makes the server miss the scripted answer and the tests
// fail.
const std::string chemin = "/api/bureau/mise-a-jour/windows/x86_64/nsis/1.0.5";

// The base already ends with a slash, so the path is added without one. The placeholders are still
// in the parsed address, since interroger is what fills them in.
url::Url point_de_terminaison(const std::string& base) {
    return *url::parse(base + "api/bureau/mise-a-jour/{{target}}/{{arch}}/{{bundle_type}}/"
                              "{{current_version}}");
}

TEST(Https, Requete) {
    test_http::ServeurTest serveur(certificats());
    // Closes the JSON object that each case opens with its version: {"version":"1.0.5" plus this
    // tail is a complete manifest. Only the version then differs between those cases.
    const std::string unique = R"(,"url":"https://a.fr/p.exe","signature":"c2ln"})";
    struct Cas {
        int statut;
        std::string corps;
        std::optional<std::string> version; // offerte ; absente : pas de mise à jour
        std::string erreur;                 // non vide : échec attendu
    };
    // Against the current 1.0.5, equal and older versions offer nothing, while 1.1.0-beta.1 is
    // offered although it is a pre-release. 1.0.5+1 is offered too, even though semantic
    // versioning ignores build metadata when ordering. A leading v is dropped from the result.
    // Status 203 is accepted like 200, but a 500 is refused even with a well-formed manifest, so
    // the status decides before the body does.
    const Cas cas[] = {
        {204, "", std::nullopt, ""},
        {200, R"({"version":"v1.0.6")" + unique, "1.0.6", ""},
        {200, R"({"version":"1.0.5")" + unique, std::nullopt, ""},
        {200, R"({"version":"1.0.4")" + unique, std::nullopt, ""},
        {200, R"({"version":"1.1.0-beta.1")" + unique, "1.1.0-beta.1", ""},
        {200, R"({"version":"1.0.5+1")" + unique, "1.0.5+1", ""},
        {203, R"({"version":"2.0.0")" + unique, "2.0.0", ""},
        {200,
         R"({"version":"1.0.6","platforms":{"windows-x86_64":)"
         R"({"url":"https://a.fr/w.exe","signature":"w"}}})",
         "1.0.6", ""},
        {200,
         R"({"version":"1.0.6","platforms":{"linux-x86_64":)"
         R"({"url":"https://a.fr/l","signature":"l"}}})",
         std::nullopt,
         "None of the fallback platforms `windows-x86_64-nsis`, `windows-x86_64` were found in "
         "the response `platforms` object"},
        {200, R"({"version":"1.0.6","signature":"s"})", std::nullopt,
         "the `url` field was not set on the updater response"},
        {200, R"({"version":"1.0.6","url":"https://a.fr/p.exe"})", std::nullopt,
         "the `signature` field was not set on the updater response"},
        {200, R"({"version":"1.0.6","pub_date":"2026-12-18")" + unique, std::nullopt,
         "invalid RFC 3339 date-time `2026-12-18` for field `pub_date`"},
        {500, R"({"version":"9.0.0")" + unique, std::nullopt,
         "Could not fetch a valid release JSON from the remote"},
        {404, "", std::nullopt, "Could not fetch a valid release JSON from the remote"},
    };
    auto c = client();
    for (const auto& cas_ : cas) {
        serveur.repondre(chemin, ReponseScriptee{cas_.statut, {}, cas_.corps, {}});
        const auto r = interroger(*c, point_de_terminaison(serveur.base()), cible);
        if (!cas_.erreur.empty()) {
            ASSERT_FALSE(r) << cas_.corps;
            EXPECT_EQ(r.error(), cas_.erreur);
            continue;
        }
        ASSERT_TRUE(r) << cas_.corps << " : " << r.error();
        // Two levels are checked: the outer result says whether the exchange worked, the inner
        // optional whether an update is offered. A 204 is a success with an empty optional.
        ASSERT_EQ(r->has_value(), cas_.version.has_value()) << cas_.corps;
        if (*r) {
            EXPECT_EQ((*r)->version, *cas_.version);
            EXPECT_EQ((*r)->version_courante, "1.0.5");
        }
    }
    // Looks at the last request received, the one answered with 404. The User-Agent carries the
    // current version from cible, not an offered one.
    const auto requete = serveur.requetes().back();
    EXPECT_EQ(requete.methode, "GET");
    EXPECT_EQ(requete.cible, chemin);
    EXPECT_EQ(entete(requete.entetes, "Accept"), "application/json");
    EXPECT_EQ(entete(requete.entetes, "User-Agent"), "Ombrelis-MiseAJour/1.0.5");
}

// The scripted 204 would count as a success without an update, so a request that got through would
// fail the first assertion. The empty request list shows that the refusal comes before the server
// is contacted.
TEST(Https, AdresseEnClairRefuseeSansRequete) {
    test_http::ServeurTest serveur; // HTTP
    serveur.repondre(chemin, ReponseScriptee{204, {}, "", {}});
    const auto r = interroger(*client(), point_de_terminaison(serveur.base()), cible);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "The configured updater endpoint must use a secure protocol like `https`.");
    EXPECT_TRUE(serveur.requetes().empty());
}

TEST(Https, PasDeRedirectionVersLeClair) {
    test_http::ServeurTest securise(certificats());
    test_http::ServeurTest clair; // HTTP
    clair.repondre(chemin, ReponseScriptee{204, {}, "", {}});
    // The base ends with a slash and chemin starts with one, so substr(1) avoids doubling it. As
    // the plain server would answer 204, following the redirect would look like a success and fail
    // the test.
    securise.rediriger(chemin, clair.base() + chemin.substr(1));
    const auto r = interroger(*client(), point_de_terminaison(securise.base()), cible);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
    EXPECT_TRUE(clair.requetes().empty());
}

TEST(Https, EchecDuTransport) {
    const auto base = "https://127.0.0.1:" + std::to_string(test_http::port_ferme()) + "/";
    auto c = client();
    // The expected text comes from a direct call on the same closed port, so the test doesn't
    // depend on how a platform words a refused connection. It checks that interroger passes the
    // transport's description on unchanged.
    const auto attendu = c->get({base, {}, std::chrono::seconds(10), 0}).error().description;
    const auto r = interroger(*c, point_de_terminaison(base), cible);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), attendu);
    EXPECT_FALSE(attendu.empty());
}

TEST(Https, Telechargement) {
    test_http::ServeurTest serveur(certificats());
    std::string octets = "MZ";
    // The multiplier is odd, so the values modulo 256 run through all byte values in each block of
    // 256: 0, 239, 222 and so on. NUL and line-ending bytes are therefore included, and a transfer
    // that treated the body as text would be noticed. The largest product, about 2.4 billion,
    // still fits a 32-bit unsigned integer.
    for (unsigned i = 0; i < 300000; ++i) {
        octets += static_cast<char>(i * 7919u % 256u);
    }
    serveur.repondre("/p.exe", ReponseScriptee{200, {}, octets, {}});
    auto c = client();
    // The signature "s" is not a usable one, yet the download succeeds: telecharger only fetches
    // the bytes, and the check belongs to a later step of verifier.
    const MiseAJour maj{"1.0.6", "1.0.5", serveur.base() + "p.exe", "s"};
    const auto r = telecharger(*c, maj);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, octets);
    const auto requete = serveur.requetes().back();
    EXPECT_EQ(entete(requete.entetes, "Accept"), "application/octet-stream");
    EXPECT_EQ(entete(requete.entetes, "User-Agent"), "Ombrelis-MiseAJour/1.0.5");

    // No answer is scripted for this path, so the server replies 404 and the status ends up in the
    // error text.
    const auto absent = telecharger(*c, {"1.0.6", "1.0.5", serveur.base() + "absent", "s"});
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error(), "Download request failed with status: 404 Not Found");
}

TEST(Https, CorpsBornes) {
    test_http::ServeurTest serveur(certificats());
    auto c = client();
    const std::string unique = R"(,"url":"https://a.fr/p.exe","signature":"c2ln"})";
    // Le manifeste : 1 Mio au plus ; un NUL ne le coupe pas en deux.
    serveur.repondre(
        chemin, ReponseScriptee{
                    200, {}, R"({"version":"1.0.6")" + unique + std::string(1u << 20, ' '), {}});
    // The padding alone is 1,048,576 spaces, which puts the manifest over the limit. Trailing
    // spaces are valid JSON, so the size is the only ground for refusal.
    auto r = interroger(*c, point_de_terminaison(serveur.base()), cible);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), http::description_corps_trop_grand);
    serveur.repondre(chemin,
                     ReponseScriptee{200,
                                     {},
                                     R"({"version":"1.0.4")" + unique + std::string(1, '\0') +
                                         R"({"version":"9.9.9")" + unique,
                                     {}});
    r = interroger(*c, point_de_terminaison(serveur.base()), cible);
    ASSERT_FALSE(r);
    // The first object fills bytes 0 to 64: 18 for the opening and version, 47 for the shared
    // tail. The NUL is thus at offset 65. A reader that stopped there would see 1.0.4 and report
    // no update instead of an error.
    EXPECT_EQ(r.error(), "invalid JSON: NUL byte at offset 65");

    // Le paquet : une taille annoncée au-delà de la borne arrête tout dès la tête, sans
    // attendre un corps qui se tait.
    serveur.repondre(
        "/p.exe", ReponseScriptee{
                      200, {{"Content-Length", "600000000"}}, "MZ", test_http::Mode::corps_bloque});
    const auto paquet = telecharger(*c, {"1.0.6", "1.0.5", serveur.base() + "p.exe", "s"});
    ASSERT_FALSE(paquet);
    EXPECT_EQ(paquet.error(), http::description_corps_trop_grand);
}

// Une vérification complète : requête, offre acceptée, téléchargement, signature
// minisign, installeur lancé, fin du processus ; puis la même avec une version
// signée qui ne correspond pas.
TEST(Https, VerificationDeBoutEnBout) {
    test_http::ServeurTest serveur(certificats());
    const std::string paquet = "MZ paquet signé" + std::string(10000, '\x01');
    const auto& signataire = essais::signataire();
    // An empty error marks the pass that must succeed. In both passes the signature matches the
    // package bytes; only the version in the signed comment changes. In the first, the version
    // field comes after a timestamp and a tab, so it must be found among several fields.
    for (const auto& [commentaire, erreur] :
         {std::pair<std::string, std::string>{"timestamp:1\tversion:1.0.6", ""},
          {"version:1.0.7",
           "L'installation a échoué : The update was signed for version 1.0.7 but the update "
           "endpoint announced version 1.0.6. The endpoint response may have been tampered "
           "with to force installing a different release."}}) {
        serveur.repondre("/p.exe", ReponseScriptee{200, {}, paquet, {}});
        // The path is built from cible_courante because verifier works out its target from the
        // running system, which differs between Linux and Windows runs.
        serveur.repondre("/api/bureau/mise-a-jour/" + cible_courante("nsis", "1.0.5").systeme +
                             "/" + cible_courante("nsis", "1.0.5").architecture + "/nsis/1.0.5",
                         ReponseScriptee{200,
                                         {},
                                         R"({"version":"1.0.6","url":")" + serveur.base() +
                                             R"(p.exe","signature":")" +
                                             signataire.signer(paquet, commentaire) + R"("})",
                                         {}});
        // A new folder for each pass, so the file counts below concern this pass alone.
        essais::DossierTemporaire temp;
        auto dialogues = std::make_shared<essais::DialoguesEnregistres>();
        // Accepts the first dialogue, the offer. Later dialogues have no entry and get false.
        dialogues->reponses = {true};
        auto dossiers = std::make_shared<essais::DossiersFixes>();
        dossiers->temp = temp.chemin();
        auto lanceur = std::make_shared<essais::LanceurEnregistre>();
        std::vector<int> fins;
        // The exit callback records the code instead of ending the process, so verifier returns
        // and the test can inspect the result. It captures fins by reference, which must therefore
        // outlive the call.
        const Contexte contexte{dialogues,
                                [] { return test_http::client_reconnaissant(certificats()); },
                                std::make_shared<essais::EnvironnementFixe>(),
                                dossiers,
                                lanceur,
                                [&](int code) { fins.push_back(code); },
                                "Ombrelis",
                                "1.0.5",
                                "nsis",
                                signataire.cle_publique,
                                true,
                                {}};
        verifier(contexte, *url::parse(serveur.base()), false);
        if (erreur.empty()) {
            ASSERT_EQ(dialogues->montres.size(), 1u);
            ASSERT_EQ(lanceur->lancements.size(), 1u);
            EXPECT_EQ(lanceur->lancements[0].parametres, "/P /UPDATE /R /ARGS");
            EXPECT_EQ(fins, std::vector<int>{0});
            // On success the installer file stays in place, since the launched program has to read
            // it. On refusal the folder must be empty and nothing launched.
            EXPECT_EQ(temp.contenu().size(), 1u);
        } else {
            ASSERT_EQ(dialogues->montres.size(), 2u);
            EXPECT_EQ(dialogues->montres[1].message, erreur);
            EXPECT_TRUE(lanceur->lancements.empty());
            EXPECT_TRUE(fins.empty());
            EXPECT_TRUE(temp.contenu().empty());
        }
    }
}

#ifndef _WIN32
// Le chemin complet d'une publication : outils/publier écrit le manifeste et la
// signature, le serveur de démonstration les sert en HTTPS, et une copie marquée « deb »
// les vérifie puis dépose le paquet ; retouché sur le serveur, il est refusé.
class ServeurDemo {
public:
    // Starts the Python server as a child process and learns its port from a file. Port 0 lets the
    // system pick a free one, so parallel runs don't collide. On failure port_ stays 0, which the
    // test checks before going on.
    ServeurDemo(const std::filesystem::path& publication, const std::filesystem::path& ports) {
        const std::string demo = std::string(OMBRELIS_RACINE) + "/outils/demo/serveur_demo.py";
        std::vector<std::string> args{"python3",         demo,
                                      "--port",          "0",
                                      "--fichier-ports", ports.string(),
                                      "--publication",   publication.string(),
                                      "--certificat",    certificats().certificat.string(),
                                      "--cle-tls",       certificats().cle.string()};
        std::vector<char*> argv;
        for (auto& a : args) {
            // These pointers refer to the strings in args, so the vector must be complete before
            // this loop and unchanged until the spawn.
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0) {
            // posix_spawnp returns an error number, and after a failure the pid has no defined
            // value. Resetting it keeps the destructor from signalling an unrelated process.
            pid_ = -1;
            return;
        }
        // Waits for the ports file for at most 300 × 50 ms, that is 15 seconds.
        for (int i = 0; i < 300 && !std::filesystem::exists(ports); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::ifstream f(ports);
        f >> port_;
    }
    ~ServeurDemo() {
        // The guard matters: kill with -1 would signal every process this user may signal. waitpid
        // then reaps the child and makes sure it has stopped before the destructor returns.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int etat = 0;
            ::waitpid(pid_, &etat, 0);
        }
    }
    // A copy would hold the same pid, and both destructors would try to stop and reap it.
    ServeurDemo(const ServeurDemo&) = delete;
    ServeurDemo& operator=(const ServeurDemo&) = delete;
    std::string base() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

TEST(Https, PublicationServieParLaDemo) {
    // Declared before demo, so the folders are removed only after the server that uses them has
    // stopped.
    essais::DossierTemporaire publication, divers, telechargements;
    ServeurDemo demo(publication.chemin(), divers.chemin() / "ports");
    ASSERT_NE(demo.port(), 0) << "serveur de démonstration absent";

    auto dialogues = std::make_shared<essais::DialoguesEnregistres>();
    auto dossiers = std::make_shared<essais::DossiersFixes>();
    dossiers->temp = divers.chemin();
    dossiers->telechargement = telechargements.chemin();
    const Contexte contexte{dialogues,
                            [] { return test_http::client_reconnaissant(certificats()); },
                            std::make_shared<essais::EnvironnementFixe>(),
                            dossiers,
                            std::make_shared<essais::LanceurEnregistre>(),
                            [](int) {},
                            "Ombrelis",
                            "1.0.5",
                            "deb",
                            essais::signataire().cle_publique,
                            true,
                            {}};
    const auto serveur = *url::parse(demo.base());

    // Rien de publié : 204, aucune mise à jour.
    verifier(contexte, serveur, true);
    ASSERT_EQ(dialogues->montres.size(), 1u);
    EXPECT_EQ(dialogues->montres[0].titre, "Aucune mise à jour");

    // Starts like a Debian archive: the ar marker, then a debian-binary member of 4 bytes, "2.0"
    // and a newline. The rest is filler, as the package is compared byte for byte and never
    // installed.
    const std::string deb =
        "!<arch>\ndebian-binary   0           0     0     100644  4         `\n2.0\n" +
        std::string(5000, 'd');
    const auto paquet = publication.chemin() / "planivo_1.0.6_amd64.deb";
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before the publishing script reads it.
    std::ofstream(paquet, std::ios::binary) << deb;
    // Signs with the secret key of the pair whose public key is in contexte. The address written
    // to the manifest points back at the demo server on the port it was given.
    const std::string commande =
        "python3 '" + std::string(OMBRELIS_RACINE) + "/outils/publier/publier.py' --paquet '" +
        paquet.string() + "' --version 1.0.6 --cle '" + essais::signataire().dossier +
        "/cle.sec' --url '" + demo.base() + "mises-a-jour/planivo_1.0.6_amd64.deb' --manifeste '" +
        (publication.chemin() / "manifeste.json").string() + "' >/dev/null 2>&1 </dev/null";
    ASSERT_EQ(std::system(commande.c_str()), 0);

    // The double picks each answer by the number of dialogues already recorded. Clearing the list
    // restarts at 0, so the single true answers the offer; otherwise the offer would have rank 1
    // and be declined.
    dialogues->montres.clear();
    dialogues->reponses = {true};
    verifier(contexte, serveur, true);
    ASSERT_EQ(dialogues->montres.size(), 2u);
    EXPECT_EQ(dialogues->montres[1].titre, "Mise à jour téléchargée");
    ASSERT_EQ(telechargements.contenu().size(), 1u);
    // The saved file is named after the program and version, not after the planivo file name in
    // the download address.
    std::ifstream f(telechargements.chemin() / "ombrelis_1.0.6.deb", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), deb);

    // Le paquet retouché sur le serveur, sans nouvelle signature.
    std::string retouche = deb;
    // Flips one bit in the filler, which begins at byte 72: the d at index 200 becomes e. Size and
    // header stay the same, so only the signature check can notice.
    retouche[200] ^= 1;
    std::ofstream(paquet, std::ios::binary | std::ios::trunc) << retouche;
    dialogues->montres.clear();
    dialogues->reponses = {true};
    verifier(contexte, serveur, true);
    ASSERT_EQ(dialogues->montres.size(), 2u);
    EXPECT_EQ(dialogues->montres[1].message,
              "La vérification du paquet téléchargé a échoué : The signature verification failed");
    // Still one file, the package from the accepted run: the refused one left nothing behind.
    EXPECT_EQ(telechargements.contenu().size(), 1u);
}

#endif

} // namespace
