#pragma once
// Contrôle d'adresse : ce que la personne a tapé → adresse canonique du serveur.

#include "url/url.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace serveur {

// Adresse canonique ("https://hôte[:port]/"), ou le message français du refus.
std::expected<url::Url, std::string> verifier_adresse(std::string_view texte);

} // namespace serveur
