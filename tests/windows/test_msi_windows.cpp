// La mise à jour d'une copie « msi », sous Wine, de la requête au lancement de msiexec.
// Ce programme porte la marque « msi », réécrite après sa construction par
// outils/windows/marquer.py comme celle de planivo.exe dans le paquet. Il fait une
// vérification complète (mise_a_jour::verifier) contre un serveur simulé en mémoire qui
// sert le manifeste écrit par outils/publier et les paquets signés (dossier
// OMBRELIS_ESSAI_MSI), accepte l'offre, et le vrai lanceur (verbe « open ») passe le
// paquet à msiexec ; un msiexec qui ne peut pas démarrer donne le dialogue d'échec. La
// suite (mise à niveau, relance, arguments reçus) est vérifiée par
// tests/windows/essai_msi.sh.

#include "configuration/configuration.hpp"
#include "mise_a_jour/doublures.hpp"
#include "mise_a_jour/installeur.hpp"
#include "mise_a_jour/verification.hpp"
#include "systeme/systeme.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string lire(const fs::path& chemin) {
    std::ifstream f(chemin, std::ios::binary);
    std::stringstream contenu;
    contenu << f.rdbuf();
    return contenu.str();
}

// Le vrai lanceur, dont chaque lancement est aussi relevé.
class LanceurRelevant : public systeme::Lanceur {
public:
    explicit LanceurRelevant(systeme::Lanceur& vrai) : vrai_(vrai) {}
    std::vector<essais::LanceurEnregistre::Lancement> lancements;

    std::expected<void, std::string> ouvrir(const fs::path& programme,
                                            std::string_view parametres) override {
        lancements.push_back({programme, std::string(parametres)});
        return vrai_.ouvrir(programme, parametres);
    }

private:
    systeme::Lanceur& vrai_;
};

// Le contexte d'une copie « msi » : configuration réelle, serveur simulé, clé d'essai.
mise_a_jour::Contexte contexte_msi(std::shared_ptr<essais::ClientScripte> client,
                                   std::shared_ptr<coquille::Dialogues> dialogues,
                                   const systeme::Systeme& poste, int& code) {
    mise_a_jour::Contexte contexte;
    contexte.dialogues = std::move(dialogues);
    contexte.fabrique_client =
        [client]() -> std::expected<std::unique_ptr<http::Client>, std::string> {
        return std::make_unique<essais::ClientPartage>(client);
    };
    contexte.environnement = poste.environnement;
    contexte.dossiers = poste.dossiers;
    contexte.lanceur = poste.lanceur;
    contexte.terminer = [&code](int c) { code = c; };
    contexte.nom_produit = std::string(configuration::nom_produit);
    contexte.version = std::string(configuration::version);
    contexte.type_paquet = std::string(configuration::type_paquet());
    contexte.cle_publique =
        lire(std::filesystem::path(std::getenv("OMBRELIS_ESSAI_MSI")) / "cle.pub.b64");
    contexte.version_signee_requise = true;
    contexte.arguments = {"--un", "deux mots", "\xc3\xa9", "a\"b", "50%22"};
    return contexte;
}

