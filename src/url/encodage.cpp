/*
 * Tells which bytes must be percent-encoded in each part of a URL, and decodes such sequences. A
 * table built at compile time gives each ASCII character one byte, where the bit numbered by a Jeu
 * value says whether that set encodes it.
 */
#include "url/encodage.hpp"

#include <array>

namespace url::detail {
namespace {

constexpr std::array<std::uint8_t, 128> construire_table() {
    // Chaque bit dit si le caractère ASCII est encodé à partir de ce jeu.
    std::array<std::uint8_t, 128> t{};
    const auto ajouter = [&](std::string_view cars, Jeu jeu) {
        for (const char c : cars) {
            t[static_cast<unsigned char>(c)] |=
                static_cast<std::uint8_t>(1u << static_cast<int>(jeu));
        }
    };
    for (int c = 0; c < 0x20; ++c) {
        // 0x3F sets bits 0 to 5, one for each of the six sets; a new Jeu value would need a wider
        // mask.
        t[static_cast<std::size_t>(c)] = 0x3F;
    }
    t[0x7F] = 0x3F;
    ajouter(" \"<>`", Jeu::fragment);
    ajouter(" \"#<>", Jeu::requete);
    ajouter(" \"#<>'", Jeu::requete_speciale);
    ajouter(" \"#<>?`{}", Jeu::chemin);
    ajouter(" \"#<>?`{}/:;=@[\\]^|", Jeu::identifiants);
    return t;
}

constexpr auto table = construire_table();

} // namespace

bool a_encoder(unsigned char octet, Jeu jeu) {
    if (octet >= 0x80) {
        return true;
    }
    // '#' has bits 2 to 5 set (0x3C): shifted by 1 for fragment the low bit is 0, shifted by 2 for
    // requete it is 1.
    return (table[octet] >> static_cast<int>(jeu)) & 1u;
}

int valeur_hex(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string decoder_pourcent(std::string_view entree) {
    std::string sortie;
    sortie.reserve(entree.size());
    for (std::size_t i = 0; i < entree.size(); ++i) {
        // "%41" gives 4 * 16 + 1 = 65, 'A'. "%4" or "%zz" stays unchanged, and output isn't
        // decoded again: "%2541" gives "%41".
        if (entree[i] == '%' && i + 2 < entree.size()) {
            const int h = valeur_hex(entree[i + 1]);
            const int l = valeur_hex(entree[i + 2]);
            if (h >= 0 && l >= 0) {
                sortie += static_cast<char>(h * 16 + l);
                i += 2;
                continue;
            }
        }
        sortie += entree[i];
    }
    return sortie;
}

} // namespace url::detail
