#pragma once
// Le pont côté hôte : scripts de page et gestionnaire de messages dans un monde
// isolé, une instance par vue web (par gestionnaire de contenu).

#include "coquille/pont.hpp"

#include <string>
#include <string_view>
#include <webkit2/webkit2.h>

namespace coquille::gtk {

// Ajoute les deux scripts et le gestionnaire « avec réponse » du monde isolé.
void installer_pont(WebKitUserContentManager* contenu);

// Un message du monde isolé : l'appel, tamponné de l'URL réelle du cadre. Le
// contexte vient de l'hôte (fenêtre, vue) et du tampon, jamais de la page.
void traiter_message(Pont& pont, const std::string& label, JSCValue* message,
                     WebKitScriptMessageReply* reponse);

} // namespace coquille::gtk