TEST(MiseAJourMsi, LaCopieMarqueeMsiPasseLePaquetSigneAMsiexec) {
    const char* dossier_essai = std::getenv("OMBRELIS_ESSAI_MSI");
    ASSERT_NE(dossier_essai, nullptr);
    const fs::path dossier(dossier_essai);
    ASSERT_EQ(configuration::type_paquet(), "msi") << "la marque réécrite n'est pas lue";

    // Signés, le programme d'installation et le paquet restent reconnus.
    EXPECT_EQ(mise_a_jour::reconnaitre_paquet(lire(dossier / "Ombrelis-1.0.6-setup.exe")),
              mise_a_jour::GenrePaquet::programme_installation);
    EXPECT_EQ(mise_a_jour::reconnaitre_paquet(lire(dossier / "Ombrelis-1.0.6.msi")),
              mise_a_jour::GenrePaquet::windows_installer);

    // Le serveur : le manifeste à l'adresse de la requête d'une copie « msi », chaque
    // paquet publié sous https://s.fr/paquets/<nom>.
    auto client = std::make_shared<essais::ClientScripte>();
    const std::string requete = "https://s.fr/api/bureau/mise-a-jour/windows/x86_64/msi/1.0.5";
    client->reponses[requete] = http::Reponse{200, {}, lire(dossier / "manifeste.json"), {}};
    for (const auto& entree : fs::directory_iterator(dossier)) {
        const auto nom = entree.path().filename().string();
        if (nom.ends_with(".msi") || nom.ends_with(".exe")) {
            client->reponses["https://s.fr/paquets/" + nom] =
                http::Reponse{200, {}, lire(entree.path()), {}};
        }
    }

    const systeme::Systeme poste = systeme::systeme_courant();
    auto lanceur = std::make_shared<LanceurRelevant>(*poste.lanceur);
    auto dialogues = std::make_shared<essais::DialoguesEnregistres>();
    dialogues->reponses = {true}; // « Installer maintenant »
    int code = -1;

    mise_a_jour::Contexte contexte = contexte_msi(client, dialogues, poste, code);
    contexte.lanceur = lanceur;

    const auto serveur = url::parse("https://s.fr/");
    ASSERT_TRUE(serveur);
    mise_a_jour::verifier(contexte, *serveur, false);

    ASSERT_FALSE(client->requetes.empty());
    EXPECT_EQ(client->requetes.front().url, requete);
    std::string montres;
    for (const auto& d : dialogues->montres) {
        montres += d.titre + " : " + d.message + "\n";
    }
    ASSERT_EQ(dialogues->montres.size(), 1u) << montres;
    EXPECT_EQ(dialogues->montres[0].titre, "Mise à jour disponible");
    EXPECT_EQ(code, 0) << "le processus doit finir avec 0 une fois msiexec lancé";

    // La ligne de commande de msiexec, exactement.
    ASSERT_EQ(lanceur->lancements.size(), 1u);
    const auto racine = poste.environnement->variable("SYSTEMROOT");
    ASSERT_TRUE(racine);
    EXPECT_EQ(lanceur->lancements[0].programme, fs::path(*racine) / "System32" / "msiexec.exe");
    const std::regex attendu(
        R"(/i ("?)[A-Za-z]:\\[^"]*\\ombrelis-maj-[0-9a-f]{16}\.msi\1 /passive /promptrestart )"
        R"(AUTOLAUNCHAPP=True LAUNCHAPPARGS="--un %22deux mots%22 \xc3\xa9 %22a\\%22b%22 50%2522")");
    EXPECT_TRUE(std::regex_match(lanceur->lancements[0].parametres, attendu))
        << lanceur->lancements[0].parametres;
}

// msiexec introuvable (SYSTEMROOT vers un dossier absent) : le vrai lanceur échoue, le
// dialogue d'échec d'installation dit pourquoi, l'application continue et le paquet
// écrit est effacé.
TEST(MiseAJourMsi, MsiexecQuiNePeutPasDemarrerDonneLeDialogueDEchec) {
    const fs::path dossier(std::getenv("OMBRELIS_ESSAI_MSI"));
    auto client = std::make_shared<essais::ClientScripte>();
    client->reponses["https://s.fr/api/bureau/mise-a-jour/windows/x86_64/msi/1.0.5"] =
        http::Reponse{200, {}, lire(dossier / "manifeste.json"), {}};
    client->reponses["https://s.fr/paquets/Ombrelis-1.0.6.msi"] =
        http::Reponse{200, {}, lire(dossier / "Ombrelis-1.0.6.msi"), {}};
    const systeme::Systeme poste = systeme::systeme_courant();
    auto environnement = std::make_shared<essais::EnvironnementFixe>();
    environnement->variables["SYSTEMROOT"] = "C:\\nulle-part";
    auto dialogues = std::make_shared<essais::DialoguesEnregistres>();
    dialogues->reponses = {true};
    const auto temporaire = poste.dossiers->temporaire();
    ASSERT_TRUE(temporaire);
    auto paquets_ecrits = [&] {
        std::set<fs::path> trouves;
        for (const auto& e : fs::directory_iterator(*temporaire)) {
            if (e.path().filename().string().starts_with("ombrelis-maj-")) {
                trouves.insert(e.path());
            }
        }
        return trouves;
    };
    const auto avant = paquets_ecrits();
    int code = -1;

    mise_a_jour::Contexte contexte = contexte_msi(client, dialogues, poste, code);
    contexte.environnement = environnement;
    mise_a_jour::verifier(contexte, *url::parse("https://s.fr/"), false);

    ASSERT_EQ(dialogues->montres.size(), 2u);
    EXPECT_EQ(dialogues->montres[1].titre, "Mise à jour impossible");
    EXPECT_TRUE(dialogues->montres[1].message.starts_with("L'installation a échoué : "))
        << dialogues->montres[1].message;
    EXPECT_GT(dialogues->montres[1].message.size(),
              std::string("L'installation a échoué : ").size());
    EXPECT_EQ(code, -1) << "l'application doit continuer";
    EXPECT_EQ(paquets_ecrits(), avant) << "le paquet écrit doit être effacé";
}

} // namespace
