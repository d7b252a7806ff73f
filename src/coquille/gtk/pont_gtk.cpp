#include "pont_gtk.hpp"

#include "fil_interface.hpp"
#include "scripts.hpp"

#include <memory>

namespace coquille::gtk {

namespace {

void ajouter_script(WebKitUserContentManager* contenu, std::string_view source, const char* monde) {
    const std::string texte(source);
    WebKitUserScript* script =
        monde
            ? webkit_user_script_new_for_world(texte.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, monde,
                                               nullptr, nullptr)
            : webkit_user_script_new(texte.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(contenu, script);
    webkit_user_script_unref(script);
}

// La réponse de WebKit et son contexte JavaScript, gardés jusqu'à la réponse
// (qui peut venir bien plus tard d'un fil de travail) et rendus sur le fil
// d'interface.
struct ReponseWebKit {
    WebKitScriptMessageReply* reponse;
    JSCContext* contexte;
    bool donnee = false;

    // Un texte venu d'ailleurs (système, serveur) peut ne pas être de l'UTF-8 valide :
    // remplacé plutôt qu'une exception dans un rappel de la boucle.
    static std::string en_texte(const nlohmann::ordered_json& valeur) {
        return valeur.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }

    ReponseWebKit(WebKitScriptMessageReply* r, JSCContext* c)
        : reponse(webkit_script_message_reply_ref(r)), contexte(JSC_CONTEXT(g_object_ref(c))) {}
    ~ReponseWebKit() {
        if (!donnee) {
            webkit_script_message_reply_return_error_message(reponse, "Réponse abandonnée");
        }
        webkit_script_message_reply_unref(reponse);
        g_object_unref(contexte);
    }
    ReponseWebKit(const ReponseWebKit&) = delete;
    ReponseWebKit& operator=(const ReponseWebKit&) = delete;

    void donner(bool reussi, const nlohmann::ordered_json& valeur) {
        if (donnee) {
            return;
        }
        donnee = true;
        if (reussi) {
            JSCValue* texte = jsc_value_new_string(contexte, en_texte(valeur).c_str());
            webkit_script_message_reply_return_value(reponse, texte);
            g_object_unref(texte);
        } else {
            const std::string message =
                valeur.is_string() ? valeur.get<std::string>() : en_texte(valeur);
            webkit_script_message_reply_return_error_message(reponse, message.c_str());
        }
    }
};

// Détruit la réponse sur le fil d'interface, d'où qu'on la lâche.
std::shared_ptr<ReponseWebKit> garder(WebKitScriptMessageReply* reponse, JSCContext* contexte) {
    auto detenue = std::make_unique<ReponseWebKit>(reponse, contexte);
    return {detenue.release(),
            [](ReponseWebKit* r) { poster([r] { std::unique_ptr<ReponseWebKit> fin(r); }); }};
}

} // namespace

void installer_pont(WebKitUserContentManager* contenu) {
    ajouter_script(contenu, script_pont_isole(), monde_pont);
    ajouter_script(contenu, script_pont_page(), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        contenu, gestionnaire_pont, monde_pont);
}

void traiter_message(Pont& pont, const std::string& label, JSCValue* message,
                     WebKitScriptMessageReply* reponse) {
    auto garde = garder(reponse, jsc_value_get_context(message));
    Reponse vers_page([garde](bool reussi, const nlohmann::ordered_json& valeur) {
        poster([garde, reussi, valeur] { garde->donner(reussi, valeur); });
    });

    if (!jsc_value_is_string(message)) {
        vers_page.rejeter("Appel illisible.");
        return;
    }
    // Décodé par le pont portable : la même lecture et la même limite pour toutes les
    // coquilles, avant toute copie.
    char* brut = jsc_value_to_string(message);
    const std::string texte = brut ? brut : "";
    g_free(brut);
    pont.recevoir_message(texte, label, vers_page);
}

} // namespace coquille::gtk
