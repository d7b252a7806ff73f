#pragma once
// Ce que la coquille WebView2 décide sans COM : le message d'un appel de page et la
// réponse qu'on lui renvoie, les réponses du schéma local, les décisions des crochets.
// Portable : essayé sous Linux comme sous Windows.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace coquille::webview2 {

// Un appel tel que la page l'envoie : « <id>:<appel JSON> » (l'identifiant se lit sans
// analyser le JSON, que seul le décodeur du pont lit, avec sa limite).
struct MessagePage {
    std::uint64_t id = 0;
    std::string_view appel;
};
std::optional<MessagePage> lire_message_page(std::string_view texte);

// Le message du pont portable : l'appel, l'adresse réelle du cadre appelant telle que
// WebView2 la donne (jamais ce que la page dit d'elle-même) et sa place.
std::string message_pour_pont(std::string_view appel, std::string_view url, bool haut);

// La réponse postée (PostWebMessageAsJson) au cadre qui a appelé.
std::string reponse_pour_page(std::uint64_t id, bool reussi, const nlohmann::ordered_json& valeur);

// Réponse du schéma local à une requête.
struct ReponseLocale {
    int statut = 404;
    std::string raison = "Not Found";
    std::string entetes; // lignes « Nom: valeur » séparées par CRLF
    std::string corps;
};
ReponseLocale servir_local(std::string_view url);

// Un sous-cadre charge comme sur le web, sauf une page locale, qui ne s'encadre pas.
bool navigation_sous_cadre_permise(std::string_view url);

// Le fichier qu'un téléchargement a réellement écrit, quand WebView2 ne l'a pas mis au
// nom réservé : la réservation vide reste à effacer.
bool reservation_a_effacer(std::string_view reserve, std::string_view ecrit);

} // namespace coquille::webview2
