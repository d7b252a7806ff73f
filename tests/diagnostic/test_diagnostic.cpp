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

// The policy key goes before the other one, name by name: in the rows below a valid value in the
// first hides the same name in the second, while a blank one lets the second be used.
const std::string politique(serveur::cle_politique);
const std::string logiciel(serveur::cle_logiciel);

struct Valeur {
    std::string cle, nom;
    systeme::ValeurRegistre valeur;
};

// One row of SourcesCassees: what is planted in each source, what the text report must contain,
// and the address that must come out. Rows are filled by position, so a field added in the middle
// shifts them all.
struct Cas {
    const char* nom;
    std::vector<Valeur> registre;
    // No value means the file is not created at all, which is a different case from a file with
    // empty contents.
    std::optional<std::string> poste;
    std::optional<std::string> personnel;
    // Each fragment is searched for separately, so their order and the text between them are not
    // checked. A trailing newline in a fragment pins the end of the report's line.
    std::vector<std::string> attendus; // dans le rapport en texte
    // The address after normalisation: a scheme is added, capitals are lowered and a path is cut
    // back to a slash. No value means no usable address, which also sets the expected exit code
    // and the null in the JSON.
    std::optional<std::string> serveur;
};

// Builds the UTF-16LE form with its FF FE mark: each input byte is followed by a zero byte, so {
// becomes 7B 00. This holds for ASCII only, since a two-byte UTF-8 character would turn into two
// separate units. The zero is appended as a char because a string literal holding just a NUL would
// add nothing.
std::string utf16le(std::string_view ascii) {
    std::string o = "\xFF\xFE";
    for (char c : ascii) {
        o += c;
        o += '\0';
    }
    return o;
}

