#pragma once
// Sonde du serveur : GET de « api/bureau », réponse attendue { "logiciel": "planivo" }.

#include <expected>
#include <string>

#include "http/client.hpp"
#include "url/url.hpp"

namespace serveur {

struct Presentation {
    std::string logiciel;
};

// Succès, ou le message français de l'échec. Chaque appel fabrique un client neuf.
std::expected<void, std::string> sonder_serveur(const url::Url& adresse,
                                                const http::FabriqueClient& fabrique);

} // namespace serveur
