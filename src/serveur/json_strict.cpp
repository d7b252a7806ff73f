#include "serveur/json_strict.hpp"

#include "systeme/json_texte.hpp"

#include <set>
#include <string>

namespace serveur {

namespace detail {

namespace {

// « [json.exception.parse_error.101] parse error at line 1, column 9: … » : le
// préfixe technique ne dit rien à qui lit.
std::string message_lecteur(std::string_view quoi) {
    if (quoi.starts_with("[json.exception.")) {
        if (const auto fin = quoi.find("] "); fin != std::string_view::npos) {
            quoi.remove_prefix(fin + 2);
        }
    }
    return std::string(quoi);
}

} // namespace

const char* genre_json(const nlohmann::json& valeur) {
    switch (valeur.type()) {
    case nlohmann::json::value_t::array:
        return "un tableau";
    case nlohmann::json::value_t::string:
        return "une chaîne de caractères";
    case nlohmann::json::value_t::boolean:
        return "un booléen";
    case nlohmann::json::value_t::null:
        return "null";
    case nlohmann::json::value_t::object:
        return "un objet";
    default:
        return "un nombre";
    }
}

std::expected<nlohmann::json, std::string>
lire_objet_strict(std::string_view texte, std::initializer_list<std::string_view> connus) {
    // nlohmann saute en silence une marque UTF-8 en tête ; le format n'en veut pas.
    if (texte.starts_with("\xEF\xBB\xBF")) {
        return std::unexpected(
            std::string("le texte commence par une marque d'ordre des octets (BOM, U+FEFF)"));
    }
    const auto prepare = systeme::preparer_json(texte);
    if (!prepare) {
        return std::unexpected("JSON mal formé : " + prepare.error());
    }
    std::string double_connu;
    std::set<std::string, std::less<>> vus;
    const auto rappel = [&](int profondeur, nlohmann::json::parse_event_t evenement,
                            nlohmann::json& valeur) {
        if (profondeur == 1 && evenement == nlohmann::json::parse_event_t::key) {
            const auto& cle = valeur.get_ref<const std::string&>();
            for (std::string_view c : connus) {
                if (cle == c && !vus.insert(cle).second && double_connu.empty()) {
                    double_connu = cle;
                }
            }
        }
        return true;
    };
    // Analyse stricte, bornes explicites : tout contenu après la valeur est une erreur.
    // Les exceptions du lecteur ne sortent pas d'ici : elles deviennent le message du refus.
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(prepare->begin(), prepare->end(), rappel, true);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected("JSON mal formé : " + message_lecteur(e.what()));
    }
    if (!json.is_object()) {
        return std::unexpected(std::string("le contenu est ") + genre_json(json) +
                               ", pas un objet JSON");
    }
    if (!double_connu.empty()) {
        return std::unexpected("le membre « " + double_connu + " » est donné deux fois");
    }
    return json;
}

} // namespace detail
} // namespace serveur
