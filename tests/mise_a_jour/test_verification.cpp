/*
 * Plays the update check from query to last dialogue with scripted replies, recorded dialogues and
 * a recorded launcher. Montage builds the Contexte given to verifier(); afterwards the tests read
 * the doubles to see what was shown, requested, written or launched. One table covers the Windows
 * installer route in menu and automatic modes, a second covers Debian copies, whose package is
 * saved rather than launched, and a last test covers a plain http server. In these scenarios the
 * package is requested after the offer is accepted, and it reaches the disk after its signature
 * and version are accepted.
 */
#include "mise_a_jour/doublures.hpp"
#include "mise_a_jour/minisign.hpp"
#include "mise_a_jour/requete.hpp"
#include "mise_a_jour/verification.hpp"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>

namespace {

using coquille::GenreDialogue;
using namespace mise_a_jour;

using essais::ClientPartage;

// It begins with MZ so that the installer step recognises a Windows program; the rest is filler.
const std::string paquet = "MZ installeur" + std::string(2000, 'z');

// Un programme d'installation Windows bien signé, une fois pour toutes.
const std::pair<std::string, std::string>& exe_signe() {
    // Built on the first call, so signing takes place inside a running test rather than during
    // static initialisation, and later calls reuse the same pair.
    static const std::pair<std::string, std::string> p{
        paquet, essais::signataire().signer(paquet, "version:1.0.6")};
    return p;
}

// The system and architecture come from the machine running the tests, so they can't be fixed in
// the text. The type "nsis" and version "1.0.5" must match those Montage puts in its Contexte, or
// the scripted reply would never be found.
std::string point_de_terminaison() {
    const auto c = cible_courante("nsis", "1.0.5");
    return "https://s.fr/api/bureau/mise-a-jour/" + c.systeme + "/" + c.architecture +
           "/nsis/1.0.5";
}

http::Reponse reponse(long statut, std::string corps) {
    return {statut, {}, std::move(corps), {}};
}

// The short manifest form, with one address and one signature instead of a platforms table. The
// version carries a v that the dialogues must drop, showing 1.0.6. The signature is pasted in
// without escaping, so it must contain no quote or backslash.
http::Reponse manifeste(const std::string& signature) {
    return reponse(200, R"({"version":"v1.0.6","url":"https://s.fr/p.exe","signature":")" +
                            signature + R"("})");
}

// The doubles are held through shared pointers because the Contexte takes them too: the test can
// still read them once verifier() has returned.
struct Montage {
    std::shared_ptr<essais::ClientScripte> client = std::make_shared<essais::ClientScripte>();
    std::shared_ptr<essais::DialoguesEnregistres> dialogues =
        std::make_shared<essais::DialoguesEnregistres>();
    std::shared_ptr<essais::DossiersFixes> dossiers = std::make_shared<essais::DossiersFixes>();
    std::shared_ptr<essais::LanceurEnregistre> lanceur =
        std::make_shared<essais::LanceurEnregistre>();
    essais::DossierTemporaire temp;
    std::optional<std::string> echec_fabrique;
    std::vector<int> fins;

    // The two callbacks capture this, so the Montage must outlive the Contexte. The temporary
    // folder is set here, which means a test must go through this method before expecting files in
    // it.
    Contexte contexte() {
        dossiers->temp = temp.chemin();
        return {dialogues,
                [this]() -> std::expected<std::unique_ptr<http::Client>, std::string> {
                    // Imitates a client that can't be created at all. Otherwise each call builds a
                    // new client object over the same scripted one, so the replies and recorded
                    // requests stay in one place.
                    if (echec_fabrique) {
                        return std::unexpected(*echec_fabrique);
                    }
                    return std::make_unique<ClientPartage>(client);
                },
                std::make_shared<essais::EnvironnementFixe>(),
                dossiers,
                lanceur,
                [this](int code) { fins.push_back(code); },
                "Ombrelis",
                "1.0.5",
                "nsis",
                essais::signataire().cle_publique,
                true,
                {}};
    }
};

