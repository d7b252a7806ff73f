#include "serveur/adresse.hpp"

#include <gtest/gtest.h>

TEST(VerifierAdresse, AdresseVideRefusee) {
    const auto r = serveur::verifier_adresse("   ");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Indiquez l'adresse du serveur.");
}
