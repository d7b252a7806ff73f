#include "http/serveur_test.hpp"
#include "serveur/reglages.hpp"
#include "systeme/dossiers_memoire.hpp"
#include "systeme/fichiers.hpp"
#include "systeme/registre_memoire.hpp"

#include <csignal>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifdef _WIN32
// clang-format off
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// clang-format on
#else
#include "systeme/sans_privileges.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;
using test_systeme::DossiersMemoire;
using test_systeme::ecrire;
using test_systeme::texte;

namespace {

const std::string politique = "SOFTWARE\\Policies\\Tessarin\\Planivo";
const std::string autre = "SOFTWARE\\Tessarin\\Planivo";

std::string lire(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

struct Arbre {
    test_http::DossierTemporaire racine;
    std::shared_ptr<test_systeme::RegistreMemoire> registre =
        std::make_shared<test_systeme::RegistreMemoire>();
    std::shared_ptr<DossiersMemoire> dossiers = std::make_shared<DossiersMemoire>();

    Arbre() {
        dossiers->itinerant = racine.chemin() / "itinerant";
        dossiers->machine = racine.chemin() / "ProgramData";
    }
    fs::path fichier_poste() const {
        return *dossiers->machine / "Tessarin/Planivo/configuration.json";
    }
    fs::path dossier_personnel() const { return *dossiers->itinerant / "fr.velmor.ombrelis"; }
    fs::path fichier_personnel() const { return dossier_personnel() / "serveur.json"; }
    systeme::Systeme systeme() const { return {registre, nullptr, dossiers, nullptr}; }
};

struct Valeur {
    std::string cle, nom;
    systeme::ValeurRegistre valeur;
};

struct Cas {
    const char* nom;
    std::vector<Valeur> registre;
    std::optional<std::string> poste;     // configuration.json
    std::optional<std::string> personnel; // serveur.json
    std::optional<std::string> serveur;   // attendu
    bool verrouille = false;
    bool mises_a_jour = true;
    bool sans_program_data = false;
};

TEST(LireReglages, Sources) {
    const std::string bom = "\xEF\xBB\xBF";
    const auto un = test_systeme::dword(1);
    const auto zero = test_systeme::dword(0);
    const Cas cas[] = {
        {"rien", {}, {}, {}, {}},
        {"verrou de la politique, adresse de l'autre clé",
         {{politique, "VerrouillerServeur", un}, {autre, "Serveur", texte(u"a.fr")}},
         R"({"serveur":"poste.fr"})",
         R"({"serveur":"https://perso.fr/"})",
         "https://a.fr/",
         true},
        {"adresse blanche de la politique",
         {{politique, "Serveur", texte(u" \t ")}, {autre, "Serveur", texte(u"b.fr")}},
         {},
         {},
         "https://b.fr/"},
        {"politique avant l'autre clé",
         {{politique, "Serveur", texte(u"p.fr")},
          {autre, "Serveur", texte(u"b.fr")},
          {autre, "VerrouillerServeur", un}},
         {},
         R"({"serveur":"perso.fr"})",
         "https://p.fr/",
         true},
        {"mauvais types : le registre ne donne rien",
         {{politique, "Serveur", un}, {politique, "VerrouillerServeur", texte(u"1")}},
         R"({"serveur":"poste.fr"})",
         {},
         "https://poste.fr/"},
        {"seulement MisesAJour = 0 : fichier du poste non lu",
         {{autre, "MisesAJour", zero}},
         R"({"serveur":"poste.fr","verrouillerServeur":true})",
         {},
         {},
         false,
         false},
        {"MisesAJour = 1", {{autre, "MisesAJour", un}}, {}, {}, {}, false, true},
        {"clé vide : le fichier du poste sert",
         {},
         R"({"serveur":"poste.fr"})",
         {},
         "https://poste.fr/"},
        {"marques d'ordre en tête du fichier du poste",
         {},
         bom + bom + R"({"serveur":"poste.fr","verrouillerServeur":true,"misesAJour":false})",
         {},
         "https://poste.fr/",
         true,
         false},
        {"marque d'ordre en tête du fichier personnel",
         {},
         R"({"serveur":"poste.fr"})",
         bom + R"({"serveur":"perso.fr"})",
         "https://poste.fr/"},
        {"verrouillerServeur en chaîne : tout le fichier ignoré",
         {},
         R"({"serveur":"poste.fr","verrouillerServeur":"true","misesAJour":false})",
         {},
         {}},
        {"membre connu donné deux fois",
         {},
         R"({"serveur":"poste.fr","misesAJour":false,"misesAJour":false})",
         {},
         {}},
        {"contenu après l'objet", {}, R"({"serveur":"poste.fr"} x)", {}, {}},
        {"pas un objet", {}, R"(["poste.fr"])", {}, {}},
        {"UTF-8 invalide", {}, "{\"serveur\":\"poste.fr\",\"x\":\"\xFF\"}", {}, {}},
        {"null et membres inconnus",
         {},
         R"({"serveur":null,"misesAJour":false,"autre":[1,{"serveur":3}]})",
         {},
         {},
         false,
         false},
        {"sans ProgramData", {}, R"({"serveur":"poste.fr"})", {}, {}, false, true, true},
        // Le lexer s'arrêterait au NUL : ce qui suit compte, comme un espace à sa place.
        {"NUL après l'objet du fichier personnel",
         {},
         R"({"serveur":"poste.fr"})",
         std::string(R"({"serveur":"perso.fr"})") + '\0' + "x",
         "https://poste.fr/"},
        {"NUL après l'objet du fichier du poste",
         {},
         std::string(R"({"serveur":"poste.fr"})") + '\0' + R"({"serveur":3})",
         {},
         {}},
        {"nombre immense dans un membre ignoré",
         {},
         R"({"serveur":"poste.fr","autre":1e400,"liste":[-1e999999,1e-400]})",
         R"({"serveur":"perso.fr","x":123456789012345678901234567890e300})",
         "https://perso.fr/"},
        {"nombre immense dans un membre connu : mauvais type",
         {},
         R"({"serveur":"poste.fr","misesAJour":1e400})",
         {},
         {}},
        {"un chiffre dans une chaîne reste tel quel",
         {},
         R"({"x":"\"-1e400","serveur":"1e400.fr"})",
         {},
         "https://1e400.fr/"},
        {"adresse verrouillée refusée par le contrôle : le personnel décide",
         {{autre, "Serveur", texte(u"http://exemple.fr")}, {autre, "VerrouillerServeur", un}},
         {},
         R"({"serveur":"https://perso.fr/"})",
         "https://perso.fr/"},
        {"verrou sans adresse ne verrouille rien",
         {},
         R"({"verrouillerServeur":true})",
         R"({"serveur":"perso.fr"})",
         "https://perso.fr/"},
        {"adresse personnelle refusée : celle du poste",
         {},
         R"({"serveur":"poste.fr"})",
         R"({"serveur":"ftp://perso.fr/"})",
         "https://poste.fr/"},
        {"le personnel l'emporte sur le poste non verrouillé",
         {},
         R"({"serveur":"poste.fr","verrouillerServeur":false})",
         R"({"serveur":"perso.fr"})",
         "https://perso.fr/"},
        {"fichier personnel : mauvais type",
         {},
         R"({"serveur":"poste.fr"})",
         R"({"serveur":1})",
         "https://poste.fr/"},
        {"fichier personnel : serveur deux fois",
         {},
         R"({"serveur":"poste.fr"})",
         R"({"serveur":"perso.fr","serveur":"perso.fr"})",
         "https://poste.fr/"},
        {"forme canonique : capitales, port, chemin",
         {{autre, "Serveur", texte(u"EXEMPLE.Fr:8443/chemin")}},
         {},
         {},
         "https://exemple.fr:8443/"},
        {"forme canonique : port par défaut",
         {},
         R"({"serveur":"https://EXEMPLE.fr:443/a?b#c"})",
         {},
         "https://exemple.fr/"},
        {"localhost en http",
         {},
         {},
         R"({"serveur":"http://localhost:8080"})",
         "http://localhost:8080/"},
    };
    for (const auto& c : cas) {
        Arbre arbre;
        for (const auto& v : c.registre) {
            arbre.registre->ecrire(v.cle, v.nom, v.valeur);
        }
        if (c.poste) {
            ecrire(arbre.fichier_poste(), *c.poste);
        }
        if (c.personnel) {
            ecrire(arbre.fichier_personnel(), *c.personnel);
        }
        if (c.sans_program_data) {
            arbre.dossiers->machine.reset();
        }
        const auto r = serveur::lire_reglages(arbre.systeme());
        EXPECT_EQ(r.serveur ? std::optional(r.serveur->href()) : std::nullopt, c.serveur) << c.nom;
        EXPECT_EQ(r.verrouille, c.verrouille) << c.nom;
        EXPECT_EQ(r.mises_a_jour, c.mises_a_jour) << c.nom;
    }
}

