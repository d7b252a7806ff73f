#include "serveur/json_strict.hpp"

#include <algorithm>
#include <charconv>
#include <set>
#include <string>
#include <system_error>

namespace serveur {

namespace {

bool chiffre(char c) {
    return c >= '0' && c <= '9';
}

// Un nombre de la grammaire JSON : -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool nombre_json(std::string_view s) {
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
bool deborde(std::string_view s) {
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

} // namespace

std::expected<std::string, std::string> preparer_json(std::string_view texte) {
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
        } else if (c == '-' || chiffre(c)) {
            auto fin = i;
            while (fin < texte.size() &&
                   (chiffre(texte[fin]) || texte[fin] == '-' || texte[fin] == '+' ||
                    texte[fin] == '.' || texte[fin] == 'e' || texte[fin] == 'E')) {
                ++fin;
            }
            const auto jeton = texte.substr(i, fin - i);
            if (nombre_json(jeton) && deborde(jeton)) {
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

namespace detail {

std::optional<nlohmann::json> lire_objet_strict(std::string_view texte,
                                                std::initializer_list<std::string_view> connus) {
    // nlohmann saute en silence une marque UTF-8 en tête ; le format n'en veut pas.
    if (texte.starts_with("\xEF\xBB\xBF")) {
        return std::nullopt;
    }
    const auto prepare = preparer_json(texte);
    if (!prepare) {
        return std::nullopt;
    }
    bool double_connu = false;
    std::set<std::string, std::less<>> vus;
    const auto rappel = [&](int profondeur, nlohmann::json::parse_event_t evenement,
                            nlohmann::json& valeur) {
        if (profondeur == 1 && evenement == nlohmann::json::parse_event_t::key) {
            const auto& cle = valeur.get_ref<const std::string&>();
            for (std::string_view c : connus) {
                if (cle == c && !vus.insert(cle).second) {
                    double_connu = true;
                }
            }
        }
        return true;
    };
    // Analyse stricte, bornes explicites : tout contenu après la valeur est une erreur.
    auto json = nlohmann::json::parse(prepare->begin(), prepare->end(), rappel, false);
    if (json.is_discarded() || !json.is_object() || double_connu) {
        return std::nullopt;
    }
    return json;
}

} // namespace detail
} // namespace serveur
