// Essais de la couche système Windows contre le vrai Win32 (sous Wine). Les valeurs du
// registre sont écrites par l'essai lui-même (RegSetValueExW), dans le préfixe privé de
// la course.

// clang-format off
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// clang-format on

#include "systeme/fichiers.hpp"
#include "systeme/ligne_commande.hpp"
#include "systeme/systeme.hpp"
#include "systeme/windows/erreurs.hpp"
#include "systeme/windows/utf16.hpp"

#include <chrono>
#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace systeme;

namespace {

// These paths carry no hive name because ouvrir_machine is asked for machine keys; the fixtures
// write the same two paths as wide literals, so a change here must be repeated there.
constexpr const char* politique = "SOFTWARE\\Policies\\Tessarin\\Planivo";
constexpr const char* editeur = "SOFTWARE\\Tessarin\\Planivo";

// Octets quelconques dans une valeur typée, sous HKLM (vue donnée) ou HKCU.
void ecrire(HKEY racine, const wchar_t* chemin, const wchar_t* nom, DWORD type, const void* donnees,
            std::size_t taille, REGSAM vue = KEY_WOW64_64KEY) {
    // A fatal assertion returns from this function alone: a failed creation skips the write with
    // the null key, but the caller carries on.
    HKEY cle = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(racine, chemin, 0, nullptr, 0, KEY_SET_VALUE | vue, nullptr, &cle, nullptr),
        ERROR_SUCCESS);
    // A non-fatal check, so that the key is closed even when the write is refused.
    EXPECT_EQ(RegSetValueExW(cle, nom, 0, type, static_cast<const BYTE*>(donnees),
                             static_cast<DWORD>(taille)),
              ERROR_SUCCESS);
    RegCloseKey(cle);
}

// Stores the bytes exactly as given, without adding a NUL, which is what makes malformed values
// possible: {1, 0, 0} becomes a REG_DWORD of three bytes.
void ecrire_octets(const wchar_t* nom, DWORD type, std::initializer_list<unsigned char> octets) {
    const std::vector<unsigned char> donnees(octets);
    ecrire(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tessarin\\Planivo", nom, type, donnees.data(),
           donnees.size());
}

// Texte avec son NUL final (ou ses NUL, pour un REG_MULTI_SZ), comme reg.exe l'écrit.
void ecrire_texte(const wchar_t* chemin, const wchar_t* nom, DWORD type, std::wstring texte,
                  HKEY racine = HKEY_LOCAL_MACHINE, REGSAM vue = KEY_WOW64_64KEY) {
    texte.push_back(L'\0');
    // A multi-string list ends with an empty string, hence a second NUL. The seven characters of
    // "a\0b c\0d" become nine, or 18 bytes in the registry.
    if (type == REG_MULTI_SZ) {
        texte.push_back(L'\0');
    }
    // The registry counts bytes, not characters: the 30 characters of the Serveur address plus its
    // NUL make 31 * 2 = 62, the size the test expects.
    ecrire(racine, chemin, nom, type, texte.data(), texte.size() * sizeof(wchar_t), vue);
}

// Lays an integer out byte by byte, independently of the type's natural size; taille must not
// exceed the 8 bytes of the buffer.
void ecrire_nombre(const wchar_t* chemin, const wchar_t* nom, DWORD type, std::uint64_t valeur,
                   std::size_t taille) {
    unsigned char octets[8] = {};
    for (std::size_t i = 0; i < taille; ++i) {
        // rang is the byte of the number that goes to position i. For the value 1 on 4 bytes,
        // REG_DWORD gives 01 00 00 00; in big-endian order, position 0 takes byte 3 and position 3
        // takes byte 0, giving 00 00 00 01.
        const std::size_t rang = type == REG_DWORD_BIG_ENDIAN ? taille - 1 - i : i;
        octets[i] = static_cast<unsigned char>(valeur >> (8 * rang));
    }
    ecrire(HKEY_LOCAL_MACHINE, chemin, nom, type, octets, taille);
}