// Plants each row's sources in a fresh folder and an in-memory registry, examines them once, and
// renders that one result as text, JSON and exit code. lire_reglages then reads the same system as
// the reference.
TEST(Diagnostic, SourcesCassees) {
    const auto un = test_systeme::dword(1);
    // The two files treat this mark differently: the machine's file skips even two in a row and
    // says so, while the personal file is refused for a single one.
    const std::string bom = "\xEF\xBB\xBF";
    // Columns point at the character that cannot be accepted. In the first row the first member
    // and its comma end at 22, the second name runs from 23 to 42, true ends at 47, the extra
    // comma is 48, and the reported 49 is the closing brace. Registry sizes count the final NUL:
    // ten UTF-16 units take 20 bytes, plus 2, hence 22. The oversized file holds 1024 Kio of x
    // alone, so the JSON around it takes it past the limit.
    const Cas cas[] = {
        {"virgule finale",
         {},
         R"({"serveur":"poste.fr","verrouillerServeur":true,})",
         {},
         {"ignoré : JSON mal formé, ligne 1, colonne 49 : virgule en trop avant « } »\n"},
         {}},
        {"virgule finale sur la deuxième ligne",
         {},
         "{\n  \"serveur\": \"poste.fr\",\n}",
         {},
         {"ignoré : JSON mal formé, ligne 3, colonne 1 : virgule en trop avant « } »"},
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
          "retenu : serveur non défini, verrouillerServeur non défini", "serveur : aucun"},
         {}},
        {"membres inconnus, dont une faute de frappe",
         {},
         R"({"serveur":"poste.fr","verouillerServeur":true,"misesAjour":false,"server":"x",)"
         R"("commentaire":"a\nb"})",
         {},
         {"remarque : membre « verouillerServeur » inconnu, donc ignoré : vouliez-vous écrire "
          "« verrouillerServeur » ?\n",
          "remarque : membre « misesAjour » inconnu, donc ignoré : le nom lu est « misesAJour » "
          "(les "
          "majuscules comptent)\n",
          "remarque : membre « server » inconnu, donc ignoré : vouliez-vous écrire « serveur » ?\n",
          "remarque : membre « commentaire » inconnu, donc ignoré\n", "verrouillé : non",
          "mises à jour automatiques : oui"},
         "https://poste.fr/"},
        {"membre inconnu du fichier personnel",
         {},
         {},
         R"({"serveur":"perso.fr","serveurs":["a.fr"]})",
         {"remarque : membre « serveurs » inconnu, donc ignoré : vouliez-vous écrire « serveur » "
          "?"},
         "https://perso.fr/"},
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
         {"ignoré : JSON mal formé, ligne 1, colonne 23 : octet NUL"},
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
         {"ignoré : JSON mal formé, ligne 1, colonne 13 : octet hors UTF-8 dans une chaîne"},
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
          {politique, "MisesAJour",
           test_systeme::octets(systeme::TypeValeur::dword, {0, 0, 0, 0, 0, 0, 0, 0})},
          {logiciel, "MisesAJour",
           test_systeme::octets(systeme::TypeValeur::qword, {1, 0, 0, 0, 0, 0, 0, 0})}},
         R"({"serveur":"poste.fr"})",
         {},
         {"Serveur : REG_DWORD, 4 octets, 1 ; ignorée : type REG_DWORD refusé : Serveur doit être "
          "REG_SZ, REG_EXPAND_SZ ou REG_MULTI_SZ",
          "VerrouillerServeur : REG_SZ, 4 octets, « 1 » ; ignorée : type REG_SZ refusé : "
          "VerrouillerServeur doit être REG_DWORD ou REG_DWORD_BIG_ENDIAN",
          "MisesAJour : REG_DWORD, 8 octets, octets 00 00 00 00 00 00 00 00 ; ignorée : REG_DWORD "
          "de "
          "8 octets refusé : 4 octets exactement sont attendus",
          "ignorée : type REG_QWORD refusé",
          "le registre ne donne rien : le fichier du poste est lu",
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
          "pas lu : le registre donne déjà des réglages du poste",
          "registre : « b.fr » → https://b.fr/", "mises à jour automatiques : non"},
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
         {"ignoré : pas lu : l'adresse du poste est verrouillée, ce fichier est sans effet",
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
        // A registry that yields a usable setting keeps the machine's file from being read; when
        // its values are all refused, the file is read after all. Rows with both sources planted
        // test this choice.
        for (const auto& v : c.registre) {
            registre->ecrire(v.cle, v.nom, v.valeur);
        }
        if (c.poste) {
            ecrire(*dossiers->machine / "Tessarin/Planivo/configuration.json", *c.poste);
        }
        if (c.personnel) {
            ecrire(*dossiers->itinerant / "fr.velmor.ombrelis/serveur.json", *c.personnel);
        }
        // The second and fourth members stay null: only the registry and the folders are supplied.
        // Both readers get this same object, so a difference between them cannot come from the
        // inputs.
        const systeme::Systeme sys{registre, nullptr, dossiers, nullptr};
        const auto constat = serveur::examiner_reglages(sys);
        const auto rapport = diagnostic::rapport_texte(constat);
        for (const auto& attendu : c.attendus) {
            EXPECT_THAT(rapport, HasSubstr(attendu));
        }
        // Le diagnostic ne dit pas autre chose que ce que l'application lit.
        const auto lus = serveur::lire_reglages(sys);
        // Stops the test on a mismatch, since the next block dereferences lus.serveur on the
        // strength of c.serveur alone.
        ASSERT_EQ(lus.serveur.has_value(), c.serveur.has_value());
        if (c.serveur) {
            EXPECT_EQ(lus.serveur->href(), *c.serveur);
        }
        // 0 when an address is usable, 1 when none is, whatever else was refused: a row can have
        // ignored sources and still expect 0. Programme shows 2 for a refused command line.
        EXPECT_EQ(diagnostic::code_sortie(constat), c.serveur ? 0 : 1);
        const auto json = diagnostic::rapport_json(constat);
        // The member has to be there with a null value, not left out: json is const, and [] on a
        // const nlohmann object requires the key to exist.
        EXPECT_EQ(json["reglages"]["serveur"].is_null(), !c.serveur);
        EXPECT_EQ(json["reglages"]["verrouille"], lus.verrouille);
        EXPECT_EQ(json["reglages"]["mises_a_jour"], lus.mises_a_jour);
        // Ce que le programme écrit est de l'UTF-8 valable, quels que soient les octets lus.
        EXPECT_TRUE(nlohmann::json::accept(diagnostic::sortie(constat, true)));
        std::string repare;
        EXPECT_TRUE(caracteres::reparer_utf8(diagnostic::sortie(constat, false), repare))
            << "texte hors UTF-8";
        // Les deux dossiers sont connus : les deux chemins sont dits, lus ou non.
        const auto chemin_personnel =
            racine.chemin() / "itinerant" / "fr.velmor.ombrelis" / "serveur.json";
        EXPECT_THAT(rapport, HasSubstr("Fichier personnel : " + chemin_personnel.string() + "\n"));
        EXPECT_EQ(json["fichier_personnel"]["chemin"], chemin_personnel.string());
        EXPECT_EQ(json["fichier_poste"]["chemin"],
                  (racine.chemin() / "ProgramData" / "Tessarin" / "Planivo" / "configuration.json")
                      .string());
        // Les sources dans l'ordre : registre, fichier du poste, fichier personnel.
        const auto r = rapport.find("Registre (");
        const auto p = rapport.find("Fichier du poste : ");
        const auto q = rapport.find("Fichier personnel : ");
        // find gives npos, the largest value, for a missing heading, so losing the first or second
        // one fails the comparison. The presence of the third is already demanded by the path
        // check above.
        EXPECT_TRUE(r < p && p < q);
    }
}

