/*
 * These tests compare what the configuration module serves with the files it is expected to match,
 * read back from disk. Paths come from macros set at build time; one helper reads a file whole,
 * another places a relative path under the project root, and a third decodes Base64. Expected
 * values are recomputed where possible, such as the script hash placed in the security policy. The
 * tests share no state and can run in any order.
 */
#include "configuration/configuration.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string lire(const std::string& chemin) {
    // Binary mode keeps the bytes exact for the comparisons. A file that cannot be opened records
    // a failure without stopping the test, and the result is then an empty string.
    std::ifstream flux(chemin, std::ios::binary);
    EXPECT_TRUE(flux) << chemin;
    std::ostringstream tampon;
    tampon << flux.rdbuf();
    return tampon.str();
}

std::string racine(const std::string& relatif) {
    return std::string(OMBRELIS_RACINE) + "/" + relatif;
}

std::vector<unsigned char> base64(std::string_view texte) {
    // Decoded data is never longer than its text, so this size is enough; the real length trims it
    // afterwards. No characters are ignored, so even a newline makes decoding fail and gives an
    // empty vector.
    std::vector<unsigned char> octets(texte.size());
    std::size_t taille = 0;
    if (sodium_base642bin(octets.data(), octets.size(), texte.data(), texte.size(), nullptr,
                          &taille, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return {};
    }
    octets.resize(taille);
    return octets;
}

TEST(Embarquement, ChaqueCleRendLeFichierEtSonType) {
    struct Cas {
        const char* cle;
        const char* fichier;
        const char* type;
    };
    const Cas cas[] = {
        {"/index.html", "interface/index.html", "text/html; charset=utf-8"},
        {"/style.css", "interface/style.css", "text/css; charset=utf-8"},
        {"/accueil.js", "interface/accueil.js", "text/javascript; charset=utf-8"},
        {"/logo.svg", "interface/logo.svg", "image/svg+xml"},
    };
    for (const auto& c : cas) {
        const auto ressource = configuration::ressource(c.cle);
        ASSERT_TRUE(ressource) << c.cle;
        EXPECT_EQ(ressource->contenu, lire(racine(c.fichier))) << c.cle;
        EXPECT_EQ(ressource->type, c.type) << c.cle;
    }
    // Lookup is exact: case, the leading slash and a trailing slash all count, and "/" does not
    // stand for the index page.
    for (const char* absente :
         {"", "/", "index.html", "/INDEX.HTML", "/index.html/", "/pont_page.js"}) {
        EXPECT_FALSE(configuration::ressource(absente)) << absente;
    }
}

TEST(Embarquement, PolitiqueEtEmpreinteDuPont) {
    // sodium_init returns 1 when the library is already initialised, so only a negative value is a
    // failure.
    ASSERT_GE(sodium_init(), 0);
    const std::string pont = lire(OMBRELIS_PONT_PAGE);
    unsigned char condensat[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(condensat, reinterpret_cast<const unsigned char*>(pont.data()), pont.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, condensat, sizeof condensat, sodium_base64_VARIANT_ORIGINAL);
    const std::string empreinte = "'sha256-" + std::string(b64) + "'";

    // 8 characters of prefix with its opening quote, 44 of Base64 for 32 bytes, and the closing
    // quote: 53.
    EXPECT_EQ(empreinte.size(), 53u);
    EXPECT_EQ(configuration::empreinte_script(), empreinte);
    EXPECT_EQ(configuration::politique_securite(),
              "default-src 'self'; script-src 'self' " + empreinte +
                  "; style-src 'self'; img-src 'self' data:; connect-src ombrelis-pont: "
                  "http://ombrelis-pont.invalid; frame-ancestors 'none'");
    // Le fichier lu par les tests de navigateur est la même ligne.
    EXPECT_EQ(lire(std::string(OMBRELIS_CONSTRUCTION) + "/src/configuration/politique.txt"),
              configuration::politique_securite());
}

TEST(Embarquement, IconeDesFenetresEstLeLogoEn32x32Rgba) {
    const auto icone = configuration::icone_fenetre();
    ASSERT_EQ(icone.size(), 4096u);
    EXPECT_EQ(icone, lire(racine("icons/32x32.rgba")));
    // Pixel central : la lettre blanche ne le couvre pas (creux du O), c'est le violet opaque.
    const auto pixel = [&](int x, int y) {
        // Rows follow one another, four bytes per pixel: (16, 16) starts at (16 * 32 + 16) * 4 =
        // 2112.
        return icone.substr(static_cast<std::size_t>((y * 32 + x) * 4), 4);
    };
    EXPECT_EQ(pixel(16, 16), std::string("\x5b\x3f\xbf\xff"));
    EXPECT_EQ(static_cast<unsigned char>(pixel(0, 0)[3]), 0u) << "coin arrondi transparent";
}

TEST(Configuration, ClePubliqueEtReglagesDeMiseAJour) {
    const auto& reglages = configuration::mise_a_jour();
    EXPECT_TRUE(reglages.version_signee_requise);
    EXPECT_EQ(reglages.mode_installation, "passive");
    ASSERT_EQ(reglages.cle_publique.size(), 152u);

    // The key is encoded twice: the outer layer gives a comment line and a second line, itself
    // Base64.
    const auto texte_octets = base64(reglages.cle_publique);
    const std::string texte(texte_octets.begin(), texte_octets.end());
    const auto saut = texte.find('\n');
    ASSERT_NE(saut, std::string::npos);
    EXPECT_TRUE(texte.starts_with("untrusted comment: ")) << texte;
    std::string ligne = texte.substr(saut + 1);
    // The final newline must go, since the strict decoder would reject it.
    if (ligne.ends_with('\n')) {
        ligne.pop_back();
    }
    EXPECT_EQ(ligne.find('\n'), std::string::npos);
    const auto cle = base64(ligne);
    ASSERT_EQ(cle.size(), 42u);
    EXPECT_EQ(cle[0], 'E');
    EXPECT_EQ(cle[1], 'd');
}

TEST(Configuration, TypeDePaquetSansMarqueEstUnknown) {
    const std::string_view marque = OMBRELIS_TYPE_PAQUET;
    EXPECT_EQ(configuration::type_paquet(), marque == "none" ? "unknown" : marque);
}

} // namespace
