#pragma once
// Texte JSON tel que nlohmann::json doit le lire. En-tête seul, sans rien à lier : les
// lecteurs de réglages, le manifeste de mise à jour et le pont de la coquille s'en servent.

#include <algorithm>
#include <charconv>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace systeme {

namespace detail_json {
inline bool chiffre(char c) {
    return c >= '0' && c <= '9';
}

// Un nombre de la grammaire JSON : -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
inline bool nombre_json(std::string_view s) {
    std::size_t i = 0;
    const auto chiffres = [&] {
        const auto debut = i;
        while (i < s.size() && chiffre(s[i])) {
            ++i;
        }
        return i > debut;
    };
    if (i < s.size() && s[i] == '-') {
        ++i;
    }
    if (i < s.size() && s[i] == '0') {
        ++i;
    } else if (!chiffres()) {
        return false;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        if (!chiffres()) {
            return false;
        }
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            ++i;
        }
        if (!chiffres()) {
            return false;
        }
    }
    return i == s.size();
}

// Hors de portée d'un double vers le haut (et non vers zéro, que nlohmann lit 0).
inline bool deborde(std::string_view s) {
    double valeur = 0;
    const auto [fin, erreur] = std::from_chars(s.data(), s.data() + s.size(), valeur);
    if (erreur != std::errc::result_out_of_range) {
        return false;
    }
    // Ordre de grandeur : place du premier chiffre non nul, plus l'exposant.
    const auto e = s.find_first_of("eE");
    const std::string_view mantisse = s.substr(0, e);
    long long exposant = 0;
    if (e != std::string_view::npos) {
        std::size_t i = e + 1;
        const bool negatif = i < s.size() && s[i] == '-';
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            ++i;
        }
        for (; i < s.size(); ++i) {
            exposant = std::min(exposant * 10 + (s[i] - '0'), 1'000'000'000LL);
        }
        exposant = negatif ? -exposant : exposant;
    }
    const auto point = mantisse.find('.');
    const auto entiers = point == std::string_view::npos ? mantisse.size() : point;
    const auto premier = mantisse.find_first_of("123456789");
    if (premier == std::string_view::npos) {
        return false;
    }
    const long long place = premier < entiers ? static_cast<long long>(entiers - premier) - 1
                                              : -static_cast<long long>(premier - entiers);
    return place + exposant > 0;
}

} // namespace detail_json

// Le lexer de nlohmann prend un octet NUL pour la fin du texte et ignorerait ce qui suit :
// un NUL est refusé (aucun texte JSON valide n'en contient, dans une chaîne il doit être
// échappé). Il refuse aussi tout le texte pour un nombre au-delà du plus grand double : un
// tel nombre devient le plus grand double de son signe, et reste un nombre pour qui
// vérifie les types. L'erreur est un texte anglais, comme celles du lecteur.
inline std::expected<std::string, std::string> preparer_json(std::string_view texte) {
    std::string sortie;
    sortie.reserve(texte.size());
    bool chaine = false;
    for (std::size_t i = 0; i < texte.size();) {
        const char c = texte[i];
        if (c == '\0') {
            return std::unexpected("invalid JSON: NUL byte at offset " + std::to_string(i));
        }
        if (chaine) {
            if (c == '\\' && i + 1 < texte.size() && texte[i + 1] != '\0') {
                sortie.append(texte.substr(i, 2));
                i += 2;
                continue;
            }
            chaine = c != '"';
        } else if (c == '"') {
            chaine = true;
        } else if (c == '-' || detail_json::chiffre(c)) {
            auto fin = i;
            while (fin < texte.size() &&
                   (detail_json::chiffre(texte[fin]) || texte[fin] == '-' || texte[fin] == '+' ||
                    texte[fin] == '.' || texte[fin] == 'e' || texte[fin] == 'E')) {
                ++fin;
            }
            const auto jeton = texte.substr(i, fin - i);
            if (detail_json::nombre_json(jeton) && detail_json::deborde(jeton)) {
                sortie += c == '-' ? "-1.7976931348623157e308" : "1.7976931348623157e308";
            } else {
                sortie += jeton;
            }
            i = fin;
            continue;
        }
        sortie += c;
        ++i;
    }
    return sortie;
}

} // namespace systeme