TEST(LireReglages, UnFichierQuiNEnEstPasUnCompteCommeAbsent) {
    // Dossier, tube nommé sans écrivain, fichier trop grand : le départ continue sans lui.
    const struct {
        const char* nom;
        void (*creer)(const fs::path&, std::string_view json);
    } formes[] = {
        {"dossier", [](const fs::path& p, std::string_view) { fs::create_directories(p); }},
#ifndef _WIN32
        // Sous Windows, un tube nommé n'a pas de chemin dans le système de fichiers.
        {"tube",
         [](const fs::path& p, std::string_view) {
             fs::create_directories(p.parent_path());
             ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
         }},
#endif
        {"plus d'un Mio",
         [](const fs::path& p, std::string_view json) {
             ecrire(p, std::string(json) + std::string(1u << 20, ' '));
         }},
    };
    for (const auto& forme : formes) {
        {
            Arbre arbre;
            ecrire(arbre.fichier_personnel(), R"({"serveur":"perso.fr"})");
            forme.creer(arbre.fichier_poste(), R"({"serveur":"poste.fr","misesAJour":false})");
            const auto r = serveur::lire_reglages(arbre.systeme());
            EXPECT_EQ(r.serveur->href(), "https://perso.fr/") << forme.nom;
            EXPECT_TRUE(r.mises_a_jour) << forme.nom;
        }
        {
            Arbre arbre;
            ecrire(arbre.fichier_poste(), R"({"serveur":"poste.fr"})");
            forme.creer(arbre.fichier_personnel(), R"({"serveur":"perso.fr"})");
            const auto r = serveur::lire_reglages(arbre.systeme());
            EXPECT_EQ(r.serveur->href(), "https://poste.fr/") << forme.nom;
        }
    }
    // Juste sous la borne, le fichier est lu.
    Arbre arbre;
    const std::string json = R"({"serveur":"poste.fr"})";
    ecrire(arbre.fichier_poste(), json + std::string((1u << 20) - json.size(), ' '));
    EXPECT_EQ(serveur::lire_reglages(arbre.systeme()).serveur->href(), "https://poste.fr/");
}

