// ombrelis-reglages.exe contre le vrai registre (sous Wine) : les valeurs qu'un
// administrateur écrit, avec reg.exe, un fichier .reg ou une stratégie, et ce que le
// programme en dit. L'essai a son propre préfixe Wine : il efface et réécrit les clés de
// l'application, que d'autres essais lisent.

// clang-format off
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shlobj.h>
// clang-format on

#include "systeme/windows/utf16.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using systeme::windows::large;
using testing::HasSubstr;

namespace {

// The program consults the policy key first, then the software key. The JSON test relies on that
// order: entry 0 is the policy key, entry 1 the software key.
const wchar_t* const politique = L"SOFTWARE\\Policies\\Tessarin\\Planivo";
const wchar_t* const logiciel = L"SOFTWARE\\Tessarin\\Planivo";

// Deletes the subkey and everything beneath it through its parent. A missing parent or subkey is
// not an error, since the goal is only that nothing remains, so the function can run on a fresh
// prefix.
void effacer_cle(const wchar_t* parent, const wchar_t* nom, REGSAM vue) {
    HKEY cle = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, parent, 0, KEY_ALL_ACCESS | vue, &cle) == ERROR_SUCCESS) {
        RegDeleteTreeW(cle, nom);
        RegCloseKey(cle);
    }
}

void vider_registre() {
    // The registry can keep separate 64-bit and 32-bit copies of a SOFTWARE key. One test case
    // writes only to the 32-bit view, so clearing a single view would let that value survive into
    // later cases.
    for (const REGSAM vue : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
        effacer_cle(L"SOFTWARE\\Policies\\Tessarin", L"Planivo", vue);
        effacer_cle(L"SOFTWARE\\Tessarin", L"Planivo", vue);
    }
}

struct Valeur {
    const wchar_t* cle;
    const wchar_t* nom;
    DWORD type;
    // Raw bytes rather than a typed value, so that a case can store data that contradicts its
    // type, such as a REG_DWORD of 3 bytes.
    std::vector<unsigned char> octets;
    REGSAM vue = KEY_WOW64_64KEY;
};

// Texte avec son NUL final, comme reg.exe l'écrit.
std::vector<unsigned char> texte(std::wstring t) {
    // The final NUL counts in the stored size that the diagnostic reports. "Planivo.Exemple.fr"
    // has 18 characters, so 19 units of 2 bytes give the expected 38 octets.
    t.push_back(L'\0');
    const auto* o = reinterpret_cast<const unsigned char*>(t.data());
    return {o, o + t.size() * sizeof(wchar_t)};
}

std::vector<unsigned char> dword(std::uint32_t n) {
    // Lowest byte first, the order of REG_DWORD: 1 becomes 01 00 00 00. The big-endian case spells
    // out its own bytes instead of calling this function.
    return {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
            static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
}

void ecrire(const Valeur& v) {
    HKEY cle = nullptr;
    // Opens the key or creates it along with any missing parents, so several values can be written
    // to one key in turn. A failed ASSERT leaves only this function; the calling test carries on
    // with the failure recorded.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, v.cle, 0, nullptr, 0, KEY_SET_VALUE | v.vue,
                              nullptr, &cle, nullptr),
              ERROR_SUCCESS);
    // EXPECT rather than ASSERT, so that a refused write still reaches the close below.
    EXPECT_EQ(
        RegSetValueExW(cle, v.nom, 0, v.type, v.octets.data(), static_cast<DWORD>(v.octets.size())),
        ERROR_SUCCESS);
    RegCloseKey(cle);
}

struct Sortie {
    // This value remains when the process could not be started, and it matches none of the exit
    // codes the tests expect (0, 1 or 2).
    DWORD code = 0xFFFFFFFF;
    std::string texte;   // sortie standard
    std::string erreurs; // sortie d'erreur
};

std::string lire_tout(HANDLE h) {
    std::string tout;
    char tampon[4096];
    DWORD n = 0;
    // Once every write end of the pipe is closed and the data is drained, ReadFile fails, and that
    // is the normal end of the loop. Bytes are appended by count, so embedded NULs are kept.
    while (ReadFile(h, tampon, sizeof tampon, &n, nullptr) && n > 0) {
        tout.append(tampon, n);
    }
    return tout;
}

