/*
 * Checks that a package was signed with the configured minisign key, then that the signature was
 * made for the announced version. The key and the signature arrive as Base64 of whole text files:
 * they are decoded, split into lines, and their binary line is decoded a second time into
 * fixed-size fields. `verifier_signature` verifies the package first and the trusted comment next,
 * and hands that comment back only when both hold. `verifier_version_signee` reads the version
 * from this comment, so it must be given the returned value and not text from elsewhere.
 */
#include "mise_a_jour/signature.hpp"

#include "mise_a_jour/version.hpp"

#include <array>
#include <cstring>
#include <optional>
#include <sodium.h>
#include <vector>

namespace mise_a_jour {

namespace {

constexpr std::size_t taille_algorithme = 2;
constexpr std::size_t taille_identifiant = 8;
// The trailing space belongs to both prefixes: a line without it is refused, and the length of the
// trusted one is what gets cut off to obtain the comment.
constexpr std::string_view prefixe_non_fiable = "untrusted comment: ";
constexpr std::string_view prefixe_confiance = "trusted comment: ";

constexpr const char* blancs = " \t\r\n";
const std::string encodage_invalide = "Invalid encoding in minisign data";

// `ignores` : caractères sautés (les blancs d'un texte Base64 replié sur plusieurs lignes).
std::optional<std::vector<unsigned char>> base64(std::string_view texte,
                                                 const char* ignores = nullptr) {
    // Four characters give three bytes; the extra 3 covers an incomplete group and keeps the
    // buffer from being empty. A 56-character key line gets 45 bytes of room for its 42 bytes.
    std::vector<unsigned char> octets(texte.size() / 4 * 3 + 3);
    std::size_t taille = 0;
    const char* fin = nullptr;
    // When an end pointer is supplied, libsodium reports success even if it stopped at a foreign
    // character. Comparing `fin` with the end of the text is what rejects trailing garbage.
    if (sodium_base642bin(octets.data(), octets.size(), texte.data(), texte.size(), ignores,
                          &taille, &fin, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        fin != texte.data() + texte.size()) {
        return std::nullopt;
    }
    octets.resize(taille);
    return octets;
}

// A view without a copy: the vector must outlive it and every line cut from it.
std::string_view texte_de(const std::vector<unsigned char>& octets) {
    return {reinterpret_cast<const char*>(octets.data()), octets.size()};
}

// Découpe en lignes, « \r\n » toléré ; les lignes vides de fin sont ignorées.
std::vector<std::string_view> lignes(std::string_view texte) {
    std::vector<std::string_view> resultat;
    while (!texte.empty()) {
        const auto fin = texte.find('\n');
        auto ligne = texte.substr(0, fin);
        if (ligne.ends_with('\r')) {
            ligne.remove_suffix(1);
        }
        resultat.push_back(ligne);
        texte = fin == std::string_view::npos ? std::string_view{} : texte.substr(fin + 1);
    }
    while (!resultat.empty() && resultat.back().empty()) {
        resultat.pop_back();
    }
    return resultat;
}

// Decoded second line of the key file, in this order: 2 bytes of algorithm, 8 of identifier and 32
// of key, 42 in all.
struct ClePublique {
    std::array<unsigned char, taille_algorithme> algorithme;
    std::array<unsigned char, taille_identifiant> identifiant;
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> cle;
};

// The first three fields come from the second line of the signature file (2 + 8 + 64 = 74 bytes),
// the comment from the third and the global signature from the fourth.
struct Signature {
    std::array<unsigned char, taille_algorithme> algorithme;
    std::array<unsigned char, taille_identifiant> identifiant;
    std::array<unsigned char, crypto_sign_BYTES> signature;
    std::string commentaire_confiance;
    std::array<unsigned char, crypto_sign_BYTES> signature_globale;
};

// The amount copied is the size of the destination, so the caller must have checked that the
// source holds that many bytes.
template <std::size_t N>
void copier(std::array<unsigned char, N>& vers, const unsigned char* depuis) {
    std::memcpy(vers.data(), depuis, N);
}

// Two layers of Base64: the outer one may be folded over several lines, so blanks are skipped,
// while the inner line is decoded strictly. Exactly two lines are accepted.
std::expected<ClePublique, std::string> lire_cle(std::string_view cle_base64) {
    const auto texte = base64(cle_base64, blancs);
    if (!texte) {
        return std::unexpected(encodage_invalide);
    }
    const auto l = lignes(texte_de(*texte));
    if (l.size() != 2 || !l[0].starts_with(prefixe_non_fiable)) {
        return std::unexpected(encodage_invalide);
    }
    const auto octets = base64(l[1]);
    // The exact length is required before the copies below, which read at fixed offsets without
    // checking.
    if (!octets ||
        octets->size() != taille_algorithme + taille_identifiant + crypto_sign_PUBLICKEYBYTES) {
        return std::unexpected(encodage_invalide);
    }
    ClePublique c;
    copier(c.algorithme, octets->data());
    copier(c.identifiant, octets->data() + taille_algorithme);
    copier(c.cle, octets->data() + taille_algorithme + taille_identifiant);
    return c;
}

// Takes the text already freed from its outer Base64 and requires exactly four lines: untrusted
// comment, signature, trusted comment, global signature. The first comment is only checked for its
// prefix and then dropped, as no signature covers it.
std::expected<Signature, std::string> lire_signature(std::string_view texte) {
    const auto l = lignes(texte);
    if (l.size() != 4 || !l[0].starts_with(prefixe_non_fiable) ||
        !l[2].starts_with(prefixe_confiance)) {
        return std::unexpected(encodage_invalide);
    }
    const auto octets = base64(l[1]);
    constexpr auto taille = taille_algorithme + taille_identifiant + crypto_sign_BYTES;
    if (!octets || octets->size() != taille) {
        return std::unexpected(encodage_invalide);
    }
    const auto globale = base64(l[3]);
    if (!globale || globale->size() != crypto_sign_BYTES) {
        return std::unexpected(encodage_invalide);
    }
    Signature s;
    copier(s.algorithme, octets->data());
    copier(s.identifiant, octets->data() + taille_algorithme);
    copier(s.signature, octets->data() + taille_algorithme + taille_identifiant);
    // The prefix is removed because the global signature covers the comment text alone; keeping it
    // would make that verification fail.
    s.commentaire_confiance = std::string(l[2].substr(prefixe_confiance.size()));
    copier(s.signature_globale, globale->data());
    return s;
}

// The `[3]` parameter accepts only two-letter literals plus their terminator. The case matters:
// "Ed" and "ED" are two different algorithms.
bool algorithme_est(const std::array<unsigned char, taille_algorithme>& a, const char (&nom)[3]) {
    return a[0] == static_cast<unsigned char>(nom[0]) && a[1] == static_cast<unsigned char>(nom[1]);
}

} // namespace

std::expected<std::string, std::string> verifier_signature(std::string_view donnees,
                                                           std::string_view signature_base64,
                                                           std::string_view cle_publique_base64) {
    // libsodium returns 1 when it is already initialised, so only a negative value is a failure
    // and repeated calls are fine.
    if (sodium_init() < 0) {
        return std::unexpected(std::string("The signature verification failed"));
    }
    const auto fichier = base64(signature_base64, blancs);
    if (!fichier) {
        return std::unexpected(std::string(
            "The update signature could not be decoded: it must be the Base64 text of the "
            "package's minisign signature file"));
    }
    const auto cle = lire_cle(cle_publique_base64);
    if (!cle) {
        return std::unexpected(cle.error());
    }
    auto signature = lire_signature(texte_de(*fichier));
    if (!signature) {
        return std::unexpected(signature.error());
    }
    // The key is tagged "Ed" in both modes; it is the tag of the signature that says whether the
    // data were hashed first.
    if (!algorithme_est(cle->algorithme, "Ed")) {
        return std::unexpected(std::string("Unexpected signature algorithm"));
    }
    const bool prehachee = algorithme_est(signature->algorithme, "ED");
    if (!prehachee && !algorithme_est(signature->algorithme, "Ed")) {
        return std::unexpected(std::string("Unexpected signature algorithm"));
    }
    // Comparing identifiers proves nothing by itself, it only gives a clearer error than a failed
    // verification. The decision rests on the two cryptographic checks below.
    if (signature->identifiant != cle->identifiant) {
        return std::unexpected(
            std::string("The signature was created with a different key than the one provided"));
    }
    const auto* octets = reinterpret_cast<const unsigned char*>(donnees.data());
    int verdict;
    if (prehachee) {
        // The full 64-byte unkeyed hash is what was signed in this mode; another length or a key
        // would give a different digest and refuse valid signatures.
        std::array<unsigned char, crypto_generichash_BYTES_MAX> empreinte;
        crypto_generichash(empreinte.data(), empreinte.size(), octets, donnees.size(), nullptr, 0);
        verdict = crypto_sign_verify_detached(signature->signature.data(), empreinte.data(),
                                              empreinte.size(), cle->cle.data());
    } else {
        verdict = crypto_sign_verify_detached(signature->signature.data(), octets, donnees.size(),
                                              cle->cle.data());
    }
    if (verdict != 0) {
        return std::unexpected(std::string("The signature verification failed"));
    }
    // La signature globale couvre la signature et le commentaire de confiance.
    std::vector<unsigned char> couvert(signature->signature.begin(), signature->signature.end());
    couvert.insert(couvert.end(), signature->commentaire_confiance.begin(),
                   signature->commentaire_confiance.end());
    if (crypto_sign_verify_detached(signature->signature_globale.data(), couvert.data(),
                                    couvert.size(), cle->cle.data()) != 0) {
        return std::unexpected(std::string("The signature verification failed"));
    }
    return std::move(signature->commentaire_confiance);
}

// The comment is a list of fields separated by tabs, such as
// "timestamp:1\tfile:a.deb\tversion:1.4.0". When `requise` is false nothing is read, so even a
// contradictory version is accepted.
std::expected<void, std::string> verifier_version_signee(std::string_view commentaire_confiance,
                                                         std::string_view version_manifeste,
                                                         bool requise) {
    if (!requise) {
        return {};
    }
    std::optional<std::string_view> signee;
    for (auto reste = commentaire_confiance;;) {
        const auto tab = reste.find('\t');
        const auto champ = reste.substr(0, tab);
        // The first matching field wins, and 8 is the length of "version:". The field must start
        // with it, so "xversion:1.0.0" does not count.
        if (champ.starts_with("version:")) {
            signee = champ.substr(8);
            break;
        }
        // The last field has no tab after it; once it has been examined, the search ends with
        // `signee` still empty.
        if (tab == std::string_view::npos) {
            break;
        }
        reste.remove_prefix(tab + 1);
    }
    if (!signee) {
        return std::unexpected(std::string(
            "The update signature does not specify the version it was signed for, which "
            "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
            "`requireSignedVersion`."));
    }
    const auto a = sans_v(*signee);
    const auto b = sans_v(version_manifeste);
    const auto va = analyser_version(a);
    const auto vb = analyser_version(b);
    // When both texts parse they are compared as versions, otherwise as plain text, so an unusual
    // version scheme can still match itself. "v1.4.0" equals "1.4.0", but "1.4.0+1" does not, as
    // build metadata counts.
    const bool egales = va && vb ? *va == *vb : a == b;
    if (!egales) {
        return std::unexpected("The update was signed for version " + std::string(*signee) +
                               " but the update endpoint announced version " +
                               std::string(version_manifeste) +
                               ". The endpoint response may have been tampered with to force "
                               "installing a different release.");
    }
    return {};
}

} // namespace mise_a_jour
