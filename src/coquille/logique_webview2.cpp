/*
 * Turns WebView2 traffic into plain values and back, without touching COM. A page's text is split
 * by lire_message_page into a number and a call, message_pour_pont wraps that call with facts
 * about its frame, and reponse_pour_page carries the same number back so the page can pair answer
 * and call. Beside that path, servir_local answers requests for embedded pages, and two small
 * predicates settle frame navigation and leftover download files.
 */
#include "coquille/logique_webview2.hpp"

#include "configuration/configuration.hpp"
#include "coquille/origine_locale.hpp"
#include "coquille/pont.hpp"
#include "url/url.hpp"

#include <charconv>

namespace coquille::webview2 {

namespace {

std::string en_texte(const nlohmann::ordered_json& valeur) {
    // Un texte venu d'ailleurs peut ne pas être de l'UTF-8 valide : remplacé.
    return valeur.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace

std::optional<MessagePage> lire_message_page(std::string_view texte) {
    const auto deux_points = texte.find(':');
    // Twenty characters are enough for the largest 64-bit number, 18446744073709551615; a colon
    // further along cannot end a valid number.
    if (deux_points == std::string_view::npos || deux_points == 0 || deux_points > 20) {
        return std::nullopt;
    }
    MessagePage message;
    const char* fin = texte.data() + deux_points;
    const auto [ou, erreur] = std::from_chars(texte.data(), fin, message.id);
    // Parsing must consume everything before the colon: "12a:x" stops at the "a" and is refused,
    // as are an overflow and the number 0.
    if (erreur != std::errc{} || ou != fin || message.id == 0) {
        return std::nullopt;
    }
    // This is a view into texte, so the caller's buffer must outlive the returned message.
    message.appel = texte.substr(deux_points + 1);
    return message;
}

std::string message_pour_pont(std::string_view appel, std::string_view url, bool haut) {
    nlohmann::ordered_json message;
    // The call travels as a JSON string, not as nested JSON: its quotes are escaped, so nothing
    // inside it can overwrite url or haut.
    message["appel"] = std::string(appel);
    message["url"] = std::string(url);
    message["haut"] = haut;
    return en_texte(message);
}

std::string reponse_pour_page(std::uint64_t id, bool reussi, const nlohmann::ordered_json& valeur) {
    nlohmann::ordered_json reponse;
    reponse["ombrelis"] = "reponse";
    reponse["id"] = id;
    reponse["ok"] = reussi;
    if (reussi) {
        reponse["valeur"] = valeur;
    } else {
        // A value that is not a string is serialised first, so the page receives text in erreur
        // whatever was passed.
        reponse["erreur"] = valeur.is_string() ? valeur : nlohmann::ordered_json(en_texte(valeur));
    }
    return en_texte(reponse);
}

ReponseLocale servir_local(std::string_view adresse) {
    ReponseLocale reponse;
    // Seul l'hôte de l'origine locale existe ; requête et fragment ne comptent pas.
    const auto analysee = url::parse(adresse);
    // Any mismatch, a port or credentials included, returns the untouched default answer, a 404.
    if (!analysee || analysee->scheme() != schema_local ||
        analysee->serialized_host() != hote_local || analysee->port_number() ||
        !analysee->username().empty() || !analysee->password().empty()) {
        return reponse;
    }
    auto ressource = configuration::ressource(analysee->pathname());
    if (!ressource) {
        return reponse;
    }
    reponse.statut = 200;
    reponse.raison = "OK";
    reponse.entetes =
        "Content-Type: " + std::string(ressource->type) +
        "\r\nContent-Security-Policy: " + std::string(configuration::politique_securite()) +
        "\r\nX-Content-Type-Options: nosniff";
    reponse.corps = std::move(ressource->contenu);
    return reponse;
}

bool navigation_sous_cadre_permise(std::string_view url) {
    return !page_locale(url);
}

bool reservation_a_effacer(std::string_view reserve, std::string_view ecrit) {
    return !reserve.empty() && !ecrit.empty() && reserve != ecrit;
}

} // namespace coquille::webview2