url::Url adresse(const char* texte) {
    return *url::parse(texte);
}

std::vector<fs::path> contenu(const fs::path& dossier) {
    std::vector<fs::path> noms;
    for (const auto& e : fs::directory_iterator(dossier)) {
        noms.push_back(e.path().filename());
    }
    return noms;
}

TEST(EnregistrerChoixPersonnel, CreeLeDossierEtEcritLaFormeExacte) {
    Arbre arbre;
    ASSERT_TRUE(serveur::enregistrer_choix_personnel(arbre.systeme(), adresse("https://a.fr/")));
    EXPECT_EQ(lire(arbre.fichier_personnel()), "{\n  \"serveur\": \"https://a.fr/\"\n}");

    // Remplacement complet, relu tel quel, sans fichier temporaire laissé derrière.
    ASSERT_TRUE(
        serveur::enregistrer_choix_personnel(arbre.systeme(), adresse("https://b.fr:8443/")));
    EXPECT_EQ(lire(arbre.fichier_personnel()), "{\n  \"serveur\": \"https://b.fr:8443/\"\n}");
    EXPECT_EQ(contenu(arbre.dossier_personnel()), std::vector<fs::path>{"serveur.json"});
    EXPECT_EQ(serveur::lire_reglages(arbre.systeme()).serveur->href(), "https://b.fr:8443/");
}

TEST(EnregistrerChoixPersonnel, EchecsAvecLeTexteDuSysteme) {
    const std::string prefixe = "Impossible d'enregistrer l'adresse : ";
    {
        // Root passe outre les droits : une cible qui est un dossier échoue pour tout le monde.
        Arbre arbre;
        fs::create_directories(arbre.fichier_personnel());
        const auto r =
            serveur::enregistrer_choix_personnel(arbre.systeme(), adresse("https://a.fr/"));
        ASSERT_FALSE(r);
#ifdef _WIN32
        const std::error_code attendue(ERROR_ACCESS_DENIED, std::system_category());
#else
        const std::error_code attendue(EISDIR, std::generic_category());
#endif
        EXPECT_EQ(r.error(), prefixe + systeme::texte_erreur(attendue));
        EXPECT_EQ(contenu(arbre.dossier_personnel()), std::vector<fs::path>{"serveur.json"});
    }
    {
        // Le dossier ne peut pas être créé : le texte du système seul, sans préfixe.
        Arbre arbre;
        ecrire(*arbre.dossiers->itinerant, "un fichier");
        const auto r =
            serveur::enregistrer_choix_personnel(arbre.systeme(), adresse("https://a.fr/"));
        ASSERT_FALSE(r);
        EXPECT_FALSE(r.error().empty());
        EXPECT_THAT(r.error(), ::testing::Not(::testing::HasSubstr(prefixe)));
    }
}

