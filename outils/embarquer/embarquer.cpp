// Outil de construction : compresse les fichiers de la page d'accueil (Brotli),
// calcule l'empreinte du script du pont et la politique de sécurité des pages locales,
// et écrit le tout en source C++ compilée dans ombrelis_configuration.
//
// embarquer <source.cpp> <politique.txt> <pont_page.js> <icone.rgba> <fichier>…

#include "coquille/origine_locale.hpp"

#include <brotli/encode.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sodium.h>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Returns the whole file byte for byte, without newline translation. An empty file gives an empty
// string; only a file that cannot be opened gives nullopt, so callers must test the optional and
// not its content.
std::optional<std::string> lire(const fs::path& chemin) {
    std::ifstream flux(chemin, std::ios::binary);
    if (!flux) {
        return std::nullopt;
    }
    std::ostringstream tampon;
    tampon << flux.rdbuf();
    return tampon.str();
}

// Écrit seulement si le contenu change, pour ne pas relancer la compilation pour rien.
bool ecrire(const fs::path& chemin, const std::string& contenu) {
    // An absent file reads as nullopt, which never equals a string, so a first build falls through
    // to the write.
    if (lire(chemin) == contenu) {
        return true;
    }
    const fs::path temporaire = chemin.string() + ".tmp";
    {
        // The inner block closes the stream before the rename below, so the complete temporary
        // file replaces the old one in a single step. A failed flush returns before the target is
        // touched.
        std::ofstream flux(temporaire, std::ios::binary | std::ios::trunc);
        flux << contenu;
        if (!flux.flush()) {
            return false;
        }
    }
    std::error_code erreur;
    fs::rename(temporaire, chemin, erreur);
    return !erreur;
}

// The match is case-sensitive, so ".HTML" is refused. An unlisted extension gives nullopt, which
// main turns into a failed build.
std::optional<std::string_view> type_contenu(const fs::path& chemin) {
    const std::string extension = chemin.extension().string();
    if (extension == ".html")
        return "text/html; charset=utf-8";
    if (extension == ".css")
        return "text/css; charset=utf-8";
    if (extension == ".js")
        return "text/javascript; charset=utf-8";
    if (extension == ".svg")
        return "image/svg+xml";
    return std::nullopt;
}

std::optional<std::string> compresser(std::string_view donnees) {
    std::string sortie(BrotliEncoderMaxCompressedSize(donnees.size()), '\0');
    // Passed in as the buffer's capacity and overwritten with the real compressed length, to which
    // the string is then cut.
    std::size_t taille = sortie.size();
    if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                              donnees.size(), reinterpret_cast<const uint8_t*>(donnees.data()),
                              &taille, reinterpret_cast<uint8_t*>(sortie.data())) != BROTLI_TRUE) {
        return std::nullopt;
    }
    sortie.resize(taille);
    return sortie;
}

