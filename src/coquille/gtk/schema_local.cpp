/*
 * Answers requests for the local scheme from resources held in memory. enregistrer_schema_local
 * ties the scheme to servir on a web context; WebKit then calls servir for each request, which
 * ends either in a 200 response with its security headers or, through refuser, in a "not found"
 * error. Each path must finish the request exactly once.
 */
#include "schema_local.hpp"

#include "configuration/configuration.hpp"
#include "coquille/origine_locale.hpp"

#include <memory>
#include <string>

namespace coquille::gtk {

namespace {

void refuser(WebKitURISchemeRequest* requete) {
    GError* erreur = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Page introuvable.");
    webkit_uri_scheme_request_finish_error(requete, erreur);
    g_error_free(erreur);
}

void servir(WebKitURISchemeRequest* requete, gpointer) {
    const std::string adresse = webkit_uri_scheme_request_get_uri(requete);
    // Seul l'hôte de l'origine locale existe.
    const std::string attendu = std::string(origine_locale) + "/";
    if (!adresse.starts_with(attendu)) {
        refuser(requete);
        return;
    }
    const char* chemin = webkit_uri_scheme_request_get_path(requete);
    auto ressource = configuration::ressource(chemin ? chemin : "");
    if (!ressource) {
        refuser(requete);
        return;
    }
    const auto taille = static_cast<gint64>(ressource->contenu.size());
    // g_bytes_new copies the content, so the stream does not depend on ressource, which disappears
    // when this function returns. Each object takes its own reference, which is why ours is
    // dropped right after handing it over.
    GBytes* octets = g_bytes_new(ressource->contenu.data(), ressource->contenu.size());
    GInputStream* flux = g_memory_input_stream_new_from_bytes(octets);
    g_bytes_unref(octets);
    WebKitURISchemeResponse* reponse = webkit_uri_scheme_response_new(flux, taille);
    g_object_unref(flux);
    const std::string type(ressource->type);
    webkit_uri_scheme_response_set_content_type(reponse, type.c_str());
    webkit_uri_scheme_response_set_status(reponse, 200, "OK");
    SoupMessageHeaders* entetes = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    const std::string politique(configuration::politique_securite());
    soup_message_headers_append(entetes, "Content-Security-Policy", politique.c_str());
    soup_message_headers_append(entetes, "Content-Type", type.c_str());
    soup_message_headers_append(entetes, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(reponse, entetes); // prend les en-têtes
    webkit_uri_scheme_request_finish_with_response(requete, reponse);
    g_object_unref(reponse);
}

} // namespace

void enregistrer_schema_local(WebKitWebContext* contexte) {
    const std::string schema(schema_local);
    webkit_web_context_register_uri_scheme(contexte, schema.c_str(), servir, nullptr, nullptr);
    WebKitSecurityManager* securite = webkit_web_context_get_security_manager(contexte);
    webkit_security_manager_register_uri_scheme_as_display_isolated(securite, schema.c_str());
}

} // namespace coquille::gtk
