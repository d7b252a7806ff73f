#include "configuration/configuration.hpp"
#include "mise_a_jour/minisign.hpp"
#include "mise_a_jour/signature.hpp"

#include <gtest/gtest.h>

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

} // namespace