struct Attendu {
    std::string titre;
    std::string message;
    GenreDialogue genre;
    std::string accepter;
    // Empty when the dialogue has a single button, as for a plain message; the offer has two.
    std::optional<std::string> annuler;
};

const Attendu offre{"Mise à jour disponible",
                    "La version 1.0.6 de Ombrelis est disponible (vous avez la version "
                    "1.0.5).\n\nL'application redémarrera après l'installation.",
                    GenreDialogue::information, "Installer maintenant", "Plus tard"};

// Failures before the offer blame the server and later ones blame the installation, so the opening
// words of the message reveal which step stopped.
Attendu echec_requete(const std::string& texte) {
    return {"Mise à jour impossible", "Le serveur n'a pas pu être interrogé : " + texte,
            GenreDialogue::avertissement, "OK", std::nullopt};
}

Attendu echec_installation(const std::string& texte) {
    return {"Mise à jour impossible", "L'installation a échoué : " + texte,
            GenreDialogue::avertissement, "OK", std::nullopt};
}

TEST(Verification, DialoguesSelonLIssueEtLeMode) {
    const auto& s = essais::signataire();
    const std::string bonne = s.signer(paquet, "version:1.0.6");
    // A genuine signature by the right key, but over content one character longer, so it is the
    // match with the bytes that fails.
    const std::string autre_paquet = s.signer(paquet + "!", "version:1.0.6");
    const Attendu aucune{"Aucune mise à jour", "Vous avez la dernière version (1.0.5).",
                         GenreDialogue::information, "OK", std::nullopt};
    struct Cas {
        const char* nom;
        std::function<void(Montage&)> preparer;
        bool accepter;
        // The two lists differ while nothing has been offered: a check started from the menu
        // reports "no update" and query errors, and an automatic one stays silent. From the offer
        // on, both modes show the same dialogues, including a failed installation.
        std::vector<Attendu> interactif;
        std::vector<Attendu> automatique;
        bool installe = false;
    };
    // With no reply scripted, as in the second case, the client answers "Connection refused". The
    // two installation failures stop at different points: a 404 during the download, then a
    // complete package whose signature doesn't match.
    const Cas cas[] = {
        {"aucune mise à jour",
         [](Montage& m) { m.client->reponses[point_de_terminaison()] = reponse(204, ""); },
         false,
         {aucune},
         {}},
        {"serveur en panne", [](Montage&) {}, false, {echec_requete("Connection refused")}, {}},
        {"statut 500",
         [](Montage& m) { m.client->reponses[point_de_terminaison()] = reponse(500, "{}"); },
         false,
         {echec_requete("Could not fetch a valid release JSON from the remote")},
         {}},
        {"client impossible",
         [](Montage& m) { m.echec_fabrique = "pas de TLS"; },
         false,
         {echec_requete("pas de TLS")},
         {}},
        {"offre déclinée",
         [&](Montage& m) { m.client->reponses[point_de_terminaison()] = manifeste(bonne); },
         false,
         {offre},
         {offre}},
        {"téléchargement 404",
         [&](Montage& m) {
             m.client->reponses[point_de_terminaison()] = manifeste(bonne);
             m.client->reponses["https://s.fr/p.exe"] = reponse(404, "");
         },
         true,
         {offre, echec_installation("Download request failed with status: 404 Not Found")},
         {offre, echec_installation("Download request failed with status: 404 Not Found")}},
        {"signature d'un autre paquet",
         [&](Montage& m) {
             m.client->reponses[point_de_terminaison()] = manifeste(autre_paquet);
             m.client->reponses["https://s.fr/p.exe"] = reponse(200, paquet);
         },
         true,
         {offre, echec_installation("The signature verification failed")},
         {offre, echec_installation("The signature verification failed")}},
        {"installée",
         [&](Montage& m) {
             m.client->reponses[point_de_terminaison()] = manifeste(bonne);
             m.client->reponses["https://s.fr/p.exe"] = reponse(200, paquet);
         },
         true,
         {offre},
         {offre},
         true},
    };
    for (const auto& c : cas) {
        for (const bool interactif : {true, false}) {
            SCOPED_TRACE(std::string(c.nom) + (interactif ? " (menu)" : " (automatique)"));
            // A new Montage for each mode, so that no dialogue, request or file from the menu run
            // can be counted in the automatic one.
            Montage m;
            c.preparer(m);
            m.dialogues->reponses = {c.accepter};
            verifier(m.contexte(), *url::parse("https://s.fr/"), interactif);

            const auto& attendus = interactif ? c.interactif : c.automatique;
            // The counts must be equal before the loop, which indexes both lists with the same
            // number; ASSERT stops here if they aren't.
            ASSERT_EQ(m.dialogues->montres.size(), attendus.size());
            for (std::size_t i = 0; i < attendus.size(); ++i) {
                const auto& d = m.dialogues->montres[i];
                EXPECT_EQ(d.titre, attendus[i].titre);
                EXPECT_EQ(d.message, attendus[i].message);
                EXPECT_EQ(d.genre, attendus[i].genre);
                EXPECT_EQ(d.bouton_accepter, attendus[i].accepter);
                EXPECT_EQ(d.bouton_annuler, attendus[i].annuler);
            }
            // Chaque dialogue a été attendu avant le suivant.
            EXPECT_EQ(m.dialogues->attendus, static_cast<int>(attendus.size()));
            EXPECT_FALSE(m.dialogues->chevauchement);
            // Sans acceptation, rien n'est téléchargé.
            const bool telecharge =
                std::ranges::any_of(m.client->requetes, [](const http::Requete& r) {
                    return r.url == "https://s.fr/p.exe";
                });
            EXPECT_EQ(telecharge, c.accepter);
            EXPECT_EQ(m.lanceur->lancements.size(), c.installe ? 1u : 0u);
            // The process is ended, with code 0, just in the case that installs. Declining or
            // failing must leave the application running.
            EXPECT_EQ(m.fins, c.installe ? std::vector<int>{0} : std::vector<int>{});
            // Un paquet refusé n'est jamais écrit.
            EXPECT_EQ(m.temp.contenu().size(), c.installe ? 1u : 0u);
        }
    }
}

