#include "configuration/configuration.hpp"

#include "configuration/embarque.hpp"

#include <cstddef>
#include <string>

namespace configuration {

const ReglagesMiseAJour& mise_a_jour() {
    static constexpr ReglagesMiseAJour reglages{
        .cle_publique = OMBRELIS_CLE_PUBLIQUE,
        .version_signee_requise = true,
        .mode_installation = "passive",
    };
    return reglages;
}

namespace {

// La marque vit dans l'exécutable sous la forme « ombrelis-type-paquet: » suivi du type,
// complété de NUL : l'étape d'empaquetage la réécrit sans reconstruire
// (outils/windows/marquer.py), si bien que le même programme part dans le programme
// d'installation et dans le paquet Windows Installer. `volatile` garde la lecture : le
// compilateur ne remplace pas la marque par sa valeur de construction.
constexpr std::size_t taille_prefixe = 21;
constexpr std::size_t taille_marque = 16;
[[gnu::used]] volatile const char marque[taille_prefixe + taille_marque] =
    "ombrelis-type-paquet:" OMBRELIS_TYPE_PAQUET;
static_assert(sizeof("ombrelis-type-paquet:") == taille_prefixe + 1);

} // namespace

std::string_view type_paquet() {
    static constexpr std::string_view connus[] = {"deb", "rpm", "appimage", "msi", "nsis"};
    std::string lue;
    for (std::size_t i = taille_prefixe; i < sizeof marque && marque[i] != '\0'; ++i) {
        lue += marque[i];
    }
    for (const auto type : connus) {
        if (lue == type) {
            return type;
        }
    }
    return "unknown"; // « none », ou une marque abîmée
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