#ifdef _WIN32
TEST(EnregistrerChoixPersonnel, UnFichierProtegeEnEcritureEstGarde) {
    Arbre arbre;
    ASSERT_TRUE(serveur::enregistrer_choix_personnel(arbre.systeme(), adresse("https://a.fr/")));
    const std::string ancien = lire(arbre.fichier_personnel());
    ASSERT_TRUE(SetFileAttributesW(arbre.fichier_personnel().c_str(), FILE_ATTRIBUTE_READONLY));
    const auto r = serveur::enregistrer_choix_personnel(arbre.systeme(), adresse("https://b.fr/"));
    SetFileAttributesW(arbre.fichier_personnel().c_str(), FILE_ATTRIBUTE_NORMAL);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Impossible d'enregistrer l'adresse : " +
                             systeme::texte_erreur(
                                 std::error_code(ERROR_ACCESS_DENIED, std::system_category())));
    EXPECT_EQ(lire(arbre.fichier_personnel()), ancien);
    EXPECT_EQ(contenu(arbre.dossier_personnel()), std::vector<fs::path>{"serveur.json"});
}

// Sous Windows, l'écriture qui échoue est celle d'un fichier tenu ouvert sans partage
// (éditeur, antivirus) : le remplacement est refusé, l'ancien contenu reste.
TEST(EnregistrerChoixPersonnel, UnFichierVerrouilleLaisseLAncienFichierIntact) {
    Arbre arbre;
    ASSERT_TRUE(serveur::enregistrer_choix_personnel(arbre.systeme(), adresse("https://a.fr/")));
    const std::string ancien = lire(arbre.fichier_personnel());

    HANDLE tenu = CreateFileW(arbre.fichier_personnel().c_str(), GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(tenu, INVALID_HANDLE_VALUE);
    const auto r = serveur::enregistrer_choix_personnel(arbre.systeme(), adresse("https://b.fr/"));
    CloseHandle(tenu);

    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), ::testing::StartsWith("Impossible d'enregistrer l'adresse : "));
    EXPECT_GT(r.error().size(), std::string("Impossible d'enregistrer l'adresse : ").size());
    EXPECT_EQ(lire(arbre.fichier_personnel()), ancien);
    EXPECT_EQ(contenu(arbre.dossier_personnel()), std::vector<fs::path>{"serveur.json"});
}
#else
TEST(EnregistrerChoixPersonnel, UnFichierProtegeEnEcritureEstGarde) {
    Arbre arbre;
    ASSERT_TRUE(serveur::enregistrer_choix_personnel(arbre.systeme(), adresse("https://a.fr/")));
    const std::string ancien = lire(arbre.fichier_personnel());
    ASSERT_EQ(::chmod(arbre.fichier_personnel().c_str(), 0444), 0);
    // Root passe outre les droits : l'essai tourne comme un utilisateur ordinaire.
    const auto erreur = test_systeme::en_utilisateur_ordinaire(arbre.racine.chemin(), [&] {
        const auto r =
            serveur::enregistrer_choix_personnel(arbre.systeme(), adresse("https://b.fr/"));
        return r ? std::string("enregistré") : r.error();
    });
    EXPECT_EQ(erreur, "Impossible d'enregistrer l'adresse : " +
                          std::error_code(EACCES, std::generic_category()).message());
    EXPECT_EQ(lire(arbre.fichier_personnel()), ancien);
    EXPECT_EQ(contenu(arbre.dossier_personnel()), std::vector<fs::path>{"serveur.json"});
}

TEST(EnregistrerChoixPersonnel, UnDisquePleinLaisseLAncienFichierIntact) {
    Arbre arbre;
    ASSERT_TRUE(serveur::enregistrer_choix_personnel(arbre.systeme(), adresse("https://a.fr/")));
    const std::string ancien = lire(arbre.fichier_personnel());

    const auto r = test_systeme::avec_disque_plein([&] {
        return serveur::enregistrer_choix_personnel(arbre.systeme(), adresse("https://b.fr/"));
    });

    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Impossible d'enregistrer l'adresse : " +
                             std::error_code(EFBIG, std::generic_category()).message());
    EXPECT_EQ(lire(arbre.fichier_personnel()), ancien);
    EXPECT_EQ(contenu(arbre.dossier_personnel()), std::vector<fs::path>{"serveur.json"});
}
#endif

TEST(EnregistrerChoixPersonnel, SansDossierItinerant) {
    Arbre arbre;
    arbre.dossiers->itinerant.reset();
    EXPECT_FALSE(serveur::enregistrer_choix_personnel(arbre.systeme(), adresse("https://a.fr/")));
}

} // namespace
