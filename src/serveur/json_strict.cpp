#include "serveur/json_strict.hpp"

#include "serveur/json_texte.hpp"

#include <set>
#include <string>

namespace serveur {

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
