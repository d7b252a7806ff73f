// Signatures minisign : jamais d'exception ; des données vérifiées cessent de l'être dès
// qu'un octet des données ou du commentaire de confiance change. Entrée : données, fichier
// .minisig et fichier de clé publique, séparés par 0x1E (ils sont passés en Base64, comme
// dans le manifeste et la configuration).

#include "mise_a_jour/signature.hpp"

#include "commun.hpp"

#include <algorithm>
#include <sodium.h>
#include <string>

namespace {

std::string base64(std::string_view octets) {
    std::string sortie(sodium_base64_ENCODED_LEN(octets.size(), sodium_base64_VARIANT_ORIGINAL),
                       '\0');
    sodium_bin2base64(sortie.data(), sortie.size(),
                      reinterpret_cast<const unsigned char*>(octets.data()), octets.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    sortie.resize(sortie.size() - 1);
    return sortie;
}

bool verifiee(std::string_view d, std::string_view signature, const std::string& cle) {
    return mise_a_jour::verifier_signature(d, base64(signature), cle).has_value();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    const auto morceaux = fuzz::parties(fuzz::texte(donnees, taille), 3);
    if (morceaux.size() != 3) {
        // Textes Base64 bruts : le décodage de la signature et de la clé.
        (void)mise_a_jour::verifier_signature("", morceaux[0], morceaux[0]);
        return 0;
    }
    const std::string cle = base64(morceaux[2]);
    const auto commentaire = mise_a_jour::verifier_signature(morceaux[0], base64(morceaux[1]), cle);
    if (!commentaire) {
        EXIGER(!commentaire.error().empty());
        return 0;
    }
    (void)mise_a_jour::verifier_version_signee(*commentaire, "1.0.6", true);
    // Chaque octet des données (les 64 premiers, les 64 derniers), changé, fait échouer.
    std::string d(morceaux[0]);
    for (std::size_t i = 0; i < d.size(); ++i) {
        if (i >= 64 && i + 64 < d.size()) {
            continue;
        }
        d[i] = static_cast<char>(d[i] ^ 0x01);
        EXIGER(!verifiee(d, morceaux[1], cle));
        d[i] = static_cast<char>(d[i] ^ 0x01);
    }
    // Le commentaire de confiance est signé : l'un de ses octets changé fait échouer.
    std::string signature(morceaux[1]);
    const auto debut = signature.find("\ntrusted comment: ");
    if (debut != std::string::npos && !commentaire->empty()) {
        const auto fin = std::min(signature.find('\n', debut + 1), signature.size());
        for (std::size_t i = debut + 18; i < fin; ++i) {
            signature[i] = static_cast<char>(signature[i] ^ 0x02);
            EXIGER(!verifiee(morceaux[0], signature, cle));
            signature[i] = static_cast<char>(signature[i] ^ 0x02);
        }
    }
    return 0;
}
