/*
 * Finds an embedded page by exact key in the generated table and decompresses it afresh on each
 * call, so the caller owns the content.
 */
#include "configuration/configuration.hpp"
#include "configuration/embarque.hpp"

#include <brotli/decode.h>

namespace configuration {

std::optional<Ressource> ressource(std::string_view cle) {
    for (const auto& entree : embarque::entrees()) {
        if (entree.cle != cle) {
            continue;
        }
        std::string contenu(entree.taille, '\0');
        std::size_t taille = contenu.size();
        const auto resultat = BrotliDecoderDecompress(
            entree.compresse.size(), reinterpret_cast<const uint8_t*>(entree.compresse.data()),
            &taille, reinterpret_cast<uint8_t*>(contenu.data()));
        // The buffer has exactly the recorded size; a shorter result is refused too, rather than
        // returned padded with zeros.
        if (resultat != BROTLI_DECODER_RESULT_SUCCESS || taille != entree.taille) {
            return std::nullopt;
        }
        return Ressource{std::move(contenu), entree.type};
    }
    return std::nullopt;
}

} // namespace configuration
