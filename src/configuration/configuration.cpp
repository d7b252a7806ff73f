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
    return marque == "none" ? std::string_view("unknown") : marque;
}

namespace {

#if defined(_WIN32)
constexpr std::string_view systeme_construit = "windows";
#elif defined(__linux__)
constexpr std::string_view systeme_construit = "linux";
#else
#error "système non pris en charge"
#endif

#if defined(__x86_64__) || defined(_M_X64)
constexpr std::string_view architecture_construite = "x86_64";
#elif defined(__i386__) || defined(_M_IX86)
constexpr std::string_view architecture_construite = "x86";
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr std::string_view architecture_construite = "aarch64";
#elif defined(__arm__) || defined(_M_ARM)
constexpr std::string_view architecture_construite = "arm";
#else
#error "architecture non prise en charge"
#endif

} // namespace

std::string_view systeme_cible() {
    return systeme_construit;
}

std::string_view architecture_cible() {
    return architecture_construite;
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