// Les valeurs que l'administrateur écrirait (mêmes types et mêmes octets que reg.exe).
class RegistreEcrit : public ::testing::Environment {
public:
    void SetUp() override {
        const wchar_t* p = L"SOFTWARE\\Policies\\Tessarin\\Planivo";
        const wchar_t* e = L"SOFTWARE\\Tessarin\\Planivo";
        ecrire_texte(p, L"Serveur", REG_SZ, L"https://Exemple.fr:8443/chemin");
        // The last character lies beyond U+FFFF and takes two UTF-16 units: 12 units plus the NUL
        // make the 26 bytes expected later, and decoding must join the pair into one four-byte
        // UTF-8 sequence.
        ecrire_texte(p, L"Accents", REG_SZ, L"Donn\u00e9es \u00e9\u20ac\U0001F600");
        ecrire_texte(p, L"Vide", REG_SZ, L"");
        ecrire_texte(p, L"Blanc", REG_SZ, L"   ");
        ecrire_texte(p, L"Extensible", REG_EXPAND_SZ, L"%ProgramData%\\Tessarin");
        // The explicit length of 7 keeps the inner NULs; built from the bare literal, the string
        // would stop after "a".
        ecrire_texte(p, L"Multiple", REG_MULTI_SZ, std::wstring(L"a\0b c\0d", 7));
        ecrire_texte(p, L"Long", REG_SZ, std::wstring(5000, L'x'));
        ecrire_nombre(p, L"VerrouillerServeur", REG_DWORD, 1, 4);
        ecrire_nombre(p, L"Zero", REG_DWORD, 0, 4);
        // Stored as 00 00 00 01: a reader that looked at the first byte alone would take this
        // non-zero number for false.
        ecrire_nombre(p, L"OctetHaut", REG_DWORD, 0x01000000, 4);
        ecrire_nombre(p, L"GrosBoutiste", REG_DWORD_BIG_ENDIAN, 1, 4);
        ecrire_nombre(p, L"GrosBoutisteZero", REG_DWORD_BIG_ENDIAN, 0, 4);
        ecrire_nombre(p, L"Binaire2", REG_BINARY, 0x0001, 2);
        ecrire_nombre(p, L"Binaire4", REG_BINARY, 0x00000001, 4);
        ecrire_nombre(p, L"Quadruple", REG_QWORD, 1, 8);
        // The names already used under the policy key come back here with their types exchanged, a
        // number for Serveur and a text for VerrouillerServeur, which shows that decoding follows
        // the stored type and not the name.
        ecrire_nombre(e, L"Serveur", REG_DWORD, 5, 4);
        ecrire_texte(e, L"VerrouillerServeur", REG_SZ, L"1");
        // Written through the 32-bit view, so that a reader of the 64-bit view must not find the
        // key.
        ecrire_texte(L"SOFTWARE\\Tessarin\\Vue32", L"Serveur", REG_SZ, L"https://a.fr",
                     HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY);
        ecrire_texte(L"SOFTWARE\\Tessarin\\Utilisateur", L"Serveur", REG_SZ, L"https://a.fr",
                     HKEY_CURRENT_USER, 0);
        SetEnvironmentVariableW(L"OMBRELIS_ESSAI", L"\u00e9 \u20ac");
    }
};
// Registered during static initialization, hence before the tests run; googletest takes ownership
// of the object and calls SetUp ahead of the first test, so the tests can count on these values.
const auto* const registre_ecrit = ::testing::AddGlobalTestEnvironment(new RegistreEcrit);

