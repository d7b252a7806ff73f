#pragma once
// Pages locales : le schéma de l'origine locale, servi depuis les ressources
// embarquées avec leur type et la politique de sécurité.

#include <webkit2/webkit2.h>

namespace coquille::gtk {

// Enregistre le schéma sur le contexte, isolé à l'affichage : aucune page d'un
// autre schéma ne peut l'encadrer, le charger ni le lire. Jamais d'en-tête CORS.
void enregistrer_schema_local(WebKitWebContext* contexte);

} // namespace coquille::gtk
