#pragma once
// Scripts injectés dans chaque cadre de chaque page.

#include <string_view>

namespace coquille::gtk {

// Monde principal : le global figé __HOTE__ et le relais vers le monde isolé.
std::string_view script_pont_page();
// Monde isolé : tamponne chaque appel de l'URL réelle du cadre et l'envoie à l'hôte.
std::string_view script_pont_isole();

// Nom du monde isolé et du gestionnaire de messages.
inline constexpr const char* monde_pont = "ombrelis-pont";
inline constexpr const char* gestionnaire_pont = "ombrelis";

} // namespace coquille::gtk
