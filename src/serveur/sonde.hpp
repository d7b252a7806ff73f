#pragma once
// Sonde du serveur : GET de « api/bureau », réponse attendue { "logiciel": "planivo" }.

#include "http/client.hpp"
#include "url/url.hpp"

#include <expected>
#include <string>

namespace serveur {

// Succès, ou le message français de l'échec. Chaque appel fabrique un client neuf.
std::expected<void, std::string> sonder_serveur(const url::Url& adresse,
                                                const http::FabriqueClient& fabrique);
// La même avec le client du système (http::client_systeme).
std::expected<void, std::string> sonder_serveur(const url::Url& adresse);
// Le message d'un échec de la requête, tel que la sonde le rend (aussi pour une page du
// serveur que la fenêtre n'a pas pu charger).
std::string message_d_echec(const http::Echec& echec);

} // namespace serveur