// Ce que le lecteur JSON refuse, dit en français, à sa place (colonnes en caractères).
TEST(Diagnostic, JsonMalForme) {
    const struct {
        std::string texte, raison;
    } cas[] = {
        {R"({"serveur":"poste.fr",})", "ligne 1, colonne 23 : virgule en trop avant « } »"},
        {R"({"serveur":"poste.fr)", "ligne 1, colonne 12 : guillemet manquant (chaîne non fermée)"},
        {"{\"serveur\":\"a\n\"}", "ligne 1, colonne 14 : saut de ligne dans une chaîne (guillemet "
                                  "manquant, ou « \\n » à écrire)"},
        {"{\"serveur\":\"a\tb\"}", "ligne 1, colonne 14 : caractère de commande U+0009 dans une "
                                   "chaîne (à écrire « \\u0009 »)"},
        {R"({"serveur":"C:\poste"})",
         "ligne 1, colonne 15 : « \\ » suivi d'un caractère non admis (une "
         "barre oblique inverse s'écrit « \\\\ »)"},
        {R"({"serveur":"\u12"})",
         "ligne 1, colonne 17 : « \\u » doit être suivi de quatre chiffres "
         "hexadécimaux"},
        {R"({"serveur":"\uD800"})",
         "ligne 1, colonne 19 : moitié de paire UTF-16 (\\uD800 à \\uDFFF) "
         "sans l'autre moitié"},
        {R"({"serveur" "poste.fr"})", "ligne 1, colonne 12 : « : » attendu après le nom du membre"},
        {R"({"serveur":"a" "misesAJour":false})",
         "ligne 1, colonne 16 : virgule manquante entre deux "
         "membres"},
        {R"({"serveur":"a";})", "ligne 1, colonne 15 : caractère « ; » inattendu"},
        {R"({"serveur":"a" true})",
         "ligne 1, colonne 16 : « , » ou « } » attendu après la valeur du "
         "membre"},
        {R"({"a":["b" "c"]})", "ligne 1, colonne 11 : virgule manquante entre deux valeurs"},
        {"{\n  \"serveur\": \"a\"\n",
         "à la fin du texte (ligne 3, colonne 1) : « } » manque (objet "
         "non fermé)"},
        {R"({serveur:"a"})",
         "ligne 1, colonne 2 : nom de membre attendu, entre guillemets droits (\")"},
        {R"({"serveur":'a'})", "ligne 1, colonne 12 : « ' » au lieu d'un guillemet droit (\")"},
        {"{\"clé\":\u201Ca\u201D}",
         "ligne 1, colonne 8 : « \u201C » au lieu d'un guillemet droit (\")"},
        {R"({"misesAJour":False})", "ligne 1, colonne 15 : mot inconnu (seuls true, false et null "
                                    "s'écrivent sans guillemets)"},
        {R"({"misesAJour":-x})", "ligne 1, colonne 15 : nombre mal écrit"},
        {R"({"misesAJour":tru)", "ligne 1, colonne 15 : mot inconnu (seuls true, false et null "
                                 "s'écrivent sans guillemets)"},
        {"{\"misesAJour\":\xC3", "ligne 1, colonne 15 : caractère « \xC3 » inattendu"},
        {"// poste\n{}", "ligne 1, colonne 1 : commentaire (le JSON n'en admet pas)"},
        {R"({"serveur":})", "ligne 1, colonne 12 : valeur manquante avant « } »"},
        {R"({"a":[1,]})", "ligne 1, colonne 9 : virgule en trop avant « ] »"},
        {R"({"a":[1 2]})",
         "ligne 1, colonne 9 : « , » ou « ] » attendu après une valeur du tableau"},
        {R"({"a":[1)", "à la fin du texte (ligne 1, colonne 8) : « ] » manque (tableau non fermé)"},
        {R"({"serveur":"a"} {})", "ligne 1, colonne 17 : texte en trop après la fin de l'objet"},
        {"  \n", "à la fin du texte (ligne 2, colonne 1) : le texte est vide ou s'arrête avant une "
                 "valeur"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.texte);
        test_http::DossierTemporaire racine;
        auto dossiers = std::make_shared<DossiersMemoire>();
        dossiers->machine = racine.chemin();
        ecrire(racine.chemin() / "Tessarin/Planivo/configuration.json", c.texte);
        // With a null registry the machine's file is the one examined, and as only the machine
        // folder is set, no personal file takes part.
        const auto constat = serveur::examiner_reglages({nullptr, nullptr, dossiers, nullptr});
        EXPECT_FALSE(constat.poste.retenu);
        EXPECT_EQ(constat.poste.raison, "JSON mal formé, " + c.raison);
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
    // itinerant was left unset, so the personal file has no path at all; that is a different
    // reason from a file that does not exist.
    EXPECT_EQ(constat.personnel.raison, "le dossier des données de l'utilisateur est introuvable");
}

#ifndef _WIN32
// Le vrai programme sous Linux ; sous Windows, tests/windows/test_diagnostic_windows.cpp
// le lance avec un vrai registre.
struct Sortie {
    // Outside the 0 to 255 range of real exit codes, so a command that did not start or did not
    // end normally cannot match an expected code.
    int code = -1;
    std::string texte;
};

// Le vrai programme, dans un environnement fait pour l'essai.
Sortie lancer(const fs::path& racine, const std::string& arguments) {
    // env -i empties the environment, then the three folder variables point under racine, so the
    // settings of whoever runs the tests are not picked up. OMBRELIS_REGLAGES has to be a string
    // literal, as it is joined to its neighbours. The paths are in single quotes and so must not
    // contain one; arguments is left bare for the shell, which splits --json --json into two
    // words. 2>&1 brings error messages into the same text.
    const std::string commande = "env -i HOME='" + (racine / "maison").string() +
                                 "' ProgramData='" + (racine / "ProgramData").string() +
                                 "' XDG_CONFIG_HOME='" + (racine / "config").string() +
                                 "' " OMBRELIS_REGLAGES " " + arguments + " 2>&1";
    Sortie sortie;
    FILE* flux = popen(commande.c_str(), "r");
    if (flux == nullptr) {
        return sortie;
    }
    char tampon[4096];
    // Reads until fread gives 0 before pclose waits for the command, so a long report is drained
    // rather than left to fill the pipe. append takes the length, so NUL bytes are kept.
    for (std::size_t n; (n = std::fread(tampon, 1, sizeof tampon, flux)) > 0;) {
        sortie.texte.append(tampon, n);
    }
    const int etat = pclose(flux);
    // pclose returns a wait status, not the exit code: on Linux a code of 2 arrives as 512, and
    // WEXITSTATUS gets the 2 back.
    sortie.code = WIFEXITED(etat) ? WEXITSTATUS(etat) : -1;
    return sortie;
}

// The runs share one folder and depend on their order: first no files, then a refused machine file
// with a valid personal one, then bad arguments, then a machine file with an invalid byte. The
// personal file stays in place from the second step on.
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
    // verrouillerServeur given as text rejects the whole machine file, including its server
    // address, so the personal address is used and the code is 0.
    EXPECT_EQ(texte_sortie.code, 0);
    EXPECT_THAT(
        texte_sortie.texte,
        HasSubstr((racine.chemin() / "ProgramData/Tessarin/Planivo/configuration.json").string()));
    EXPECT_THAT(texte_sortie.texte, HasSubstr("« verrouillerServeur » doit être un booléen"));
    EXPECT_THAT(texte_sortie.texte, HasSubstr("serveur : https://perso.fr/ (fichier personnel)"));

    const auto json_sortie = lancer(racine.chemin(), "--json");
    EXPECT_EQ(json_sortie.code, 0);
    // With exceptions turned off, a failed parse gives a discarded value, which is not an object,
    // so the next line stops the test and prints the raw output. As stderr is merged in, a stray
    // message there would also break the parse.
    const auto json = nlohmann::json::parse(json_sortie.texte, nullptr, false);
    ASSERT_TRUE(json.is_object()) << json_sortie.texte;
    EXPECT_EQ(json["reglages"]["serveur"], "https://perso.fr/");
    EXPECT_EQ(json["reglages"]["origine"], "fichier personnel");
    EXPECT_EQ(json["fichier_poste"]["retenu"], false);
    EXPECT_THAT(json["fichier_poste"]["raison"].get<std::string>(),
                HasSubstr("verrouillerServeur"));
    EXPECT_EQ(json["fichier_personnel"]["membres"]["serveur"], "https://perso.fr/");
    EXPECT_EQ(json["adresses"][0]["source"], "fichier personnel");
    EXPECT_EQ(json["adresses"][0]["valable"], true);

    // Left, the words as the shell gets them; right, the text expected after the program's name.
    // In the last pair the double quotes keep the printf result as one argument: a dash, the byte
    // FF, a newline and x. The x is needed because $( ) drops trailing newlines. The expected text
    // has EF BF BD for the byte and a written-out backslash and n for the newline.
    const std::pair<const char*, const char*> mauvais[] = {
        {"--jsn", "option inconnue « --jsn »"},
        {"--json --json", "option donnée deux fois : « --json »"},
        {"serveur.json",
         "argument inattendu (la commande ne prend aucun fichier) « serveur.json »"},
        {"--aide --json", "option qui s'emploie seule : « --aide »"},
        // Octets hors UTF-8 et saut de ligne : l'erreur reste une ligne d'UTF-8.
        {"\"$(printf -- '-\\377\\nx')\"", "option inconnue « -\xEF\xBF\xBD\\nx »"},
    };
    for (const auto& [arguments, erreur] : mauvais) {
        SCOPED_TRACE(arguments);
        const auto s = lancer(racine.chemin(), arguments);
        EXPECT_EQ(s.code, 2);
        // L'argument refusé d'abord, puis l'usage.
        EXPECT_TRUE(s.texte.starts_with("ombrelis-reglages : " + std::string(erreur) +
                                        "\nUsage : ombrelis-reglages [--json]"))
            << s.texte;
    }
    // Des octets hors UTF-8 dans le fichier, cités par le message du lecteur JSON.
    ecrire(racine.chemin() / "ProgramData/Tessarin/Planivo/configuration.json",
           "{\"serveur\":\"\xFF\"}");
    const auto octets = lancer(racine.chemin(), "--json");
    // The machine file is now malformed; the 0 comes from the personal file written earlier.
    EXPECT_EQ(octets.code, 0);
    EXPECT_TRUE(nlohmann::json::accept(octets.texte)) << octets.texte;

    const auto aide = lancer(racine.chemin(), "--aide");
    EXPECT_EQ(aide.code, 0);
    EXPECT_THAT(aide.texte, HasSubstr("Usage : ombrelis-reglages"));
}

#endif

} // namespace
