/*
 * Checks package signatures in the minisign format, then the version written in their signed
 * comment. The test signer produces real signatures, and small helpers decode the Base64 file,
 * replace one line or the algorithm mark, and encode it again, so that each case differs from a
 * good signature in one known place. verifier_signature returns the trusted comment on success,
 * and that text is the kind of input verifier_version_signee expects. Error texts are compared in
 * full.
 */
#include "mise_a_jour/minisign.hpp"
#include "mise_a_jour/signature.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace {

using essais::base64;
using essais::depuis_base64;
using mise_a_jour::verifier_signature;
using mise_a_jour::verifier_version_signee;

// The explicit length of 19 is needed because the text contains a NUL, where a C string would
// stop. The filler puts index 100, altered in a later test, well past the header.
const std::string paquet = std::string("MZ\x90\x00 paquet d'essai\n", 19) + std::string(5000, 'x');

// Remplace la ligne `n` (à partir de 0) du fichier de signature.
std::string avec_ligne(const std::string& signature_b64, int n, const std::string& ligne) {
    // The signature travels as Base64 of a whole text file, so it is decoded, edited and encoded
    // again.
    std::string texte = depuis_base64(signature_b64);
    std::size_t debut = 0;
    for (int i = 0; i < n; ++i) {
        // Each turn moves to just after the next newline. For n = 2 it passes two newlines and
        // stops at the start of the trusted comment. Line `n` must exist: find would otherwise
        // return npos, and adding 1 wraps to 0, the first line.
        debut = texte.find('\n', debut) + 1;
    }
    // Only the text up to the newline is replaced, so the line count stays the same whatever the
    // length of the new text.
    texte.replace(debut, texte.find('\n', debut) - debut, ligne);
    return base64(texte);
}

// Reads a line with the same numbering as avec_ligne, without its newline, so the result can be
// put back into another signature.
std::string ligne(const std::string& signature_b64, int n) {
    std::string texte = depuis_base64(signature_b64);
    std::size_t debut = 0;
    for (int i = 0; i < n; ++i) {
        debut = texte.find('\n', debut) + 1;
    }
    return texte.substr(debut, texte.find('\n', debut) - debut);
}

// Les deux premiers octets de la ligne de signature.
std::string avec_algorithme(const std::string& signature_b64, std::string_view algorithme) {
    std::string octets = depuis_base64(ligne(signature_b64, 1));
    octets.replace(0, 2, algorithme);
    return avec_ligne(signature_b64, 1, base64(octets));
}

TEST(Signature, LesSignaturesDeMinisignSontAcceptees) {
    const auto& s = essais::signataire();
    // Both signature forms, pre-hashed and inherited, must verify with the same key. The value
    // returned is the trusted comment without its `trusted comment: ` prefix.
    for (const bool heritee : {false, true}) {
        for (const std::string commentaire :
             {"version:1.0.6", "timestamp:1797631757\tfile:paquet\tversion:1.0.6"}) {
            const auto r =
                verifier_signature(paquet, s.signer(paquet, commentaire, heritee), s.cle_publique);
            ASSERT_TRUE(r) << r.error() << " (héritée : " << heritee << ")";
            EXPECT_EQ(*r, commentaire);
        }
    }
    // Un paquet vide se signe aussi.
    EXPECT_TRUE(verifier_signature("", s.signer("", "version:1"), s.cle_publique));
}

