/*
 * Gives the rest of the program its build-time settings. The update key and package mark come from
 * macros, while the policy, script hash and icon are forwarded from the generated embarque
 * functions.
 */
#include "configuration/configuration.hpp"

#include "configuration/embarque.hpp"

namespace configuration {

const ReglagesMiseAJour& mise_a_jour() {
    static constexpr ReglagesMiseAJour reglages{
        .cle_publique = OMBRELIS_CLE_PUBLIQUE,
        .version_signee_requise = true,
        .mode_installation = "passive",
    };
    return reglages;
}

std::string_view type_paquet() {
    constexpr std::string_view marque = OMBRELIS_TYPE_PAQUET;
    // "none" becomes "unknown"; another mark, such as "deb", passes through unchanged.
    return marque == "none" ? std::string_view("unknown") : marque;
}

std::string_view politique_securite() {
    return embarque::politique();
}

std::string_view empreinte_script() {
    return embarque::empreinte_script();
}

std::string_view icone_fenetre() {
    return embarque::icone();
}

} // namespace configuration
