/*
 * Answers which bytes must be percent-encoded, repairs UTF-8 and decodes percent sequences. The
 * encoding rules sit in a table built at compile time, with one byte per ASCII character and one
 * bit per set, which a_encoder reads for the header's ajouter_encode. Decoding works on bytes and
 * can yield invalid UTF-8, so a caller that needs text must run reparer_utf8 after
 * decoder_pourcent, not before.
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
    // 0x3F sets bits 0 to 5, one for each of the six sets; a seventh set would need one more bit
    // here. For comparison, '#' ends up with bits 2 to 5, or 0x3C.
    for (int c = 0; c < 0x20; ++c) {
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
    // Must come before the lookup, since the table has just 128 entries.
    if (octet >= 0x80) {
        return true;
    }
    return (table[octet] >> static_cast<int>(jeu)) & 1u;
}

// One pass with a small state: attendus continuation bytes are needed, vus have been seen, and the
// next must lie in bas..haut. Valid input is not copied.
bool reparer_utf8(std::string_view entree, std::string& sortie) {
    constexpr std::string_view remplacement = "\xEF\xBF\xBD";
    bool valide = true;
    std::size_t debut_sequence = 0; // début de la séquence en cours (ou de la prochaine)
    int attendus = 0;
    int vus = 0;
    unsigned char bas = 0x80;
    unsigned char haut = 0xBF;

    // The first error copies the valid text before it; from then on the main loop appends what it
    // accepts.
    const auto signaler = [&](std::size_t fin_valide) {
        if (valide) {
            valide = false;
            sortie.reserve(entree.size() + 8);
            sortie.assign(entree.substr(0, fin_valide));
        }
        sortie += remplacement;
    };

    std::size_t i = 0;
    while (i < entree.size()) {
        const auto b = static_cast<unsigned char>(entree[i]);
        if (attendus == 0) {
            debut_sequence = i;
            if (b < 0x80) {
                if (!valide) {
                    sortie += static_cast<char>(b);
                }
            } else if (b >= 0xC2 && b <= 0xDF) {
                attendus = 1;
            } else if (b >= 0xE0 && b <= 0xEF) {
                // Narrower bounds on the second byte reject overlong forms after E0 and F0,
                // surrogates after ED, and values above U+10FFFF after F4.
                bas = b == 0xE0 ? 0xA0 : 0x80;
                haut = b == 0xED ? 0x9F : 0xBF;
                attendus = 2;
            } else if (b >= 0xF0 && b <= 0xF4) {
                bas = b == 0xF0 ? 0x90 : 0x80;
                haut = b == 0xF4 ? 0x8F : 0xBF;
                attendus = 3;
            } else {
                signaler(i);
            }
            ++i;
            continue;
        }
        // For E2 82 41, the first two bytes give one U+FFFD and 41 is then read afresh as 'A'.
        if (b < bas || b > haut) {
            // Séquence interrompue : U+FFFD, puis l'octet est relu.
            attendus = vus = 0;
            bas = 0x80;
            haut = 0xBF;
            signaler(debut_sequence);
            continue;
        }
        bas = 0x80;
        haut = 0xBF;
        ++i;
        if (++vus == attendus) {
            if (!valide) {
                sortie.append(entree.substr(debut_sequence, i - debut_sequence));
            }
            attendus = vus = 0;
        }
    }
    // Input that ends in mid-sequence gives a single U+FFFD.
    if (attendus != 0) {
        signaler(debut_sequence);
    }
    return valide;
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
        // Both digits must exist, so a final "%4" is copied as it is. Decoded output is not
        // scanned again: "%2541" gives "%41".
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
