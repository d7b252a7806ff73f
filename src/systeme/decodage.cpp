// Décodage des valeurs du registre, commun à toutes les plateformes.

#include "systeme/systeme.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace systeme {

namespace {

// Encodes one code point in one to four bytes. U+20AC takes the third branch: 0xE0|2, 0x80|0x02,
// 0x80|0x2C, hence E2 82 AC. Surrogates are not filtered here and would come out as three invalid
// bytes, so the caller has to combine or replace them first.
void ajouter_utf8(std::string& sortie, char32_t c) {
    if (c < 0x80) {
        sortie += static_cast<char>(c);
    } else if (c < 0x800) {
        sortie += static_cast<char>(0xC0 | (c >> 6));
        sortie += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        sortie += static_cast<char>(0xE0 | (c >> 12));
        sortie += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        sortie += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        sortie += static_cast<char>(0xF0 | (c >> 18));
        sortie += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        sortie += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        sortie += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// A single UTF-16 unit is enough, since no White_Space character lies beyond U+FFFF.
bool espace_blanc(char16_t c) {
    // Propriété Unicode White_Space.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

} // namespace

std::optional<std::string> lire_texte(const ValeurRegistre& valeur) {
    if (valeur.type != TypeValeur::texte && valeur.type != TypeValeur::texte_extensible &&
        valeur.type != TypeValeur::textes_multiples) {
        return std::nullopt;
    }
    std::u16string unites;
    const auto& o = valeur.octets;
    // Units are assembled low byte first: E9 00 gives 0x00E9. The test on i + 1 keeps an odd last
    // byte out of the loop, and it also holds for empty data, where size() - 1 would wrap around.
    for (std::size_t i = 0; i + 1 < o.size(); i += 2) {
        unites += static_cast<char16_t>(std::to_integer<unsigned>(o[i]) |
                                        (std::to_integer<unsigned>(o[i + 1]) << 8));
    }
    // Un octet isolé non nul en fin de données : unité incomplète, donc U+FFFD.
    if (o.size() % 2 != 0 && o.back() != std::byte{0}) {
        unites += static_cast<char16_t>(0xDC00);
    }
    // Terminators go before the blank test, so a value made of nothing but NULs becomes empty and
    // ends up absent.
    while (!unites.empty() && unites.back() == u'\0') {
        unites.pop_back();
    }
    // Starts true so that an empty text counts as blank. In a multi-string value the NUL
    // separators count as blank too, so a list of empty or space-only strings is absent as a
    // whole.
    bool blanc = true;
    for (char16_t c : unites) {
        if (!espace_blanc(c) && !(valeur.type == TypeValeur::textes_multiples && c == u'\0')) {
            blanc = false;
            break;
        }
    }
    std::string texte;
    for (std::size_t i = 0; i < unites.size(); ++i) {
        const char16_t c = unites[i];
        // Separators become line feeds: "a", NUL, "b", NUL, NUL has already lost its final NULs
        // and gives "a\nb".
        if (c == u'\0' && valeur.type == TypeValeur::textes_multiples) {
            texte += '\n';
        } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < unites.size() && unites[i + 1] >= 0xDC00 &&
                   unites[i + 1] <= 0xDFFF) {
            // A pair yields one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600. The extra ++i then skips the low half, which would otherwise be replaced by
            // U+FFFD on the next turn.
            ajouter_utf8(texte,
                         0x10000 + ((char32_t{c} - 0xD800) << 10) + (unites[i + 1] - 0xDC00));
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            ajouter_utf8(texte, U'\uFFFD');
        } else {
            ajouter_utf8(texte, c);
        }
    }
    // Blankness only decides whether there is a text at all: spaces around a non-blank text are
    // kept.
    if (blanc) {
        return std::nullopt;
    }
    return texte;
}

// A wrong type or size gives no value rather than false, so the caller can tell an unusable
// setting from one set to 0.
std::optional<bool> lire_booleen(const ValeurRegistre& valeur) {
    if ((valeur.type != TypeValeur::dword && valeur.type != TypeValeur::dword_gros_boutiste) ||
        valeur.octets.size() != 4) {
        return std::nullopt;
    }
    // Le boutisme ne change rien au test « non nul » ; seule la taille compte.
    for (std::byte b : valeur.octets) {
        if (b != std::byte{0}) {
            return true;
        }
    }
    return false;
}

std::string nom_type(TypeValeur type) {
    switch (type) {
    case TypeValeur::aucun:
        return "REG_NONE";
    case TypeValeur::texte:
        return "REG_SZ";
    case TypeValeur::texte_extensible:
        return "REG_EXPAND_SZ";
    case TypeValeur::binaire:
        return "REG_BINARY";
    case TypeValeur::dword:
        return "REG_DWORD";
    case TypeValeur::dword_gros_boutiste:
        return "REG_DWORD_BIG_ENDIAN";
    case TypeValeur::lien:
        return "REG_LINK";
    case TypeValeur::textes_multiples:
        return "REG_MULTI_SZ";
    case TypeValeur::qword:
        return "REG_QWORD";
    }
    // Reached for numbers without an enumerator, which the enum can hold because its underlying
    // type is fixed: 8 gives "type 8".
    return "type " + std::to_string(static_cast<std::uint32_t>(type));
}

} // namespace systeme
