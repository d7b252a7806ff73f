// Le diagnostic des réglages sur des sources cassées : chaque raison d'écarter une
// source est dite, et l'issue reste celle de lire_reglages.

#include "caracteres/caracteres.hpp"
#include "diagnostic/rapport.hpp"
#include "http/serveur_test.hpp"
#include "systeme/dossiers_memoire.hpp"
#include "systeme/registre_memoire.hpp"

#include <cstdio>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace fs = std::filesystem;
using test_systeme::DossiersMemoire;
using test_systeme::ecrire;
using test_systeme::texte;
using testing::HasSubstr;

namespace {

const std::string politique(serveur::cle_politique);
const std::string logiciel(serveur::cle_logiciel);


struct Valeur {
    std::string cle, nom;
    systeme::ValeurRegistre valeur;
};

struct Cas {
    const char* nom;
    std::vector<Valeur> registre;
    std::optional<std::string> poste;
    std::optional<std::string> personnel;
    std::vector<std::string> attendus; // dans le rapport en texte
    std::optional<std::string> serveur;
};

std::string utf16le(std::string_view ascii) {
    std::string o = "\xFF\xFE";
    for (char c : ascii) {
        o += c;
        o += '\0';
    }
    return o;
}

TEST(Diagnostic, SourcesCassees) {
    const auto un = test_systeme::dword(1);
    const std::string bom = "\xEF\xBB\xBF";
    const Cas cas[] = {
        {"virgule finale",
         {},
         R"({"serveur":"poste.fr","verrouillerServeur":true,})",
         {},
         {"ignoré : JSON mal formé : parse error at line 1, column 49: syntax error while "
          "parsing object key - unexpected '}'; expected string literal"},
         {}},
        {"virgule finale sur la deuxième ligne",
         {},
         "{\n  \"serveur\": \"poste.fr\",\n}",
         {},
         {"parse error at line 3, column 1"},
         {}},
        {"verrouillerServeur en chaîne",
         {},
         R"({"serveur":"poste.fr","verrouillerServeur":"true"})",
         {},
         {"ignoré : le membre « verrouillerServeur » doit être un booléen (true ou false), pas "
          "une chaîne de caractères : tout le fichier est ignoré"},
         {}},
        {"serveur en nombre",
         {},
         R"({"serveur":443})",
         {},
         {"le membre « serveur » doit être une chaîne de caractères, pas un nombre"},
         {}},
        {"Serveur avec une majuscule",
         {},
         R"({"Serveur":"poste.fr","VerrouillerServeur":true})",
         {},
         {"remarque : membre « Serveur » inconnu, donc ignoré : le nom lu est « serveur » (les "
          "majuscules comptent)",
          "remarque : membre « VerrouillerServeur » inconnu",
          "retenu : serveur non défini, verrouillerServeur non défini",
          "serveur : aucun"},
         {}},
        {"UTF-16 du Bloc-notes",
         {},
         utf16le(R"({"serveur":"poste.fr"})"),
         {},
         {"ignoré : le fichier est en UTF-16 (« Unicode » du Bloc-notes), pas en UTF-8"},
         {}},
        {"marques d'ordre en tête du fichier du poste : sautées",
         {},
         bom + bom + R"({"serveur":"poste.fr"})",
         {},
         {"remarque : 2 marque(s) d'ordre des octets (BOM) en tête, sautée(s)",
          "retenu : serveur « poste.fr »", "fichier du poste : « poste.fr » → https://poste.fr/"},
         "https://poste.fr/"},
        {"marque d'ordre en tête du fichier personnel : refusé",
         {},
         {},
         bom + R"({"serveur":"perso.fr"})",
         {"ignoré : le texte commence par une marque d'ordre des octets (BOM, U+FEFF) : le "
          "fichier personnel est lu tel quel"},
         {}},
        {"octet NUL",
         {},
         std::string("{\"serveur\":\"poste.fr\"}\0 x", 25),
         {},
         {"ignoré : JSON mal formé : invalid JSON: NUL byte at offset 22"},
         {}},
        {"fichier trop grand",
         {},
         R"({"serveur":"poste.fr","x":")" + std::string(1 << 20, 'x') + R"("})",
         {},
         {"ignoré : le fichier dépasse 1024 Kio"},
         {}},
        {"octets hors UTF-8, cités par le lecteur JSON",
         {},
         "{\"serveur\":\"\xFF\xFE poste.fr\"}",
         {},
         {"ignoré : JSON mal formé : parse error at line 1, column 13: syntax error while parsing "
          "value - invalid string: ill-formed UTF-8 byte"},
         {}},
        {"membre donné deux fois",
         {},
         R"({"misesAJour":false,"misesAJour":true})",
         {},
         {"ignoré : le membre « misesAJour » est donné deux fois"},
         {}},
        {"pas un objet",
         {},
         R"(["poste.fr"])",
         {},
         {"ignoré : le contenu est un tableau, pas un objet JSON"},
         {}},
        {"fichiers absents",
         {},
         {},
         {},
         {"Fichier du poste : ", "ignoré : le fichier n'existe pas",
          "aucune adresse valable : la page d'accueil demandera l'adresse"},
         {}},
        {"mauvais types et tailles dans le registre",
         {{politique, "Serveur", un},
          {politique, "VerrouillerServeur", texte(u"1")},
          {politique, "MisesAJour", test_systeme::octets(systeme::TypeValeur::dword, {0, 0, 0, 0, 0, 0, 0, 0})},
          {logiciel, "MisesAJour", test_systeme::octets(systeme::TypeValeur::qword, {1, 0, 0, 0, 0, 0, 0, 0})}},
         R"({"serveur":"poste.fr"})",
         {},
         {"Serveur : REG_DWORD, 4 octets, 1 ; ignorée : type REG_DWORD refusé : Serveur doit être "
          "REG_SZ, REG_EXPAND_SZ ou REG_MULTI_SZ",
          "VerrouillerServeur : REG_SZ, 4 octets, « 1 » ; ignorée : type REG_SZ refusé : "
          "VerrouillerServeur doit être REG_DWORD ou REG_DWORD_BIG_ENDIAN",
          "MisesAJour : REG_DWORD, 8 octets, octets 00 00 00 00 00 00 00 00 ; ignorée : REG_DWORD de "
          "8 octets refusé : 4 octets exactement sont attendus",
          "ignorée : type REG_QWORD refusé", "le registre ne donne rien : le fichier du poste est lu",
          "retenu : serveur « poste.fr »"},
         "https://poste.fr/"},
        {"Serveur blanc dans la politique, valable dans l'autre clé, et masqué",
         {{politique, "Serveur", texte(u" \t ")},
          {logiciel, "Serveur", texte(u"b.fr")},
          {politique, "MisesAJour", test_systeme::dword(0)},
          {logiciel, "MisesAJour", un}},
         R"({"serveur":"poste.fr"})",
         {},
         {"ignorée : texte vide ou fait d'espaces", "« b.fr » ; retenue",
          "MisesAJour : REG_DWORD, 4 octets, 1 ; ignorée : sans effet : la clé "
          "SOFTWARE\\Policies\\Tessarin\\Planivo donne déjà cette valeur",
          "pas lu : le registre donne déjà des réglages du poste", "registre : « b.fr » → https://b.fr/",
          "mises à jour automatiques : non"},
         "https://b.fr/"},
        {"deux lignes dans l'adresse, mises bout à bout par l'analyse des URL",
         {{politique, "Serveur", texte(u"a.fr\nb.fr\t")}},
         {},
         {},
         {"Serveur : REG_SZ, 22 octets, « a.fr\\nb.fr\\t » ; retenue",
          "registre : « a.fr\\nb.fr\\t » → https://a.frb.fr/\n    attention : les tabulations "
          "et sauts de ligne à l'intérieur de l'adresse sont retirés"},
         "https://a.frb.fr/"},
        {"clés absentes",
         {},
         {},
         {},
         {"Clé SOFTWARE\\Policies\\Tessarin\\Planivo : ne s'ouvre pas",
          "Clé SOFTWARE\\Tessarin\\Planivo : ne s'ouvre pas"},
         {}},
        {"adresse verrouillée refusée : rien n'est verrouillé, le personnel décide",
         {{logiciel, "Serveur", texte(u"http://exemple.fr")}, {logiciel, "VerrouillerServeur", un}},
         {},
         R"({"serveur":"perso.fr"})",
         {"registre : « http://exemple.fr » → refusée : L'adresse doit commencer par https://.",
          "fichier personnel : « perso.fr » → https://perso.fr/",
          "serveur : https://perso.fr/ (fichier personnel)", "verrouillé : non",
          "le verrou du poste est sans effet faute d'adresse du poste valable"},
         "https://perso.fr/"},
        {"adresse verrouillée : fichier personnel pas lu",
         {{politique, "Serveur", texte(u"A.FR:8443/x")}, {politique, "VerrouillerServeur", un}},
         {},
         R"({"serveur":"perso.fr"})",
         {"Fichier personnel : ", "ignoré : pas lu : l'adresse du poste est verrouillée",
          "serveur : https://a.fr:8443/ (registre)", "verrouillé : oui"},
         "https://a.fr:8443/"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        test_http::DossierTemporaire racine;
        auto registre = std::make_shared<test_systeme::RegistreMemoire>();
        auto dossiers = std::make_shared<DossiersMemoire>();
        dossiers->itinerant = racine.chemin() / "itinerant";
        dossiers->machine = racine.chemin() / "ProgramData";
        for (const auto& v : c.registre) {
            registre->ecrire(v.cle, v.nom, v.valeur);
        }
        if (c.poste) {
            ecrire(*dossiers->machine / "Tessarin/Planivo/configuration.json", *c.poste);
        }
        if (c.personnel) {
            ecrire(*dossiers->itinerant / "fr.velmor.ombrelis/serveur.json", *c.personnel);
        }
        const systeme::Systeme sys{registre, nullptr, dossiers, nullptr};
        const auto constat = serveur::examiner_reglages(sys);
        const auto rapport = diagnostic::rapport_texte(constat);
        for (const auto& attendu : c.attendus) {
            EXPECT_THAT(rapport, HasSubstr(attendu));
        }
        // Le diagnostic ne dit pas autre chose que ce que l'application lit.
        const auto lus = serveur::lire_reglages(sys);
        ASSERT_EQ(lus.serveur.has_value(), c.serveur.has_value());
        if (c.serveur) {
            EXPECT_EQ(lus.serveur->href(), *c.serveur);
        }
        EXPECT_EQ(diagnostic::code_sortie(constat), c.serveur ? 0 : 1);
        const auto json = diagnostic::rapport_json(constat);
        EXPECT_EQ(json["reglages"]["serveur"].is_null(), !c.serveur);
        EXPECT_EQ(json["reglages"]["verrouille"], lus.verrouille);
        EXPECT_EQ(json["reglages"]["mises_a_jour"], lus.mises_a_jour);
        // Ce que le programme écrit est de l'UTF-8 valable, quels que soient les octets lus.
        EXPECT_TRUE(nlohmann::json::accept(diagnostic::sortie(constat, true)));
        std::string repare;
        EXPECT_TRUE(caracteres::reparer_utf8(diagnostic::sortie(constat, false), repare))
            << "texte hors UTF-8";
        // Les sources dans l'ordre : registre, fichier du poste, fichier personnel.
        const auto r = rapport.find("Registre (");
        const auto p = rapport.find("Fichier du poste : ");
        const auto q = rapport.find("Fichier personnel : ");
        EXPECT_TRUE(r < p && p < q);
    }
}

TEST(Diagnostic, DossierALaPlaceDuFichier) {
    test_http::DossierTemporaire racine;
    auto dossiers = std::make_shared<DossiersMemoire>();
    dossiers->machine = racine.chemin();
    fs::create_directories(racine.chemin() / "Tessarin/Planivo/configuration.json");
    const auto constat = serveur::examiner_reglages({nullptr, nullptr, dossiers, nullptr});
    EXPECT_FALSE(constat.poste.retenu);
    EXPECT_EQ(constat.poste.raison, "c'est un dossier, pas un fichier");
    EXPECT_EQ(constat.personnel.raison, "le dossier des données de l'utilisateur est introuvable");
}

#ifndef _WIN32
// Le vrai programme sous Linux ; sous Windows, tests/windows/test_diagnostic_windows.cpp
// le lance avec un vrai registre.
struct Sortie {
    int code = -1;
    std::string texte;
};

// Le vrai programme, dans un environnement fait pour l'essai.
Sortie lancer(const fs::path& racine, const std::string& arguments) {
    const std::string commande = "env -i HOME='" + (racine / "maison").string() + "' ProgramData='" +
                                 (racine / "ProgramData").string() + "' XDG_CONFIG_HOME='" +
                                 (racine / "config").string() + "' " OMBRELIS_REGLAGES " " +
                                 arguments + " 2>&1";
    Sortie sortie;
    FILE* flux = popen(commande.c_str(), "r");
    if (flux == nullptr) {
        return sortie;
    }
    char tampon[4096];
    for (std::size_t n; (n = std::fread(tampon, 1, sizeof tampon, flux)) > 0;) {
        sortie.texte.append(tampon, n);
    }
    const int etat = pclose(flux);
    sortie.code = WIFEXITED(etat) ? WEXITSTATUS(etat) : -1;
    return sortie;
}

TEST(Diagnostic, Programme) {
    test_http::DossierTemporaire racine;
    const auto sans = lancer(racine.chemin(), "");
    EXPECT_EQ(sans.code, 1);
    EXPECT_THAT(sans.texte, HasSubstr("aucun registre sur ce système"));
    EXPECT_THAT(sans.texte, HasSubstr("serveur : aucun"));

    ecrire(racine.chemin() / "ProgramData/Tessarin/Planivo/configuration.json",
           R"({"serveur":"poste.fr","verrouillerServeur":"oui"})");
    ecrire(racine.chemin() / "config/fr.velmor.ombrelis/serveur.json",
           "{\n  \"serveur\": \"https://perso.fr/\"\n}");
    const auto texte_sortie = lancer(racine.chemin(), "");
    EXPECT_EQ(texte_sortie.code, 0);
    EXPECT_THAT(texte_sortie.texte,
                HasSubstr((racine.chemin() / "ProgramData/Tessarin/Planivo/configuration.json").string()));
    EXPECT_THAT(texte_sortie.texte, HasSubstr("« verrouillerServeur » doit être un booléen"));
    EXPECT_THAT(texte_sortie.texte, HasSubstr("serveur : https://perso.fr/ (fichier personnel)"));

    const auto json_sortie = lancer(racine.chemin(), "--json");
    EXPECT_EQ(json_sortie.code, 0);
    const auto json = nlohmann::json::parse(json_sortie.texte, nullptr, false);
    ASSERT_TRUE(json.is_object()) << json_sortie.texte;
    EXPECT_EQ(json["reglages"]["serveur"], "https://perso.fr/");
    EXPECT_EQ(json["reglages"]["origine"], "fichier personnel");
    EXPECT_EQ(json["fichier_poste"]["retenu"], false);
    EXPECT_THAT(json["fichier_poste"]["raison"].get<std::string>(), HasSubstr("verrouillerServeur"));
    EXPECT_EQ(json["fichier_personnel"]["membres"]["serveur"], "https://perso.fr/");
    EXPECT_EQ(json["adresses"][0]["source"], "fichier personnel");
    EXPECT_EQ(json["adresses"][0]["valable"], true);

    for (const char* mauvais : {"--inconnu", "--json --json", "serveur.json", "--aide --json"}) {
        SCOPED_TRACE(mauvais);
        const auto s = lancer(racine.chemin(), mauvais);
        EXPECT_EQ(s.code, 2);
        EXPECT_THAT(s.texte, HasSubstr("Usage : ombrelis-reglages [--json]"));
    }
    // Des octets hors UTF-8 dans le fichier, cités par le message du lecteur JSON.
    ecrire(racine.chemin() / "ProgramData/Tessarin/Planivo/configuration.json",
           "{\"serveur\":\"\xFF\"}");
    const auto octets = lancer(racine.chemin(), "--json");
    EXPECT_EQ(octets.code, 0);
    EXPECT_TRUE(nlohmann::json::accept(octets.texte)) << octets.texte;

    const auto aide = lancer(racine.chemin(), "--aide");
    EXPECT_EQ(aide.code, 0);
    EXPECT_THAT(aide.texte, HasSubstr("Usage : ombrelis-reglages"));
}

#endif

} // namespace