TEST(Signature, ChaqueDefautASonTexte) {
    const auto& s = essais::signataire();
    const std::string prehachee = s.signer(paquet, "version:1.0.6");
    const std::string heritee = s.signer(paquet, "version:1.0.6", true);
    std::string altere = paquet;
    // One flipped bit, with the length unchanged, is used against both signature forms.
    altere[100] ^= 1;
    const std::string echec = "The signature verification failed";
    const std::string encodage = "Invalid encoding in minisign data";

    struct Cas {
        const char* nom;
        std::string donnees;
        std::string signature;
        std::string cle;
        std::string attendu;
    };
    const Cas cas[] = {
        {"octet changé (pré-haché)", altere, prehachee, s.cle_publique, echec},
        {"octet changé (hérité)", altere, heritee, s.cle_publique, echec},
        {"paquet tronqué", paquet.substr(1), prehachee, s.cle_publique, echec},
        {"commentaire de confiance changé", paquet,
         avec_ligne(prehachee, 2, "trusted comment: version:1.0.7"), s.cle_publique, echec},
        {"signature globale changée", paquet,
         avec_ligne(prehachee, 3, ligne(s.signer(paquet, "version:1.0.7"), 3)), s.cle_publique,
         echec},
        {"« ED » donné pour « Ed »", paquet, avec_algorithme(heritee, "ED"), s.cle_publique, echec},
        {"autre clé", paquet, essais::autre_signataire().signer(paquet, "version:1.0.6"),
         s.cle_publique, "The signature was created with a different key than the one provided"},
        {"algorithme inconnu", paquet, avec_algorithme(prehachee, "Ex"), s.cle_publique,
         "Unexpected signature algorithm"},
        {"pas du Base64", paquet, "ceci n'est pas du Base64 !", s.cle_publique,
         "The update signature could not be decoded: it must be the Base64 text of the "
         "package's minisign signature file"},
        {"Base64 d'autre chose", paquet, base64("bonjour"), s.cle_publique, encodage},
        {"ligne de signature courte", paquet, avec_ligne(prehachee, 1, "RUQAAAAA"), s.cle_publique,
         encodage},
        {"ligne de signature illisible", paquet, avec_ligne(prehachee, 1, std::string(100, '#')),
         s.cle_publique, encodage},
        {"commentaire de confiance sans préfixe", paquet, avec_ligne(prehachee, 2, "version:1.0.6"),
         s.cle_publique, encodage},
        {"clé illisible", paquet, prehachee, "@@@@", encodage},
        {"clé sans ligne de clé", paquet, prehachee, base64("untrusted comment: x\n"), encodage},
    };
    for (const auto& c : cas) {
        // The same call serves for a bad package, signature or key, so the message is the only
        // thing that tells the defects apart.
        const auto r = verifier_signature(c.donnees, c.signature, c.cle);
        ASSERT_FALSE(r) << c.nom;
        EXPECT_EQ(r.error(), c.attendu) << c.nom;
    }
}

TEST(Signature, VersionSignee) {
    const std::string absente =
        "The update signature does not specify the version it was signed for, which "
        "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
        "`requireSignedVersion`.";
    // Builds the full mismatch text from the signed version first and the announced one second.
    // Swapping the arguments would reverse the meaning of the message.
    auto ecart = [](std::string signee, std::string annoncee) {
        return "The update was signed for version " + signee +
               " but the update endpoint announced version " + annoncee +
               ". The endpoint response may have been tampered with to force installing a "
               "different release.";
    };
    struct Cas {
        std::string commentaire;
        std::string manifeste;
        bool requise;
        std::string attendu; // vide : accepté
    };
    // Leading `v` characters are ignored, so `vv1.0.6` equals `1.0.6`, but a pre-release or build
    // suffix counts: `1.0.6+1` is not `1.0.6`. Fields are separated by tabs and `version:` must
    // begin one, so `file:version:1.0.6` holds no version. When the signed version is not
    // required, a missing field and a different version are both accepted.
    const Cas cas[] = {
        {"version:1.0.6", "1.0.6", true, ""},
        {"timestamp:1\tversion:v1.0.6\tfile:x", "1.0.6", true, ""},
        {"version:1.0.6", "vv1.0.6", true, ""},
        {"version:1.1.0-beta.1+7", "1.1.0-beta.1+7", true, ""},
        {"version:nocturne", "nocturne", true, ""}, // pas une version : comparaison du texte
        {"version:1.0.7", "1.0.6", true, ecart("1.0.7", "1.0.6")},
        {"version:1.0.6+1", "1.0.6", true, ecart("1.0.6+1", "1.0.6")},
        {"version:1.0.6-rc.1", "1.0.6", true, ecart("1.0.6-rc.1", "1.0.6")},
        {"version:nocturne", "1.0.6", true, ecart("nocturne", "1.0.6")},
        {"version:1.0.6\tversion:1.0.7", "1.0.6", true, ""}, // le premier champ compte
        {"timestamp:1\tfile:x", "1.0.6", true, absente},
        {"file:version:1.0.6", "1.0.6", true, absente},
        {"", "1.0.6", true, absente},
        {"timestamp:1\tfile:x", "1.0.6", false, ""},
        {"version:1.0.7", "1.0.6", false, ""},
    };
    for (const auto& c : cas) {
        const auto r = verifier_version_signee(c.commentaire, c.manifeste, c.requise);
        // An empty `attendu` means success, so a case that expects a refusal must give its text.
        if (c.attendu.empty()) {
            EXPECT_TRUE(r) << c.commentaire << " : " << r.error();
        } else {
            ASSERT_FALSE(r) << c.commentaire;
            EXPECT_EQ(r.error(), c.attendu);
        }
    }
}

} // namespace