// Lance un programme, ses sorties dans deux tubes ; attend sa fin.
Sortie lancer(std::wstring ligne) {
    // Pipe handles are created inheritable because the child must receive the write ends.
    SECURITY_ATTRIBUTES heritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE sortie_l = nullptr, sortie_e = nullptr, erreur_l = nullptr, erreur_e = nullptr;
    Sortie s;
    if (!CreatePipe(&sortie_l, &sortie_e, &heritable, 0) ||
        !CreatePipe(&erreur_l, &erreur_e, &heritable, 0)) {
        ADD_FAILURE() << "CreatePipe : " << GetLastError();
        return s;
    }
    // The read ends belong to this process alone, so inheritance is withdrawn from them before the
    // child is created.
    SetHandleInformation(sortie_l, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(erreur_l, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    // Without this flag the three handles below are ignored. It also needs handle inheritance,
    // hence the TRUE passed to CreateProcessW.
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = sortie_e;
    si.hStdError = erreur_e;
    PROCESS_INFORMATION pi{};
    // Sans console du tout : ses sorties sont les tubes. CREATE_NO_WINDOW lui ferait créer
    // une console cachée, que Wine sert par un conhost démarré avec lui ; sous une forte
    // charge, un tel lancement a échoué une fois (CreateProcessW : 1359).
    const BOOL lance = CreateProcessW(nullptr, ligne.data(), nullptr, nullptr, TRUE,
                                      DETACHED_PROCESS, nullptr, nullptr, &si, &pi);
    // The parent must drop its own copies of the write ends before reading. While one stayed open
    // here, the pipe would never report its end and lire_tout would block forever, even after the
    // child had exited.
    CloseHandle(sortie_e);
    CloseHandle(erreur_e);
    if (!lance) {
        ADD_FAILURE() << "CreateProcessW : " << GetLastError();
    } else {
        s.texte = lire_tout(sortie_l);
        s.erreurs = lire_tout(erreur_l);
        // The end of a pipe only shows that its writers closed it, not that the process is over.
        // Asking for the exit code before the process ends would give STILL_ACTIVE instead of the
        // real code.
        WaitForSingleObject(pi.hProcess, INFINITE);
        GetExitCodeProcess(pi.hProcess, &s.code);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    CloseHandle(sortie_l);
    CloseHandle(erreur_l);
    return s;
}

Sortie diagnostic(const std::wstring& arguments = L"") {
    // The quotes keep a program path containing spaces in one piece. Arguments are appended as
    // given, so a caller must quote its own if they need it.
    return lancer(L"\"" + large(OMBRELIS_REGLAGES) + L"\"" +
                  (arguments.empty() ? L"" : L" " + arguments));
}

fs::path dossier_itinerant() {
    wchar_t* chemin = nullptr;
    EXPECT_EQ(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &chemin), S_OK);
    fs::path p = chemin != nullptr ? fs::path(chemin) : fs::path();
    // The buffer belongs to the caller and is released whether or not the call succeeded;
    // CoTaskMemFree accepts a null pointer.
    CoTaskMemFree(chemin);
    return p;
}

void ecrire_fichier(const fs::path& chemin, const std::string& contenu) {
    fs::create_directories(chemin.parent_path());
    // Binary mode matters: text mode would insert a carriage return byte before each newline byte
    // and shift the 16-bit units of a UTF-16 file. The temporary stream closes at the end of the
    // statement, so the content is on disk before any program is launched.
    std::ofstream(chemin, std::ios::binary) << contenu;
}

std::string utf16le(std::string_view ascii) {
    // Byte order mark FF FE, then each character followed by a zero byte: "{" becomes 7B 00. This
    // is valid for ASCII input only; the bytes of an accented UTF-8 character would each become a
    // wrong unit.
    std::string o = "\xFF\xFE";
    for (const char c : ascii) {
        o += c;
        o += '\0';
    }
    return o;
}

// Un poste propre : ni clés, ni fichier du poste, ni fichier personnel. Le fichier du
// poste est pris sous le ProgramData que l'essai donne au programme.
class PosteWindows : public ::testing::Test {
protected:
    void SetUp() override {
        vider_registre();
        wchar_t temp[MAX_PATH + 1];
        ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
        // The process number keeps concurrent runs apart. As numbers get reused, whatever an
        // earlier run left in the folder is removed first.
        machine_ =
            fs::path(temp) / ("ombrelis-diagnostic-" + std::to_string(GetCurrentProcessId()));
        fs::remove_all(machine_);
        fs::create_directories(machine_);
        // Changes the environment of the test process itself. lancer passes no environment block,
        // so each child inherits this value.
        ASSERT_TRUE(SetEnvironmentVariableW(L"ProgramData", machine_.c_str()));
        // Unlike the machine file, this one lives in the real roaming folder of the current user,
        // which is why it is deleted both before and after each test.
        personnel_ = dossier_itinerant() / "fr.velmor.ombrelis" / "serveur.json";
        fs::remove(personnel_);
    }
    void TearDown() override {
        vider_registre();
        fs::remove(personnel_);
        // With an error code, a folder that cannot be deleted does not throw during cleanup.
        std::error_code ec;
        fs::remove_all(machine_, ec);
    }
    fs::path fichier_poste() const {
        return machine_ / "Tessarin" / "Planivo" / "configuration.json";
    }

    fs::path machine_;
    fs::path personnel_;
};

// Each case sets up registry values and files, runs the program once and looks for fragments of
// its report. Together they show the precedence: an accepted registry value keeps the machine file
// from being read, while a refused one does not. A lock counts only along with an accepted
// address: the http case sets it, yet the personal file supplies the server.
TEST_F(PosteWindows, ValeursDuRegistreEtFichiersCasses) {
    struct Cas {
        const char* nom;
        std::vector<Valeur> valeurs;
        // No value means the file does not exist, which differs from an empty file.
        std::optional<std::string> poste;
        std::optional<std::string> personnel;
        // 0 when a server is found, whatever its source, and 1 when there is none. Refused values
        // do not change the code by themselves.
        DWORD code;
        std::vector<std::string> attendus;
    };
    // Reported sizes include the final NUL. Two spaces make 3 units, so 6 octets; the text "1"
    // makes 4 octets, the size of a DWORD, yet is refused for its type. For REG_MULTI_SZ the
    // explicit length 10 keeps the inner NULs (4+1+4+1); texte adds one more, giving 11 units and
    // 22 octets. The two strings are joined by a newline, which is then removed from the address:
    // b.fr and c.fr become b.frc.fr.
    const Cas cas[] = {
        {"politique complète",
         {{politique, L"Serveur", REG_SZ, texte(L"Planivo.Exemple.fr")},
          {politique, L"VerrouillerServeur", REG_DWORD, dword(1)},
          {politique, L"MisesAJour", REG_DWORD, dword(0)}},
         R"({"serveur":"poste.fr"})",
         R"({"serveur":"perso.fr"})",
         0,
         {"Clé SOFTWARE\\Policies\\Tessarin\\Planivo : ouverte",
          "Serveur : REG_SZ, 38 octets, « Planivo.Exemple.fr » ; retenue",
          "VerrouillerServeur : REG_DWORD, 4 octets, 1 ; retenue",
          "Clé SOFTWARE\\Tessarin\\Planivo : ne s'ouvre pas (absente ou non lisible)",
          "le registre donne les réglages du poste",
          "pas lu : le registre donne déjà des réglages du poste",
          "ignoré : pas lu : l'adresse du poste est verrouillée",
          "registre : « Planivo.Exemple.fr » → https://planivo.exemple.fr/",
          "serveur : https://planivo.exemple.fr/ (registre)", "verrouillé : oui",
          "mises à jour automatiques : non"}},
        {"types que l'administrateur se trompe d'écrire",
         {{politique, L"Serveur", REG_DWORD, dword(1)},
          {politique, L"VerrouillerServeur", REG_SZ, texte(L"1")},
          {logiciel, L"MisesAJour", REG_QWORD, {0, 0, 0, 0, 0, 0, 0, 0}},
          {logiciel, L"VerrouillerServeur", REG_BINARY, {1, 0, 0, 0}}},
         R"({"serveur":"poste.fr"})",
         {},
         0,
         {"Serveur : REG_DWORD, 4 octets, 1 ; ignorée : type REG_DWORD refusé : Serveur doit "
          "être REG_SZ, REG_EXPAND_SZ ou REG_MULTI_SZ",
          "VerrouillerServeur : REG_SZ, 4 octets, « 1 » ; ignorée : type REG_SZ refusé",
          "MisesAJour : REG_QWORD, 8 octets, octets 00 00 00 00 00 00 00 00 ; ignorée : type "
          "REG_QWORD refusé",
          "VerrouillerServeur : REG_BINARY, 4 octets, octets 01 00 00 00 ; ignorée : type "
          "REG_BINARY refusé",
          "le registre ne donne rien : le fichier du poste est lu",
          "serveur : https://poste.fr/ (fichier du poste)"}},
        {"adresse blanche dans la politique, deux chaînes dans la clé du logiciel",
         {{politique, L"Serveur", REG_SZ, texte(L"  ")},
          {logiciel, L"Serveur", REG_MULTI_SZ, texte(std::wstring(L"b.fr\0c.fr\0", 10))}},
         {},
         {},
         0,
         {"Serveur : REG_SZ, 6 octets, texte blanc ; ignorée : texte vide ou fait d'espaces",
          "Serveur : REG_MULTI_SZ, 22 octets, « b.fr\\nc.fr » ; retenue",
          "registre : « b.fr\\nc.fr » → https://b.frc.fr/\n    attention : les tabulations et "
          "sauts de ligne à l'intérieur de l'adresse sont retirés",
          "serveur : https://b.frc.fr/ (registre)"}},
        {"adresse en http verrouillée : rien n'est verrouillé",
         {{politique, L"Serveur", REG_EXPAND_SZ, texte(L"http://\u00e9t\u00e9.fr")},
          {politique, L"VerrouillerServeur", REG_DWORD_BIG_ENDIAN, {0, 0, 0, 1}}},
         {},
         R"({"serveur":"perso.fr"})",
         0,
         {"Serveur : REG_EXPAND_SZ, 28 octets, « http://été.fr »",
          "VerrouillerServeur : REG_DWORD_BIG_ENDIAN, 4 octets, 1 ; retenue",
          "registre : « http://été.fr » → refusée : L'adresse doit commencer par https://.",
          "serveur : https://perso.fr/ (fichier personnel)", "verrouillé : non"}},
        {"clé écrite dans la vue 32 bits seulement, fichier du poste du Bloc-notes",
         {{logiciel, L"Serveur", REG_SZ, texte(L"a.fr"), KEY_WOW64_32KEY}},
         utf16le(R"({"serveur":"poste.fr"})"),
         {},
         1,
         {"Clé SOFTWARE\\Tessarin\\Planivo : ne s'ouvre pas",
          "ignoré : le fichier est en UTF-16 (« Unicode » du Bloc-notes), pas en UTF-8",
          "serveur : aucun"}},
        {"valeur de 4 octets sur 3",
         {{politique, L"MisesAJour", REG_DWORD, {0, 0, 0}}},
         R"({"serveur":"poste.fr","misesAJour":true})",
         {},
         0,
         {"MisesAJour : REG_DWORD, 3 octets, octets 00 00 00 ; ignorée : REG_DWORD de 3 octets "
          "refusé : 4 octets exactement sont attendus",
          "mises à jour automatiques : oui"}},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        // SetUp runs once per test, not once per case, so the loop must restore the empty state
        // itself. Otherwise a value from one case would decide the result of the next.
        vider_registre();
        fs::remove(fichier_poste());
        fs::remove(personnel_);
        for (const auto& v : c.valeurs) {
            ecrire(v);
        }
        if (c.poste) {
            ecrire_fichier(fichier_poste(), *c.poste);
        }
        if (c.personnel) {
            ecrire_fichier(personnel_, *c.personnel);
        }
        const auto s = diagnostic();
        EXPECT_EQ(s.code, c.code) << s.texte << s.erreurs;
        // Refused values and unreadable files are part of the report on standard output; they must
        // leave the error output empty.
        EXPECT_EQ(s.erreurs, "");
        for (const auto& attendu : c.attendus) {
            EXPECT_THAT(s.texte, HasSubstr(attendu));
        }
        // Dans un tube, les fins de ligne restent celles du programme.
        EXPECT_EQ(s.texte.find('\r'), std::string::npos);
    }
}

TEST_F(PosteWindows, FichierRegImporteEtSortieJson) {
    // Un fichier .reg exporté par l'Éditeur du Registre : UTF-16 avec sa marque d'ordre.
    const fs::path reg = machine_ / "planivo.reg";
    // "MisesAJour" is given as a quoted string, so it is imported as REG_SZ and must be refused,
    // whereas VerrouillerServeur uses the dword form and is kept.
    const std::string contenu = "Windows Registry Editor Version 5.00\r\n\r\n"
                                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessarin\\Planivo]\r\n"
                                "\"Serveur\"=\"https://planivo.exemple.fr:8443/bureau\"\r\n"
                                "\"VerrouillerServeur\"=dword:00000001\r\n"
                                "\"MisesAJour\"=\"0\"\r\n";
    ecrire_fichier(reg, utf16le(contenu));
    const auto import = lancer(L"reg.exe import \"" + reg.wstring() + L"\"");
    // Fatal, because every later check presumes the imported values.
    ASSERT_EQ(import.code, 0u) << import.texte << import.erreurs;
    // The trailing comma makes this invalid JSON. The run must still succeed, since the registry
    // already supplies the settings.
    ecrire_fichier(fichier_poste(), R"({"serveur":"poste.fr",})");

    const auto s = diagnostic(L"--json");
    EXPECT_EQ(s.code, 0u) << s.erreurs;
    // With exceptions turned off, malformed output yields a discarded value, which fails the
    // is_object check and prints the text instead of aborting the test with an exception.
    const auto json = nlohmann::json::parse(s.texte, nullptr, false);
    ASSERT_TRUE(json.is_object()) << s.texte;
    EXPECT_EQ(json["registre"]["present"], true);
    EXPECT_EQ(json["registre"]["retenu"], true);
    const auto& cles = json["registre"]["cles"];
    ASSERT_EQ(cles.size(), 2u);
    EXPECT_EQ(cles[0]["chemin"], "SOFTWARE\\Policies\\Tessarin\\Planivo");
    // SetUp removed the policy key and the import does not create it. It is still listed, marked
    // as not opened, so the positions in the array stay fixed.
    EXPECT_EQ(cles[0]["ouverte"], false);
    EXPECT_EQ(cles[1]["ouverte"], true);
    const auto valeur = [&](const char* nom) {
        for (const auto& v : cles[1]["valeurs"]) {
            if (v["nom"] == nom) {
                return v;
            }
        }
        // For an unknown name, a null value makes the comparisons on its fields fail cleanly. The
        // one exception is the get<std::string>() call on "raison", which throws on null.
        return nlohmann::json();
    };
    EXPECT_EQ(valeur("Serveur")["type"], "REG_SZ");
    EXPECT_EQ(valeur("Serveur")["texte"], "https://planivo.exemple.fr:8443/bureau");
    EXPECT_EQ(valeur("VerrouillerServeur")["booleen"], true);
    EXPECT_EQ(valeur("MisesAJour")["retenue"], false);
    EXPECT_THAT(valeur("MisesAJour")["raison"].get<std::string>(), HasSubstr("type REG_SZ refusé"));
    // Le registre retenu, le fichier du poste n'est pas lu, même mal formé.
    EXPECT_EQ(json["fichier_poste"]["lu"], false);
    // Only the origin of the address is kept: port 8443 stays, the path /bureau goes.
    EXPECT_EQ(json["reglages"]["serveur"], "https://planivo.exemple.fr:8443/");
    EXPECT_EQ(json["reglages"]["origine"], "registre");
    EXPECT_EQ(json["reglages"]["verrouille"], true);
    // The refused "0" does not turn updates off; the setting stays true.
    EXPECT_EQ(json["reglages"]["mises_a_jour"], true);
}

// Le programme en console porte le manifeste de planivo.exe : page de codes UTF-8 (les
// textes du runtime C et des chaînes étroites ne sont pas dans la page ANSI), asInvoker.
TEST(ReglagesExe, ManifesteUtf8) {
    const std::wstring chemin = large(OMBRELIS_REGLAGES);
    // Mapped as data, the executable's resources can be read without running any of its code.
    HMODULE module = LoadLibraryExW(chemin.c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr);
    HRSRC manifeste = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(manifeste, nullptr) << "manifeste";
    // A resource is not guaranteed to end with a NUL, so its length comes from SizeofResource. The
    // text is copied, as the pointer is tied to the loaded module.
    const std::string texte(static_cast<const char*>(LockResource(LoadResource(module, manifeste))),
                            SizeofResource(module, manifeste));
    for (const char* attendu : {"<activeCodePage", ">UTF-8<", "asInvoker"}) {
        EXPECT_NE(texte.find(attendu), std::string::npos) << attendu;
    }
    FreeLibrary(module);
}

// Covers the three exit codes: 2 for an unknown option, with the usage on the error output and
// nothing on standard output; 0 for the help; 1 when no server is configured anywhere.
TEST_F(PosteWindows, LigneDeCommande) {
    const auto mauvaise = diagnostic(L"--inconnu");
    EXPECT_EQ(mauvaise.code, 2u);
    EXPECT_EQ(mauvaise.texte, "");
    EXPECT_THAT(mauvaise.erreurs, HasSubstr("Usage : ombrelis-reglages [--json]"));
    const auto aide = diagnostic(L"--aide");
    EXPECT_EQ(aide.code, 0u);
    EXPECT_THAT(aide.texte, HasSubstr("Code de sortie : 0 si un serveur est configuré"));
    const auto rien = diagnostic();
    EXPECT_EQ(rien.code, 1u);
    // The full path in the report shows that the child really took the ProgramData set in SetUp.
    EXPECT_THAT(rien.texte, HasSubstr("Fichier du poste : " + fichier_poste().string()));
    EXPECT_THAT(rien.texte, HasSubstr("ignoré : le fichier n'existe pas"));
}

} // namespace
