#include "configuration/configuration.hpp"
#include "mise_a_jour/minisign.hpp"
#include "mise_a_jour/signature.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

// La clé livrée est lisible par la vérification : une signature d'une autre clé est
// refusée pour cette raison-là, pas pour un encodage illisible.
TEST(ConfigurationMiseAJour, LaCleLivreeEstUneCleMinisign) {
    const auto& reglages = configuration::mise_a_jour();
    EXPECT_EQ(reglages.cle_publique.size(), 152u);
    EXPECT_TRUE(reglages.version_signee_requise);
    EXPECT_EQ(reglages.mode_installation, "passive");
    const auto r = mise_a_jour::verifier_signature(
        "MZ", essais::signataire().signer("MZ", "version:1.0.6"), reglages.cle_publique);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "The signature was created with a different key than the one provided");
}

// La version que le programme dit est celle des installeurs et du paquet (CMake), et
// celle que les métadonnées écrites à la main annoncent en premier (la plus récente).
TEST(ConfigurationMiseAJour, UneSeuleVersion) {
    const std::string version(configuration::version);
    EXPECT_EQ(version, OMBRELIS_VERSION_PROJET);
    const struct {
        const char *fichier, *avant, *apres; // la version suit la première occurrence de `avant`
    } annonces[] = {
        {"outils/paquet/changelog", "ombrelis (", ")"},
        {"outils/paquet/fr.velmor.ombrelis.metainfo.xml", "<release version=\"", "\""},
        {"outils/paquet/planivo.1", "\"Ombrelis ", "\""},
        {"outils/paquet/ombrelis-reglages.1", "\"Ombrelis ", "\""},
    };
    for (const auto& a : annonces) {
        SCOPED_TRACE(a.fichier);
        std::ifstream f(std::string(OMBRELIS_RACINE) + "/" + a.fichier, std::ios::binary);
        ASSERT_TRUE(f) << "fichier introuvable";
        std::stringstream contenu;
        contenu << f.rdbuf();
        const std::string texte = contenu.str();
        const auto debut = texte.find(a.avant);
        ASSERT_NE(debut, std::string::npos);
        const auto depuis = debut + std::string_view(a.avant).size();
        EXPECT_EQ(texte.substr(depuis, texte.find(a.apres, depuis) - depuis), version);
    }
}

} // namespace
