/*
 * Parses semantic versions and puts them in a total order, which decides whether a release is
 * newer than the installed one. `analyser_version` cuts the text from the right, build metadata
 * then pre-release, before reading the three numbers, and validates each piece on the way. The
 * comparison goes through the same parts from the most to the least significant and relies on the
 * parser having refused empty identifiers. Unlike plain SemVer precedence, build metadata also
 * counts.
 */
#include "mise_a_jour/version.hpp"

#include <algorithm>
#include <charconv>

namespace mise_a_jour {

namespace {

bool est_chiffre(char c) {
    return c >= '0' && c <= '9';
}

// True for an empty text, so callers must exclude that case themselves.
bool tout_chiffres(std::string_view s) {
    return std::ranges::all_of(s, est_chiffre);
}

bool caractere_identifiant(char c) {
    return est_chiffre(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// The checks run in this order so that each fault gets its own message: "" and "1a" are not
// numbers, "01" has a leading zero, "0" is fine, and 18446744073709551616 exceeds 64 bits.
std::expected<std::uint64_t, std::string> lire_nombre(std::string_view s, std::string_view nom) {
    if (s.empty() || !tout_chiffres(s)) {
        return std::unexpected("the " + std::string(nom) + " version number is not a number");
    }
    if (s.size() > 1 && s[0] == '0') {
        return std::unexpected("the " + std::string(nom) + " version number has a leading zero");
    }
    std::uint64_t valeur = 0;
    auto [fin, erreur] = std::from_chars(s.data(), s.data() + s.size(), valeur);
    if (erreur != std::errc{} || fin != s.data() + s.size()) {
        return std::unexpected("the " + std::string(nom) + " version number is too large");
    }
    return valeur;
}

// "beta.2" gives "beta" and "2". After a final dot the remaining text is empty, so "beta." is
// refused by the same test as "a..b" or an empty text.
std::expected<std::vector<std::string>, std::string> lire_identifiants(std::string_view s,
                                                                       bool pre_version) {
    std::vector<std::string> resultat;
    const std::string_view partie = pre_version ? "pre-release" : "build metadata";
    for (;;) {
        const auto point = s.find('.');
        const auto id = s.substr(0, point);
        if (id.empty()) {
            return std::unexpected("empty identifier in the " + std::string(partie));
        }
        if (!std::ranges::all_of(id, caractere_identifiant)) {
            return std::unexpected("invalid character in the " + std::string(partie));
        }
        // Applies to purely numeric pre-release identifiers: "01" is refused, while "0" and "01a"
        // pass. In build metadata "01" is accepted.
        if (pre_version && id.size() > 1 && id[0] == '0' && tout_chiffres(id)) {
            return std::unexpected("numeric pre-release identifier with a leading zero");
        }
        resultat.emplace_back(id);
        if (point == std::string_view::npos) {
            return resultat;
        }
        s.remove_prefix(point + 1);
    }
}

// Identifiants numériques comparés par valeur (de longueur quelconque), avant les
// alphanumériques, eux comparés en ASCII. À valeur égale (« 01 » et « 1 », possible
// dans les métadonnées), le texte départage, pour que l'égalité reste l'identité.
std::strong_ordering comparer_identifiant(std::string_view a, std::string_view b) {
    const bool na = tout_chiffres(a);
    const bool nb = tout_chiffres(b);
    if (na && nb) {
        // A text made only of zeros has no other digit, and `find_first_not_of` returns `npos`;
        // the `min` turns this into an empty rest, where `substr` would otherwise throw.
        const auto ra = a.substr(std::min(a.find_first_not_of('0'), a.size()));
        const auto rb = b.substr(std::min(b.find_first_not_of('0'), b.size()));
        // Without leading zeros the longer number is the larger, so 9 comes before 10; at equal
        // length the order of the text is that of the values. No conversion is made, hence no
        // overflow.
        if (auto c = ra.size() <=> rb.size(); c != 0) {
            return c;
        }
        if (auto c = ra <=> rb; c != 0) {
            return c;
        }
        return a.size() <=> b.size();
    }
    if (na != nb) {
        return na ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a <=> b;
}

// The first difference decides; if one list is the start of the other, the shorter is smaller:
// "beta" comes before "beta.1".
std::strong_ordering comparer_listes(const std::vector<std::string>& a,
                                     const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (auto c = comparer_identifiant(a[i], b[i]); c != 0) {
            return c;
        }
    }
    return a.size() <=> b.size();
}

} // namespace

// For example 1.4.0-rc.1 < 1.4.0 < 1.4.0+1 < 1.4.1.
std::strong_ordering operator<=>(const VersionSemantique& a, const VersionSemantique& b) {
    if (auto c = a.majeure <=> b.majeure; c != 0) {
        return c;
    }
    if (auto c = a.mineure <=> b.mineure; c != 0) {
        return c;
    }
    if (auto c = a.correctif <=> b.correctif; c != 0) {
        return c;
    }
    // A release outranks its own pre-releases. This must be settled before the lists are compared,
    // as `comparer_listes` would place the empty one first.
    if (a.pre_version.empty() != b.pre_version.empty()) {
        return a.pre_version.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    if (auto c = comparer_listes(a.pre_version, b.pre_version); c != 0) {
        return c;
    }
    // Sans métadonnées : la plus petite (liste vide), d'où la comparaison de listes.
    return comparer_listes(a.construction, b.construction);
}

// The `+` is looked for first because build metadata may contain hyphens: in "1.4.0-rc.1+b-7" the
// part "b-7" is set aside before the first `-` is taken as the start of the pre-release. A leading
// v is not accepted; callers remove it with `sans_v`.
std::expected<VersionSemantique, std::string> analyser_version(std::string_view texte) {
    VersionSemantique v;
    auto reste = texte;
    const auto plus = reste.find('+');
    if (plus != std::string_view::npos) {
        auto construction = lire_identifiants(reste.substr(plus + 1), false);
        if (!construction) {
            return std::unexpected(construction.error());
        }
        v.construction = std::move(*construction);
        reste = reste.substr(0, plus);
    }
    const auto tiret = reste.find('-');
    if (tiret != std::string_view::npos) {
        auto pre = lire_identifiants(reste.substr(tiret + 1), true);
        if (!pre) {
            return std::unexpected(pre.error());
        }
        v.pre_version = std::move(*pre);
        reste = reste.substr(0, tiret);
    }
    std::uint64_t* champs[] = {&v.majeure, &v.mineure, &v.correctif};
    const char* noms[] = {"major", "minor", "patch"};
    for (int i = 0; i < 3; ++i) {
        const auto point = i < 2 ? reste.find('.') : std::string_view::npos;
        if (i < 2 && point == std::string_view::npos) {
            return std::unexpected(std::string("expected MAJOR.MINOR.PATCH"));
        }
        auto nombre = lire_nombre(reste.substr(0, point), noms[i]);
        if (!nombre) {
            return std::unexpected(nombre.error());
        }
        *champs[i] = *nombre;
        reste = i < 2 ? reste.substr(point + 1) : std::string_view{};
    }
    return v;
}

// Removes every leading lowercase v, so "vv1.2.0" gives "1.2.0" and "v" gives an empty text. The
// result is a view into the caller's text.
std::string_view sans_v(std::string_view texte) {
    while (texte.starts_with('v')) {
        texte.remove_prefix(1);
    }
    return texte;
}

} // namespace mise_a_jour
