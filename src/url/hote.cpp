// Analyse d'hôte : IPv6, IPv4, noms de domaine (UTS #46 par ICU) et hôtes opaques.

#include "caracteres/caracteres.hpp"
#include "url/encodage.hpp"
#include "url/url.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <unicode/uidna.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

namespace url {
namespace {

using detail::Jeu;

// Matches against a fixed set of 17 bytes. Both plain domains, through domaine_interdit, and
// opaque hosts, through analyser_opaque, are held to it.
bool hote_interdit(unsigned char c) {
    // The explicit length is required: the set starts with a NUL, so a view built from the literal
    // alone would stop at once and be empty.
    constexpr std::string_view interdits{"\0\t\n\r #/:<>?@[\\]^|", 17};
    return interdits.find(static_cast<char>(c)) != std::string_view::npos;
}

// Widens the opaque-host set with the remaining control bytes, '%' and DEL. A '%' still present
// here is refused because domains have been percent-decoded before this test runs.
bool domaine_interdit(unsigned char c) {
    return hote_interdit(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

using caracteres::minuscule_ascii;

// Nombre d'une partie IPv4, saturé au-delà de 2^32 (qu'aucune adresse n'accepte).
std::optional<std::uint64_t> nombre_ipv4(std::string_view s) {
    // An empty part is not a number, which makes "1..2" fail in analyser_ipv4.
    if (s.empty()) {
        return std::nullopt;
    }
    // The prefix picks the base: "0x1F" is hexadecimal, "017" octal, "17" decimal. A lone "0"
    // stays decimal, since both prefixes need two characters. "0x" leaves no digits at all and
    // yields 0.
    int base = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    } else if (s.size() >= 2 && s[0] == '0') {
        base = 8;
        s.remove_prefix(1);
    }
    std::uint64_t n = 0;
    for (const char c : s) {
        int chiffre;
        if (c >= '0' && c <= '9') {
            chiffre = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            chiffre = c - 'a' + 10;
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            chiffre = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        // Only octal can fail here, because the branches above let 8 and 9 through: "08" is not a
        // number.
        if (chiffre >= base) {
            return std::nullopt;
        }
        // Saturation : tout ce qui dépasse 2^32 est refusé de la même façon.
        n = std::min<std::uint64_t>(n * static_cast<unsigned>(base) +
                                        static_cast<unsigned>(chiffre),
                                    std::uint64_t{1} << 33);
    }
    // The cap of 2^33 keeps the next multiplication by at most 16 far inside 64 bits, yet stays
    // above each limit that analyser_ipv4 checks, so a huge number cannot wrap round into a valid
    // one.
    return n;
}

// Découpe sur '.', en retirant une partie finale vide s'il y en a d'autres.
std::size_t decouper(std::string_view s, std::array<std::string_view, 5>& parties, bool& trop) {
    // At least one part is always written, even for an empty input, so callers may read index n -
    // 1. The array has room for five parts, one more than an address allows, and a sixth sets
    // trop.
    std::size_t n = 0;
    trop = false;
    std::size_t debut = 0;
    while (true) {
        const auto point = s.find('.', debut);
        const auto partie =
            s.substr(debut, point == std::string_view::npos ? s.npos : point - debut);
        if (n == parties.size()) {
            trop = true;
            return n;
        }
        parties[n++] = partie;
        if (point == std::string_view::npos) {
            break;
        }
        debut = point + 1;
    }
    return n;
}

// Decides whether a converted domain must be read as IPv4. Once it says yes there is no way back
// to a domain name: "foo.1" goes to analyser_ipv4 and is refused there because "foo" is not a
// number.
bool finit_par_un_nombre(std::string_view s) {
    // Just one final dot is ignored: "1.2.3.4." still ends in a number, while "a.." leaves an
    // empty last label and does not.
    if (!s.empty() && s.back() == '.') {
        s.remove_suffix(1);
        if (s.empty()) {
            return false;
        }
    }
    const auto point = s.rfind('.');
    const auto derniere = point == std::string_view::npos ? s : s.substr(point + 1);
    // All-digit labels count even when nombre_ipv4 would refuse them. "a.09" is therefore sent to
    // analyser_ipv4 and rejected, not accepted as a name.
    if (!derniere.empty() && derniere.find_first_not_of("0123456789") == std::string_view::npos) {
        return true;
    }
    return nombre_ipv4(derniere).has_value();
}

// Accepts one to four parts and returns the dotted form with four decimal bytes. The last part
// fills all the bytes that the earlier ones leave free.
std::optional<std::string> analyser_ipv4(std::string_view s) {
    // The final dot goes before the split, which would otherwise give an empty last part that
    // nombre_ipv4 refuses. A lone "." is kept and fails for that very reason.
    if (!s.empty() && s.back() == '.' && s.size() > 1) {
        s.remove_suffix(1);
    }
    std::array<std::string_view, 5> parties;
    bool trop = false;
    const auto n = decouper(s, parties, trop);
    if (trop || n > 4) {
        return std::nullopt;
    }
    std::array<std::uint64_t, 4> nombres{};
    for (std::size_t i = 0; i < n; ++i) {
        const auto nb = nombre_ipv4(parties[i]);
        if (!nb) {
            return std::nullopt;
        }
        nombres[i] = *nb;
    }
    // Each part but the last stands for exactly one byte.
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (nombres[i] > 255) {
            return std::nullopt;
        }
    }
    // With n parts the last one covers 5 - n bytes: below 256 for four parts, below 65536 for
    // three, below 2^32 for one.
    if (nombres[n - 1] >= (std::uint64_t{1} << (8 * (5 - n)))) {
        return std::nullopt;
    }
    // The last part occupies the low bytes and the others are shifted in above it, without
    // overlap. "192.168.257" gives 257 + (192 << 24) + (168 << 16), written out as 192.168.1.1.
    std::uint64_t adresse = nombres[n - 1];
    for (std::size_t i = 0; i + 1 < n; ++i) {
        adresse += nombres[i] << (8 * (3 - i));
    }
    std::string sortie;
    for (int i = 3; i >= 0; --i) {
        sortie += std::to_string((adresse >> (8 * i)) & 0xFF);
        if (i > 0) {
            sortie += '.';
        }
    }
    return sortie;
}

bool chiffre(char c) {
    return c >= '0' && c <= '9';
}

// Takes the text between the brackets and returns the canonical form with the brackets put back.
// Pieces are stored from the left as they are read, and those after "::" are moved to the end once
// their number is known.
std::optional<std::string> analyser_ipv6(std::string_view s) {
    std::array<std::uint16_t, 8> morceaux{};
    int index = 0;
    // Index of the piece following the "::", or -1 while none has been seen. It also serves to
    // refuse a second "::".
    int compression = -1;
    std::size_t p = 0;
    // Reading past the end gives NUL, so the look-ahead below needs no length test.
    const auto car = [&](std::size_t i) { return i < s.size() ? s[i] : '\0'; };

    // An address may start with "::" but not with a single ':'.
    if (car(p) == ':') {
        if (car(p + 1) != ':') {
            return std::nullopt;
        }
        p += 2;
        // The "::" itself takes up one piece, which stays zero, so it always stands for at least
        // one zero piece.
        compression = ++index;
    }
    while (p < s.size()) {
        // Input remains although all eight pieces are filled.
        if (index == 8) {
            return std::nullopt;
        }
        // The previous piece already consumed its own ':', so a ':' found here is the second one
        // of a "::".
        if (s[p] == ':') {
            if (compression != -1) {
                return std::nullopt;
            }
            ++p;
            compression = ++index;
            continue;
        }
        unsigned valeur = 0;
        std::size_t longueur = 0;
        // Reads four hexadecimal digits at most. A fifth is left in place and is refused below,
        // being neither ':' nor the end.
        while (longueur < 4 && p < s.size() && detail::valeur_hex(s[p]) >= 0) {
            valeur = valeur * 16 + static_cast<unsigned>(detail::valeur_hex(s[p]));
            ++p;
            ++longueur;
        }
        if (p < s.size() && s[p] == '.') {
            // IPv4 incorporée dans les deux derniers morceaux.
            if (longueur == 0) {
                return std::nullopt;
            }
            // The digits were read as hexadecimal but belong to a decimal number, so they are read
            // again from the start of the piece.
            p -= longueur;
            // The embedded IPv4 address needs two free pieces, so it can start at index 6 at the
            // latest.
            if (index > 6) {
                return std::nullopt;
            }
            int chiffres_vus = 0;
            while (p < s.size()) {
                int valeur4 = -1;
                // Each number after the first must be preceded by a dot, and anything after the
                // fourth number is refused.
                if (chiffres_vus > 0) {
                    if (s[p] == '.' && chiffres_vus < 4) {
                        ++p;
                    } else {
                        return std::nullopt;
                    }
                }
                if (p >= s.size() || !chiffre(s[p])) {
                    return std::nullopt;
                }
                while (p < s.size() && chiffre(s[p])) {
                    const int n = s[p] - '0';
                    if (valeur4 == -1) {
                        valeur4 = n;
                    } else if (valeur4 == 0) {
                        return std::nullopt;
                    } else {
                        valeur4 = valeur4 * 10 + n;
                    }
                    if (valeur4 > 255) {
                        return std::nullopt;
                    }
                    ++p;
                }
                // Two decimal numbers share one piece, the first ending up in the high byte: 192
                // then 168 give 0xC0A8. The index therefore moves on after the second and the
                // fourth.
                morceaux[static_cast<std::size_t>(index)] = static_cast<std::uint16_t>(
                    morceaux[static_cast<std::size_t>(index)] * 0x100 + valeur4);
                ++chiffres_vus;
                if (chiffres_vus == 2 || chiffres_vus == 4) {
                    ++index;
                }
            }
            // The input ended too early, as in "::1.2".
            if (chiffres_vus != 4) {
                return std::nullopt;
            }
            // The inner loop stops only at the end of the input or with a failure, so nothing is
            // left to parse.
            break;
        }
        if (p < s.size() && s[p] == ':') {
            ++p;
            // A single ':' cannot end the address: "1:" fails, whereas "1::" still has its second
            // ':' to read.
            if (p >= s.size()) {
                return std::nullopt;
            }
        } else if (p < s.size()) {
            return std::nullopt;
        }
        morceaux[static_cast<std::size_t>(index)] = static_cast<std::uint16_t>(valeur);
        ++index;
    }
    if (compression != -1) {
        // Swaps the pieces read after "::" with the zeros at the end, last one first. For "1::2"
        // the 2 sits at index 2, with compression = 2 and index = 3, so one swap takes it to index
        // 7.
        int echanges = index - compression;
        index = 7;
        while (index != 0 && echanges > 0) {
            std::swap(morceaux[static_cast<std::size_t>(index)],
                      morceaux[static_cast<std::size_t>(compression + echanges - 1)]);
            --index;
            --echanges;
        }
    } else if (index != 8) {
        return std::nullopt;
    }

    // Sérialisation : la plus longue suite (au moins deux) de zéros devient "::".
    int debut_zero = -1;
    // Starting at 1 leaves a lone zero uncompressed, and the strict comparison below keeps the
    // first of two equal runs: 2001:db8:0:0:1:0:0:1 becomes 2001:db8::1:0:0:1.
    int longueur_zero = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && morceaux[static_cast<std::size_t>(j)] == 0) {
            ++j;
        }
        if (j - i > longueur_zero) {
            debut_zero = i;
            longueur_zero = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    std::string sortie = "[";
    constexpr char chiffres_hex[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        if (i == debut_zero) {
            // Elsewhere than at the start, the preceding piece has already written its ':', so a
            // single one completes the "::".
            sortie += i == 0 ? "::" : ":";
            // Skips the run except for its last piece, which the loop's own increment passes over.
            i += longueur_zero - 1;
            continue;
        }
        const auto m = morceaux[static_cast<std::size_t>(i)];
        bool ecrit = false;
        for (int d = 12; d >= 0; d -= 4) {
            const auto v = (m >> d) & 0xF;
            // Leading zeros are dropped, but the last digit is always written so that a zero piece
            // gives "0".
            if (v != 0 || ecrit || d == 0) {
                sortie += chiffres_hex[v];
                ecrit = true;
            }
        }
        if (i != 7) {
            sortie += ':';
        }
    }
    sortie += ']';
    return sortie;
}

// The whole host is checked before anything is encoded. There is no lower-casing, no IDNA and no
// IPv4 reading here, and an empty host gives an empty string, not a failure.
std::optional<std::string> analyser_opaque(std::string_view s) {
    for (const char c : s) {
        if (hote_interdit(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
    }
    std::string sortie;
    sortie.reserve(s.size());
    for (const char c : s) {
        detail::ajouter_encode(sortie, static_cast<unsigned char>(c), Jeu::c0);
    }
    return sortie;
}

// Lets unique_ptr release the ICU handle through uidna_close.
struct FermerIdna {
    void operator()(UIDNA* p) const { uidna_close(p); }
};

// L'objet UTS #46 est immuable et sûr entre fils : on n'en crée qu'un.
const UIDNA* idna() {
    // A function-local static is initialised once, even with several threads. A failed opening is
    // remembered too: idna() then keeps returning null and uts46 refuses whatever it is given.
    static const std::unique_ptr<UIDNA, FermerIdna> instance = [] {
        UErrorCode erreur = U_ZERO_ERROR;
        std::unique_ptr<UIDNA, FermerIdna> p(
            uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                            &erreur));
        return U_FAILURE(erreur) ? nullptr : std::move(p);
    }();
    return instance.get();
}

// True when there is a non-ASCII byte or a label starting with "xn--" in either case. Such a label
// looks like plain ASCII but holds Punycode that has to be validated, so it may not take the
// shortcut in domain_to_ascii.
bool besoin_uts46(std::string_view domaine) {
    for (std::size_t i = 0; i < domaine.size(); ++i) {
        const auto c = static_cast<unsigned char>(domaine[i]);
        if (c >= 0x80) {
            return true;
        }
        // The remaining length is tested before the three following bytes are read.
        if ((i == 0 || domaine[i - 1] == '.') && domaine.size() - i >= 4 &&
            minuscule_ascii(domaine[i]) == 'x' && minuscule_ascii(domaine[i + 1]) == 'n' &&
            domaine[i + 2] == '-' && domaine[i + 3] == '-') {
            return true;
        }
    }
    return false;
}

// Punycode (RFC 3492) d'une étiquette, sans limite de longueur.
std::optional<std::string> punycode(const std::u32string& points) {
    constexpr std::uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
    // Digits 0 to 25 become 'a' to 'z', and 26 to 35 become '0' to '9'.
    const auto chiffre = [](std::uint32_t d) {
        return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
    };
    // Recomputes the bias after each encoded point so that the next delta takes few digits. The
    // first delta is divided by more than the later ones.
    const auto adapter = [](std::uint32_t delta, std::uint32_t n, bool premier) {
        delta = premier ? delta / damp : delta / 2;
        delta += delta / n;
        std::uint32_t k = 0;
        while (delta > ((base - tmin) * tmax) / 2) {
            delta /= base - tmin;
            k += base;
        }
        return k + (base - tmin + 1) * delta / (delta + skew);
    };
    if (points.size() >= UINT32_MAX / 2) {
        return std::nullopt;
    }
    // ASCII points are copied first, in their order, with a '-' after them only if there are any.
    // The others are then inserted by increasing value: "bücher" gives "bcher-" followed by "kva".
    std::string sortie;
    for (const char32_t c : points) {
        if (c < 0x80) {
            sortie += static_cast<char>(c);
        }
    }
    const auto basiques = static_cast<std::uint32_t>(sortie.size());
    std::uint32_t traites = basiques;
    if (basiques > 0) {
        sortie += '-';
    }
    std::uint32_t n = 0x80, delta = 0, biais = 72;
    while (traites < points.size()) {
        // Finds the smallest point not yet handled. There is one, since fewer points have been
        // handled than the label contains.
        std::uint32_t m = UINT32_MAX;
        for (const char32_t c : points) {
            if (c >= n && c < m) {
                m = c;
            }
        }
        // Checks by division that the following addition fits in 32 bits, because testing
        // afterwards would be too late.
        if ((m - n) > (UINT32_MAX - delta) / (traites + 1)) {
            return std::nullopt;
        }
        delta += (m - n) * (traites + 1);
        n = m;
        for (const char32_t c : points) {
            // Each smaller point is one more position to skip. A return to zero means the counter
            // overflowed.
            if (c < n && ++delta == 0) {
                return std::nullopt;
            }
            if (c == n) {
                // Writes delta as a variable-length number, low digits first. In "bücher" delta is
                // 745: the thresholds 1, 1 and 26 give the digits 10, 21 and 0, which read "kva".
                std::uint32_t q = delta;
                for (std::uint32_t k = base;; k += base) {
                    const std::uint32_t t =
                        k <= biais ? tmin : (k >= biais + tmax ? tmax : k - biais);
                    if (q < t) {
                        break;
                    }
                    sortie += chiffre(t + (q - t) % (base - t));
                    q = (q - t) / (base - t);
                }
                sortie += chiffre(q);
                biais = adapter(delta, traites + 1, traites == basiques);
                delta = 0;
                ++traites;
            }
        }
        ++delta;
        ++n;
    }
    return sortie;
}

// Appel ICU en UTF-16 avec mesure préalable de la sortie.
template <typename Fonction>
std::optional<std::u16string> en_utf16(Fonction&& appel, UErrorCode& erreur) {
    std::u16string sortie(64, u'\0');
    erreur = U_ZERO_ERROR;
    auto n = appel(sortie.data(), static_cast<int32_t>(sortie.size()), erreur);
    if (erreur == U_BUFFER_OVERFLOW_ERROR) {
        // On overflow ICU returns the full length needed, so a second attempt is enough.
        sortie.resize(static_cast<std::size_t>(n));
        erreur = U_ZERO_ERROR;
        n = appel(sortie.data(), static_cast<int32_t>(sortie.size()), erreur);
    }
    if (U_FAILURE(erreur)) {
        return std::nullopt;
    }
    sortie.resize(static_cast<std::size_t>(n));
    return sortie;
}

// ToASCII étiquette par étiquette, quand ICU refuse d'encoder en Punycode une étiquette de
// plus de 1 000 points de code (U_INPUT_TOO_LONG_ERROR) : le standard n'a pas cette limite.
// Même table de correspondance qu'ICU, coupure sur les points qu'elle produit, puis chaque
// étiquette passe par ICU seule ; celles qu'ICU ne peut encoder sont vérifiées par ToUnicode
// et encodées ici. La règle bidi se juge alors par étiquette, comme dans domain_to_ascii.
std::optional<std::pair<std::string, std::uint32_t>> uts46_par_etiquette(const UIDNA* objet,
                                                                         std::string_view domaine) {
    UErrorCode erreur = U_ZERO_ERROR;
    // The instance belongs to ICU and must not be closed here.
    const UNormalizer2* table = unorm2_getInstance(nullptr, "uts46", UNORM2_COMPOSE, &erreur);
    if (U_FAILURE(erreur)) {
        return std::nullopt;
    }
    const auto source = en_utf16(
        [&](char16_t* d, int32_t c, UErrorCode& e) {
            int32_t n = 0;
            u_strFromUTF8(d, c, &n, domaine.data(), static_cast<int32_t>(domaine.size()), &e);
            return n;
        },
        erreur);
    if (!source) {
        return std::nullopt;
    }
    const auto associe = en_utf16(
        [&](char16_t* d, int32_t c, UErrorCode& e) {
            return unorm2_normalize(table, source->data(), static_cast<int32_t>(source->size()), d,
                                    c, &e);
        },
        erreur);
    if (!associe) {
        return std::nullopt;
    }
    std::u16string ascii;
    std::uint32_t erreurs = 0;
    std::u16string_view reste = *associe;
    while (true) {
        const auto point = reste.find(u'.');
        const auto etiquette = reste.substr(0, point);
        // Empty labels are skipped without recording an error, but their dots are still written
        // below, so "a..b" keeps its shape.
        if (!etiquette.empty()) {
            UIDNAInfo info = UIDNA_INFO_INITIALIZER;
            auto r = en_utf16(
                [&](char16_t* d, int32_t c, UErrorCode& e) {
                    // Reset inside the callable, since en_utf16 may run it a second time.
                    info = UIDNA_INFO_INITIALIZER;
                    return uidna_labelToASCII(objet, etiquette.data(),
                                              static_cast<int32_t>(etiquette.size()), d, c, &info,
                                              &e);
                },
                erreur);
            if (!r && erreur == U_INPUT_TOO_LONG_ERROR) {
                // ToUnicode validates the label without encoding it. Its errors stay in info and
                // are merged below just like those of the normal path.
                r = en_utf16(
                    [&](char16_t* d, int32_t c, UErrorCode& e) {
                        info = UIDNA_INFO_INITIALIZER;
                        return uidna_labelToUnicode(objet, etiquette.data(),
                                                    static_cast<int32_t>(etiquette.size()), d, c,
                                                    &info, &e);
                    },
                    erreur);
                if (!r) {
                    return std::nullopt;
                }
                std::u32string points;
                for (std::size_t i = 0; i < r->size();) {
                    char32_t c;
                    // Joins surrogate pairs, because Punycode works on code points and not on
                    // UTF-16 units.
                    U16_NEXT(r->data(), i, r->size(), c);
                    points += c;
                }
                const auto code = punycode(points);
                if (!code) {
                    return std::nullopt;
                }
                r = u"xn--";
                r->append(code->begin(), code->end());
            }
            if (!r) {
                return std::nullopt;
            }
            erreurs |= info.errors;
            ascii += *r;
        }
        if (point == std::u16string_view::npos) {
            break;
        }
        ascii += u'.';
        reste.remove_prefix(point + 1);
    }
    // One UTF-16 unit gives at most three UTF-8 bytes, so this size is always enough.
    std::string resultat(ascii.size() * 3, '\0');
    int32_t n = 0;
    erreur = U_ZERO_ERROR;
    u_strToUTF8(resultat.data(), static_cast<int32_t>(resultat.size()), &n, ascii.data(),
                static_cast<int32_t>(ascii.size()), &erreur);
    if (U_FAILURE(erreur)) {
        return std::nullopt;
    }
    resultat.resize(static_cast<std::size_t>(n));
    return std::pair{std::move(resultat), erreurs};
}

// UTS #46 ToASCII par ICU ; renvoie le résultat et les erreurs qui comptent.
std::optional<std::pair<std::string, std::uint32_t>> uts46(std::string_view domaine, bool strict) {
    const UIDNA* objet = idna();
    // This limit keeps the length, and the doubled output size computed below, within the int32_t
    // that ICU takes.
    if (objet == nullptr || domaine.size() > INT32_MAX / 4) {
        return std::nullopt;
    }
    std::string resultat(domaine.size() * 2 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode erreur = U_ZERO_ERROR;
    auto n = uidna_nameToASCII_UTF8(objet, domaine.data(), static_cast<int32_t>(domaine.size()),
                                    resultat.data(), static_cast<int32_t>(resultat.size()), &info,
                                    &erreur);
    // The first size is only a guess. On overflow n holds the exact length, and info starts afresh
    // for the second call.
    if (erreur == U_BUFFER_OVERFLOW_ERROR) {
        resultat.resize(static_cast<std::size_t>(n));
        erreur = U_ZERO_ERROR;
        info = UIDNA_INFO_INITIALIZER;
        n = uidna_nameToASCII_UTF8(objet, domaine.data(), static_cast<int32_t>(domaine.size()),
                                   resultat.data(), static_cast<int32_t>(resultat.size()), &info,
                                   &erreur);
    }
    std::uint32_t erreurs = info.errors;
    if (erreur == U_INPUT_TOO_LONG_ERROR && !strict) {
        // En mode strict, une telle étiquette dépasse de toute façon 63 octets.
        auto r = uts46_par_etiquette(objet, domaine);
        if (!r) {
            return std::nullopt;
        }
        resultat = std::move(r->first);
        erreurs = r->second;
    } else if (U_FAILURE(erreur)) {
        return std::nullopt;
    } else {
        resultat.resize(static_cast<std::size_t>(n));
    }
    // CheckHyphens et VerifyDnsLength ne s'appliquent qu'en mode strict.
    std::uint32_t toleres = 0;
    if (!strict) {
        toleres = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                  UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                  UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    }
    // Tolerated errors are masked out, so zero means acceptable in the requested mode. The string
    // is returned along with the errors, which lets domain_to_ascii take a closer look at the bidi
    // case.
    return std::pair{std::move(resultat), erreurs & ~toleres};
}

} // namespace

std::optional<std::string> domain_to_ascii(std::string_view domaine, bool strict) {
    std::string resultat;
    // Strict mode always goes through ICU, since the hyphen and length rules concern ASCII names
    // as well.
    if (!strict && !besoin_uts46(domaine)) {
        // ASCII sans étiquette Punycode : UTS #46 se réduit aux minuscules.
        resultat.resize(domaine.size());
        for (std::size_t i = 0; i < domaine.size(); ++i) {
            resultat[i] = minuscule_ascii(domaine[i]);
        }
    } else {
        auto r = uts46(domaine, strict);
        if (!r) {
            return std::nullopt;
        }
        resultat = std::move(r->first);
        // An equality, not a bit test: if any other error accompanies the bidi one, the domain is
        // refused outright.
        if (r->second == UIDNA_ERROR_BIDI) {
            // ICU applique la règle bidi à toutes les étiquettes dès qu'une est de droite à
            // gauche ("1.ي" refusé) ; on la vérifie étiquette par étiquette, sur les
            // étiquettes déjà converties.
            std::string_view reste = resultat;
            while (true) {
                const auto point = reste.find('.');
                const auto etiquette = reste.substr(0, point);
                if (!etiquette.empty()) {
                    const auto seule = uts46(etiquette, strict);
                    if (!seule || seule->second != 0) {
                        return std::nullopt;
                    }
                }
                if (point == std::string_view::npos) {
                    break;
                }
                reste.remove_prefix(point + 1);
            }
        } else if (r->second != 0) {
            return std::nullopt;
        }
    }
    // Checked after conversion because the mapping can create forbidden characters: "℀" (U+2100)
    // turns into "a/c". The ASCII shortcut relies on this same check.
    if (!strict) {
        if (resultat.empty()) {
            return std::nullopt;
        }
        for (const char c : resultat) {
            if (domaine_interdit(static_cast<unsigned char>(c))) {
                return std::nullopt;
            }
        }
    }
    return resultat;
}

namespace detail {

// Sorts the host by its first byte, then by scheme kind: brackets mean IPv6 in both cases, opaque
// hosts are only encoded, and the rest is a domain that may turn out to be IPv4. The input must
// already be valid UTF-8.
std::optional<std::string> analyser_hote(std::string_view entree, bool opaque) {
    if (!entree.empty() && entree.front() == '[') {
        if (entree.back() != ']' || entree.size() < 2) {
            return std::nullopt;
        }
        return analyser_ipv6(entree.substr(1, entree.size() - 2));
    }
    if (opaque) {
        return analyser_opaque(entree);
    }
    if (entree.empty()) {
        return std::nullopt;
    }
    std::optional<std::string> ascii;
    if (entree.find('%') == std::string_view::npos) {
        ascii = domain_to_ascii(entree, false);
    } else {
        // Le décodage-pourcent peut produire de l'UTF-8 invalide.
        auto decode = decoder_pourcent(entree);
        ascii = domain_to_ascii(caracteres::utf8_repare(decode), false);
    }
    if (!ascii) {
        return std::nullopt;
    }
    // Tested on the converted text, so a disguised address is recognised as well: "%30x7f.1"
    // decodes to "0x7f.1" and gives 127.0.0.1.
    if (finit_par_un_nombre(*ascii)) {
        return analyser_ipv4(*ascii);
    }
    return ascii;
}

} // namespace detail

// Repairs the UTF-8 before analysis. The URL parser calls analyser_hote directly, because parse
// has already done this for the whole input.
std::optional<std::string> parse_host(std::string_view entree, bool opaque) {
    return detail::analyser_hote(caracteres::utf8_repare(entree), opaque);
}

} // namespace url