TEST(RegistreWindows, ValeursEcritesParRegSontLuesEtDecodees) {
    // The registry does not check the size against the type. The reader must return the three
    // bytes as they are, and lire_booleen must decline them.
    ecrire_octets(L"DwordCourt", REG_DWORD, {1, 0, 0});
    // The unit D800 opens a surrogate pair, but 'b' follows it. The lone half must become U+FFFD
    // (EF BF BD in UTF-8) without swallowing the 'b'.
    ecrire_octets(L"SurrogatIsole", REG_SZ, {'a', 0, 0x00, 0xD8, 'b', 0, 0, 0});
    // Three bytes and no NUL: 'a' is a whole unit and the last byte is half of one, which decodes
    // to U+FFFD.
    ecrire_octets(L"OctetImpair", REG_SZ, {'a', 0, 'b'});
    const auto registre = systeme_courant().registre;
    const auto p = registre->ouvrir_machine(politique);
    const auto e = registre->ouvrir_machine(editeur);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(e, nullptr);

    using T = TypeValeur;
    // taille counts the raw bytes, final NULs included, while texte and booleen hold what
    // lire_texte and lire_booleen must make of them; nullopt means that the decoder declines the
    // value. Empty or blank text is declined, and so are binary and 64-bit values. The key
    // pointers are borrowed from p and e, which must outlive the table. Some literals are cut in
    // two because a hexadecimal escape would absorb a following 'e' or 'b' as one more digit.
    const struct {
        const CleRegistre* cle;
        const char* nom;
        TypeValeur type;
        std::size_t taille;
        std::optional<std::string> texte;
        std::optional<bool> booleen;
    } cas[] = {
        {p.get(), "Serveur", T::texte, 62, "https://Exemple.fr:8443/chemin", std::nullopt},
        {p.get(), "Accents", T::texte, 26,
         "Donn\xC3\xA9"
         "es \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         std::nullopt},
        {p.get(), "Vide", T::texte, 2, std::nullopt, std::nullopt},
        {p.get(), "Blanc", T::texte, 8, std::nullopt, std::nullopt},
        {p.get(), "Extensible", T::texte_extensible, 46, "%ProgramData%\\Tessarin", std::nullopt},
        {p.get(), "Multiple", T::textes_multiples, 18, "a\nb c\nd", std::nullopt},
        {p.get(), "Long", T::texte, 10002, std::string(5000, 'x'), std::nullopt},
        {p.get(), "VerrouillerServeur", T::dword, 4, std::nullopt, true},
        {p.get(), "Zero", T::dword, 4, std::nullopt, false},
        {p.get(), "OctetHaut", T::dword, 4, std::nullopt, true},
        {p.get(), "GrosBoutiste", T::dword_gros_boutiste, 4, std::nullopt, true},
        {p.get(), "GrosBoutisteZero", T::dword_gros_boutiste, 4, std::nullopt, false},
        {p.get(), "Binaire2", T::binaire, 2, std::nullopt, std::nullopt},
        {p.get(), "Binaire4", T::binaire, 4, std::nullopt, std::nullopt},
        {p.get(), "Quadruple", T::qword, 8, std::nullopt, std::nullopt},
        {e.get(), "Serveur", T::dword, 4, std::nullopt, true},
        {e.get(), "VerrouillerServeur", T::texte, 4, "1", std::nullopt},
        {e.get(), "DwordCourt", T::dword, 3, std::nullopt, std::nullopt},
        {e.get(), "SurrogatIsole", T::texte, 8,
         "a\xEF\xBF\xBD"
         "b",
         std::nullopt},
        {e.get(), "OctetImpair", T::texte, 3, "a\xEF\xBF\xBD", std::nullopt},
    };
    // Both decoders are applied to each value, so a number that also decoded as text, or a text
    // such as "1" that also decoded as a boolean, would fail here.
    for (const auto& c : cas) {
        const auto v = c.cle->lire(c.nom);
        // Fatal, since the lines below dereference v.
        ASSERT_TRUE(v.has_value()) << c.nom;
        EXPECT_EQ(v->type, c.type) << c.nom;
        EXPECT_EQ(v->octets.size(), c.taille) << c.nom;
        EXPECT_EQ(lire_texte(*v), c.texte) << c.nom;
        EXPECT_EQ(lire_booleen(*v), c.booleen) << c.nom;
    }
    EXPECT_EQ(p->lire("Absente"), std::nullopt);
}

TEST(RegistreWindows, SeulesLesClesExistantesDeLaVue64BitsSOuvrent) {
    const auto registre = systeme_courant().registre;
    // A key that does not exist gives a null pointer, the same answer as for the two keys below,
    // which exist outside the 64-bit machine view.
    EXPECT_EQ(registre->ouvrir_machine("SOFTWARE\\Tessarin\\Absente"), nullptr);
    // Écrite dans la seule vue 32 bits (WOW6432Node) : invisible depuis la vue 64 bits.
    EXPECT_EQ(registre->ouvrir_machine("SOFTWARE\\Tessarin\\Vue32"), nullptr);
    // Aucune clé utilisateur n'est lue, même sous ce chemin.
    EXPECT_EQ(registre->ouvrir_machine("SOFTWARE\\Tessarin\\Utilisateur"), nullptr);
}

// Pose (ou retire, avec nullptr) une variable du processus, et la rétablit ensuite.
class VariableTemporaire {
public:
    VariableTemporaire(const wchar_t* nom, const wchar_t* valeur) : nom_(nom) {
        // With no buffer, the call returns the size needed including the NUL, and 0 when the
        // variable is absent. An empty variable therefore gives 1 and is remembered as an empty
        // string, distinct from an absent one.
        const DWORD n = GetEnvironmentVariableW(nom, nullptr, 0);
        if (n > 0) {
            ancienne_.emplace(n, L'\0');
            // The second call returns the length without the NUL, so resizing drops it: for "abc",
            // n is 4 and the string ends with 3 characters.
            ancienne_->resize(GetEnvironmentVariableW(nom, ancienne_->data(), n));
        }
        SetEnvironmentVariableW(nom, valeur);
    }
    ~VariableTemporaire() {
        // A null value removes the variable, which restores the state of one that did not exist
        // before.
        SetEnvironmentVariableW(nom_, ancienne_ ? ancienne_->c_str() : nullptr);
    }
    // A copy would restore the old value a second time, possibly over a newer one.
    VariableTemporaire(const VariableTemporaire&) = delete;
    VariableTemporaire& operator=(const VariableTemporaire&) = delete;

private:
    // The pointer is kept, not the text: the name must outlive the object, as the literals used
    // here do.
    const wchar_t* nom_;
    std::optional<std::wstring> ancienne_;
};

TEST(EnvironnementWindows, Variables) {
    const auto env = systeme_courant().environnement;
    EXPECT_EQ(env->variable("OMBRELIS_ABSENTE"), std::nullopt);
    // Posée par essai_wine.sh côté Unix : elle traverse Wine jusqu'au processus.
    EXPECT_EQ(env->variable("OMBRELIS_ESSAI"), "\xC3\xA9 \xE2\x82\xAC");

    // A variable set to nothing must read as an empty string, not as the nullopt of an absent one.
    const VariableTemporaire vide(L"OMBRELIS_VIDE", L"");
    EXPECT_EQ(env->variable("OMBRELIS_VIDE"), "");
    // Bien au-delà de MAX_PATH, sous la limite de 32 767 caractères d'une variable.
    const std::wstring longue(32000, L'v');
    const VariableTemporaire grande(L"OMBRELIS_LONGUE", longue.c_str());
    const auto lue = env->variable("OMBRELIS_LONGUE");
    // Compared inside EXPECT_TRUE so that a failure prints the length obtained rather than 32,000
    // characters.
    EXPECT_TRUE(lue == std::string(32000, 'v')) << (lue ? lue->size() : 0);
}

TEST(DossiersWindows, DonneesMachineSuiventLaVariableProgramData) {
    // The same object serves for the whole test while the variable changes, so donnees_machine
    // must read the variable at the time of the call and not keep a first answer.
    const auto dossiers = systeme_courant().dossiers;
    const auto machine = dossiers->donnees_machine();
    ASSERT_TRUE(machine.has_value());
    EXPECT_EQ(*machine, systeme_courant().environnement->variable("ProgramData"));
    EXPECT_TRUE(std::filesystem::is_directory(*machine)) << machine->string();
    {
        // The inner block puts the real value back before the next cases begin.
        const VariableTemporaire autre(L"ProgramData", L"D:\\Ailleurs\\\u00C9t\u00E9");
        EXPECT_EQ(dossiers->donnees_machine(),
                  std::filesystem::path(L"D:\\Ailleurs\\\u00C9t\u00E9"));
    }
    // Vide ou relative, la variable ne désigne pas un dossier de la machine.
    for (const wchar_t* valeur : {L"", L"Tessarin", L"C:relatif"}) {
        // "C:relatif" names a drive but has no root: Windows resolves it against the current
        // directory of that drive, so it counts as relative.
        const VariableTemporaire relative(L"ProgramData", valeur);
        EXPECT_EQ(dossiers->donnees_machine(), std::nullopt);
    }
    const VariableTemporaire absente(L"ProgramData", nullptr);
    EXPECT_EQ(dossiers->donnees_machine(), std::nullopt);
}

TEST(DossiersWindows, DossiersConnusExistent) {
    const auto dossiers = systeme_courant().dossiers;
    const auto itinerant = dossiers->donnees_itinerantes();
    ASSERT_TRUE(itinerant.has_value());
    EXPECT_TRUE(itinerant->is_absolute());
    EXPECT_TRUE(std::filesystem::is_directory(*itinerant)) << itinerant->string();
    EXPECT_EQ(itinerant->filename(), "Roaming");

    for (const auto& d : {dossiers->telechargements(), dossiers->temporaire()}) {
        ASSERT_TRUE(d.has_value());
        EXPECT_TRUE(d->is_absolute());
        EXPECT_TRUE(std::filesystem::is_directory(*d)) << d->string();
    }
}

// Reference text for the comparisons, taken straight from the system in its default language. The
// line ending and spaces that close system messages are trimmed; an unknown code leaves n at 0 and
// gives an empty string.
std::wstring texte_systeme(DWORD code) {
    wchar_t tampon[512];
    // Without FORMAT_MESSAGE_IGNORE_INSERTS, a message containing a marker such as %1 would call
    // for arguments that are not supplied here.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, tampon, 512, nullptr);
    while (n > 0 && (tampon[n - 1] == L'\r' || tampon[n - 1] == L'\n' || tampon[n - 1] == L' ')) {
        --n;
    }
    return std::wstring(tampon, n);
}

// Used to find ecrire_arguments.exe, which must sit in the same folder as the test program.
std::filesystem::path ce_programme() {
    wchar_t module[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, module, MAX_PATH);
    return std::filesystem::path(std::wstring(module, n));
}

// The folder is named after the process, so two objects alive at once in the same process would
// share it and the first destroyed would empty it for the other. Keep one per test.
class DossierTemporaire {
public:
    DossierTemporaire() {
        chemin_ = std::filesystem::temp_directory_path() /
                  ("ombrelis-" + std::to_string(GetCurrentProcessId()));
        std::filesystem::create_directories(chemin_);
    }
    ~DossierTemporaire() {
        // The error_code form keeps a failed deletion from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(chemin_, ec);
    }
    const std::filesystem::path& chemin() const { return chemin_; }

private:
    std::filesystem::path chemin_;
};

TEST(FichiersWindows, LectureBorneeDesSeulsFichiersOrdinaires) {
    DossierTemporaire d;
    const auto fichier = d.chemin() / L"r\u00E9glages.json";
    // The temporary stream closes at the end of the statement, so the bytes are on file before the
    // read. The inner NUL shows that the content is not treated as a C string.
    std::ofstream(fichier, std::ios::binary) << std::string("a\0b", 3);
    std::filesystem::create_directory(d.chemin() / "dossier");
    // The limit is inclusive: three bytes pass with a limit of 3 and are refused with 2, rather
    // than cut short.
    const auto lu = lire_fichier(fichier, 3);
    ASSERT_TRUE(lu) << lu.error().message();
    EXPECT_EQ(*lu, std::string("a\0b", 3));
    EXPECT_EQ(lire_fichier(fichier, 2).error(), std::make_error_code(std::errc::file_too_large));
    EXPECT_EQ(lire_fichier(d.chemin() / "dossier", 10).error(),
              std::make_error_code(std::errc::is_a_directory));
    // NUL opens like a file but is a device, which the reader must refuse.
    EXPECT_EQ(lire_fichier(L"NUL", 10).error(), std::make_error_code(std::errc::invalid_argument));
    // Equality of error codes includes the category: here the raw Win32 code is expected, whereas
    // the refusals above use the generic category.
    EXPECT_EQ(lire_fichier(d.chemin() / "absent", 10).error(),
              std::error_code(ERROR_FILE_NOT_FOUND, std::system_category()));

    // Un fichier ouvert en écriture ailleurs se lit quand même.
    const HANDLE ouvert = CreateFileW(fichier.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(ouvert, INVALID_HANDLE_VALUE);
    // The open handle has write access, so this read succeeds only if the reader's own sharing
    // mode tolerates a writer.
    EXPECT_TRUE(lire_fichier(fichier, 3));
    CloseHandle(ouvert);

    // Une cible en lecture seule n'est pas remplacée.
    ASSERT_TRUE(SetFileAttributesW(fichier.c_str(), FILE_ATTRIBUTE_READONLY));
    const auto refus = remplacer_fichier(fichier, "nouveau");
    ASSERT_FALSE(refus);
    EXPECT_EQ(refus.error(), std::error_code(ERROR_ACCESS_DENIED, std::system_category()));
    // The refused replacement must leave the old content whole; value_or turns a failed read into
    // a mismatch instead of an invalid access.
    EXPECT_EQ(lire_fichier(fichier, 10).value_or(""), std::string("a\0b", 3));
    // Windows refuses to delete a read-only file, so the attribute is cleared before the folder is
    // removed.
    SetFileAttributesW(fichier.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Les textes d'erreur sont ceux du système, en UTF-8 : FormatMessageW converti depuis
// l'UTF-16, jamais la page de codes ANSI (« Acc\xE8s refus\xE9 ») ni l'anglais du runtime C.
TEST(FichiersWindows, TextesDErreurDuSysteme) {
    using systeme::windows::etroit;
    // Le texte français montre la conversion (Wine a les textes du système en français).
    EXPECT_EQ(systeme::windows::texte_systeme(ERROR_ACCESS_DENIED,
                                              MAKELANGID(LANG_FRENCH, SUBLANG_FRENCH)),
              "Acc\xC3\xA8s refus\xC3\xA9.");
    // Here the language is whatever the system uses, so the expected text is asked of the system
    // too instead of being written out.
    EXPECT_EQ(texte_erreur(std::error_code(ERROR_ACCESS_DENIED, std::system_category())),
              etroit(texte_systeme(ERROR_ACCESS_DENIED)));
    // Un code errno du runtime C prend le texte de son équivalent Win32.
    EXPECT_EQ(texte_erreur(std::make_error_code(std::errc::no_such_file_or_directory)),
              etroit(texte_systeme(ERROR_FILE_NOT_FOUND)));

    // Un lecteur absent : le système dit que le chemin est introuvable, là où
    // std::filesystem::create_directories dit « File name too long ».
    const DWORD lecteurs = GetLogicalDrives();
    wchar_t lettre = L'M';
    // Bit 0 of the mask stands for A, so M is tested with 1 << 12; the search moves on while the
    // letter is in use.
    while (lettre < L'Y' && (lecteurs & (1u << (lettre - L'A'))) != 0) {
        ++lettre;
    }
    const std::wstring absent = std::wstring(1, lettre) + L":\\ombrelis\\donnees";
    const auto sur_absent = creer_dossiers(absent);
    ASSERT_FALSE(sur_absent);
    // The category must be checked first: the value is passed to FormatMessageW below, which makes
    // sense only for a Win32 code.
    EXPECT_EQ(sur_absent.error().category(), std::system_category());
    const std::string texte = texte_erreur(sur_absent.error());
    EXPECT_EQ(texte, etroit(texte_systeme(static_cast<DWORD>(sur_absent.error().value()))));
    EXPECT_EQ(texte.find("too long"), std::string::npos) << texte;

    // Les dossiers qui manquent sont créés ; ceux qui existent ne sont pas une erreur ; un
    // fichier sur le chemin, si.
    DossierTemporaire d;
    const auto profond = d.chemin() / L"d\u00E9j\u00E0" / "b" / "c";
    EXPECT_TRUE(creer_dossiers(profond));
    EXPECT_TRUE(std::filesystem::is_directory(profond));
    EXPECT_TRUE(creer_dossiers(profond));
    std::ofstream(d.chemin() / "fichier") << "x";
    EXPECT_FALSE(creer_dossiers(d.chemin() / "fichier" / "sous"));
}

TEST(LanceurWindows, ProgrammeIntrouvableDonneLeTexteDuSysteme) {
    DossierTemporaire d;
    auto r = systeme_courant().lanceur->ouvrir(d.chemin() / "absent.exe", "/i x");
    ASSERT_FALSE(r.has_value());
    EXPECT_FALSE(r.error().empty());
    // The error is UTF-8 held in a plain string. Going through u8string makes the path convert it
    // as UTF-8; a path built from plain char would use the ANSI code page.
    EXPECT_EQ(std::filesystem::path(std::u8string(r.error().begin(), r.error().end())).wstring(),
              texte_systeme(ERROR_FILE_NOT_FOUND));
}

// The launcher returns without the program's result, so the output file is polled every 20 ms for
// up to 30 seconds. Each line is one argument: "a\n\nb\n" gives "a", an empty argument and "b". An
// empty file gives an empty list, distinct from the nullopt of a timeout.
std::optional<std::vector<std::string>> attendre_arguments(const std::filesystem::path& fichier) {
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < limite) {
        std::ifstream f(fichier, std::ios::binary);
        if (f) {
            std::vector<std::string> lignes;
            for (std::string l; std::getline(f, l);) {
                lignes.push_back(l);
            }
            return lignes;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

// Le programme lancé reçoit ses paramètres découpés par le runtime C exactement comme
// decouper_parametres les découpe ; un chemin avec espaces et accents se lance.
TEST(LanceurWindows, LeProgrammeRecoitLesParametresCommeIlsSontDecoupes) {
    DossierTemporaire d;
    const auto dossier = d.chemin() / L"dossier \u00E0 espaces";
    std::filesystem::create_directories(dossier);
    const auto temoin = dossier / L"t\u00E9moin.exe";
    std::filesystem::copy_file(ce_programme().parent_path() / "ecrire_arguments.exe", temoin);
    auto sortie = temoin;
    // Appended without a separator, so the output is expected beside the program as
    // témoin.exe.txt.
    sortie += ".txt";

    // The cases cover the runtime's rules for backslashes, which matter only before a quote: a\"b
    // gives a"b, a\\"b c" gives a\b c, and a\\\"b gives a\"b. Quotes may open in mid-word, as in
    // "b c"d, which gives b cd, and "" is an empty argument.
    const char* cas[] = {
        "",
        R"(/i "C:\T\p.msi" /passive)",
        "  a\t\"b c\"d  ",
        R"(a\b\\c a\"b a\\"b c" a\\\"b)",
        R"("C:\Program Files\x\\" "")",
        "\xC3\xA9t\xC3\xA9 \"\xE2\x82\xAC x\"",
    };
    for (const char* parametres : cas) {
        // Otherwise the wait below would find the previous case's file and return its arguments at
        // once.
        std::filesystem::remove(sortie);
        ASSERT_TRUE(systeme_courant().lanceur->ouvrir(temoin, parametres).has_value())
            << parametres;
        // A timeout yields nullopt, which differs from any list, so a program that wrote nothing
        // fails even the case with no parameters.
        EXPECT_EQ(attendre_arguments(sortie), decouper_parametres(parametres)) << parametres;
    }
}

} // namespace