// Copie marquée « deb » : le paquet vérifié va dans les téléchargements, rien n'est lancé.
TEST(Verification, CopieDebianRemetLePaquetVerifie) {
    const std::string deb =
        "!<arch>\ndebian-binary   0           0     0     100644  4         `\n2.0\n" +
        std::string(2000, 'd');
    const auto& s = essais::signataire();
    const auto c = cible_courante("deb", "1.0.5");
    const std::string requete =
        "https://s.fr/api/bureau/mise-a-jour/" + c.systeme + "/" + c.architecture + "/deb/1.0.5";
    // The platforms form of the manifest, whose key joins system, architecture and type, for
    // example linux-x86_64-deb on a 64-bit Linux machine.
    const auto manifeste_deb = [&](const std::string& signature) {
        return reponse(
            200, R"({"version":"1.0.6","platforms":{")" + c.systeme + "-" + c.architecture +
                     R"(-deb":{"url":"https://s.fr/p.deb","signature":")" + signature + R"("}}})");
    };
    const Attendu offre_deb{"Mise à jour disponible",
                            "La version 1.0.6 de Ombrelis est disponible (vous avez la version "
                            "1.0.5).\n\nLe paquet sera vérifié puis enregistré dans vos "
                            "téléchargements ; son installation demande les droits "
                            "d'administrateur.",
                            GenreDialogue::information, "Télécharger", "Plus tard"};
    // Each case changes one thing: the status, the bytes served, the signed version or the kind of
    // package. An empty `echec` means that the package must be saved.
    struct Cas {
        const char* nom;
        std::string servi, signature;
        std::optional<std::string> echec; // texte du second dialogue si refusé
        int statut = 200;
    };
    // L'échec dit l'étape : téléchargement, vérification ou enregistrement.
    const Cas cas[] = {
        {"paquet vérifié", deb, s.signer(deb, "version:1.0.6"), {}},
        {"téléchargement refusé", deb, s.signer(deb, "version:1.0.6"),
         "Le téléchargement a échoué : Download request failed with status: 404 Not Found", 404},
        {"paquet retouché", deb + "!", s.signer(deb, "version:1.0.6"),
         "La vérification du paquet téléchargé a échoué : The signature verification failed"},
        {"signé pour une autre version", deb, s.signer(deb, "version:1.0.7"),
         "La vérification du paquet téléchargé a échoué : The update was signed for version 1.0.7 "
         "but the update endpoint announced version 1.0.6. The endpoint response may have been "
         "tampered with to force installing a different release."},
        {"pas un paquet Debian", exe_signe().first, exe_signe().second,
         "Le paquet vérifié n'a pas pu être enregistré : invalid updater binary format"},
    };
    for (const auto& k : cas) {
        SCOPED_TRACE(k.nom);
        Montage m;
        essais::DossierTemporaire telechargements;
        m.dossiers->telechargement = telechargements.chemin();
        m.client->reponses[requete] = manifeste_deb(k.signature);
        m.client->reponses["https://s.fr/p.deb"] = reponse(k.statut, k.servi);
        auto contexte = m.contexte();
        // Montage prepares an nsis copy; changing the type here switches both the address queried
        // and what happens to the package.
        contexte.type_paquet = "deb";
        // The second round repeats the first with the same folder, to see what happens when the
        // file name is already taken.
        for (int fois = 1; fois <= 2; ++fois) {
            // The recorded dialogues are cleared and a new acceptance is queued on each round, so
            // the indexes 0 and 1 below refer to the current one.
            m.dialogues->montres.clear();
            m.dialogues->reponses = {true};
            verifier(contexte, *url::parse("https://s.fr/"), true);
            ASSERT_EQ(m.dialogues->montres.size(), 2u);
            EXPECT_EQ(m.dialogues->montres[0].message, offre_deb.message);
            EXPECT_EQ(m.dialogues->montres[0].bouton_accepter, offre_deb.accepter);
            EXPECT_EQ(m.dialogues->montres[0].bouton_annuler, offre_deb.annuler);
            const auto& suite = m.dialogues->montres[1];
            if (k.echec) {
                EXPECT_EQ(suite.message, *k.echec);
                EXPECT_EQ(suite.titre, "Mise à jour impossible");
                // A refusal has no saved file or command to examine; the folder itself is checked
                // after the loop.
                continue;
            }
            // Déposé sans rien remplacer ; la commande d'installation est donnée.
            const auto nom = fois == 1 ? std::string("ombrelis_1.0.6.deb")
                                       : std::string("ombrelis_1.0.6 (2).deb");
            const auto chemin = telechargements.chemin() / nom;
            EXPECT_EQ(suite.titre, "Mise à jour téléchargée");
            EXPECT_EQ(suite.message,
                      "La version 1.0.6 d'Ombrelis a été vérifiée et enregistrée dans vos "
                      "téléchargements.\n\nPour l'installer, tapez dans un terminal la commande "
                      "ci-dessous, ou demandez-le à votre service informatique, puis redémarrez "
                      "Ombrelis.");
            // Le chemin, entier, dans la commande à copier.
            EXPECT_EQ(suite.commande, "sudo apt install '" + chemin.string() + "'");
            std::ifstream f(chemin, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), deb);
        }
        // Un paquet refusé n'atteint jamais le disque ; rien n'est lancé.
        EXPECT_EQ(telechargements.contenu().size(), k.echec ? 0u : 2u);
        EXPECT_TRUE(m.temp.contenu().empty());
        EXPECT_TRUE(m.lanceur->lancements.empty());
        EXPECT_TRUE(m.fins.empty());
    }
}

TEST(Verification, ServeurEnClair) {
    Montage m;
    // The address is refused for its scheme before the client is used, so the list of requests
    // stays empty even though the check was started from the menu.
    verifier(m.contexte(), *url::parse("http://127.0.0.1:8080/"), true);
    ASSERT_EQ(m.dialogues->montres.size(), 1u);
    EXPECT_EQ(m.dialogues->montres[0].message,
              "Le serveur n'a pas pu être interrogé : The configured updater endpoint must use a "
              "secure protocol like `https`.");
    EXPECT_TRUE(m.client->requetes.empty());
}

} // namespace