std::string empreinte_sha256(std::string_view donnees) {
    unsigned char condensat[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(condensat, reinterpret_cast<const unsigned char*>(donnees.data()),
                       donnees.size());
    char
        base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(base64, sizeof base64, condensat, sizeof condensat,
                      sodium_base64_VARIANT_ORIGINAL);
    // The single quotes belong to the policy syntax. The length is fixed: 8 characters for the
    // opening quote and "sha256-", 44 of padded Base64 for 32 bytes, 1 closing quote, 53 in all.
    return "'sha256-" + std::string(base64) + "'";
}

// Littéral C++ sûr pour n'importe quel octet.
std::string litteral(std::string_view octets) {
    std::string sortie = "\"";
    int colonne = 0;
    for (const unsigned char octet : octets) {
        char code[5];
        // Three octal digits for each byte, because an octal escape ends after three: byte 7
        // followed by '1' becomes \007\061, with no risk of the second being read into the first.
        std::snprintf(code, sizeof code, "\\%03o", octet);
        sortie += code;
        // Closes and reopens the literal after 40 bytes to keep lines short; the compiler joins
        // adjacent literals, so the value is unchanged.
        if (++colonne == 40) {
            sortie += "\"\n    \"";
            colonne = 0;
        }
    }
    return sortie + "\"";
}

int echec(std::string_view message) {
    std::cerr << "embarquer : " << message << '\n';
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    // Program name, four fixed arguments and at least one page make six.
    if (argc < 6) {
        return echec("usage : embarquer <source.cpp> <politique.txt> <pont_page.js> "
                     "<icone.rgba> <fichier>…");
    }
    // A return of 1 means already initialised, so only a negative value is a failure.
    if (sodium_init() < 0) {
        return echec("libsodium ne s'initialise pas");
    }
    const fs::path source = argv[1];
    const fs::path politique_fichier = argv[2];

    const auto pont = lire(argv[3]);
    if (!pont) {
        return echec(std::string("lecture impossible : ") + argv[3]);
    }
    const auto icone = lire(argv[4]);
    if (!icone || icone->size() != 32 * 32 * 4) {
        return echec(std::string("icône de 4096 octets attendue : ") + argv[4]);
    }

    const std::string empreinte = empreinte_sha256(*pont);
    // The hash covers the exact bytes of the bridge file, so a script differing by one byte would
    // be blocked. This text is later pasted unescaped into a C++ literal, so no part of it may
    // contain a double quote or backslash.
    const std::string politique = "default-src 'self'; script-src 'self' " + empreinte +
                                  "; style-src 'self'; img-src 'self' data:; connect-src " +
                                  std::string(coquille::source_pont_schema) + " " +
                                  std::string(coquille::source_pont_http) +
                                  "; frame-ancestors 'none'";

    std::string code = "// Produit par outils/embarquer : ne pas modifier.\n"
                       "#include \"configuration/embarque.hpp\"\n\n"
                       "namespace configuration::embarque {\n\n";
    // Kept apart from the arrays, since its rows name them and must come after their definitions
    // in the generated source.
    std::string table = "const Entree table[] = {\n";
    for (int i = 5; i < argc; ++i) {
        const fs::path chemin = argv[i];
        const auto type = type_contenu(chemin);
        if (!type) {
            return echec("extension inconnue : " + chemin.string());
        }
        const auto contenu = lire(chemin);
        if (!contenu) {
            return echec("lecture impossible : " + chemin.string());
        }
        const auto compresse = compresser(*contenu);
        if (!compresse) {
            return echec("compression impossible : " + chemin.string());
        }
        // Named by position, not by file name, which may not be a valid identifier: the page at i
        // = 7 becomes donnees_2.
        const std::string nom = "donnees_" + std::to_string(i - 5);
        code += "const char " + nom + "[] =\n    " + litteral(*compresse) + ";\n\n";
        // The key drops the directory: "web/index.html" becomes "/index.html". The compressed size
        // is written out because the bytes may contain NUL, where a view built from the bare array
        // would stop. The original size follows, for the decoder's buffer.
        table += "    {\"/" + chemin.filename().string() + "\", \"" + std::string(*type) + "\", {" +
                 nom + ", " + std::to_string(compresse->size()) + "}, " +
                 std::to_string(contenu->size()) + "},\n";
    }
    code += table + "};\n\n";
    code += "const char octets_icone[] =\n    " + litteral(*icone) + ";\n\n";
    code += "std::span<const Entree> entrees() { return table; }\n";
    code += "std::string_view politique() { return \"" + politique + "\"; }\n";
    code += "std::string_view empreinte_script() { return \"" + empreinte + "\"; }\n";
    code += "std::string_view icone() { return {octets_icone, " + std::to_string(icone->size()) +
            "}; }\n\n";
    code += "} // namespace configuration::embarque\n";

    // The source goes first; if that fails, the policy file is left alone.
    if (!ecrire(source, code) || !ecrire(politique_fichier, politique)) {
        return echec("écriture impossible dans " + source.parent_path().string());
    }
    return 0;
}
