#pragma once
// Lecture de JSON reçu ou lu sur disque, sur nlohmann::json.

#include <expected>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace serveur {

// Le texte tel que nlohmann::json doit le lire. Son lexer prend un octet NUL pour la fin
// du texte et ignorerait ce qui suit : un NUL est refusé (aucun texte JSON valide n'en
// contient, dans une chaîne il doit être échappé). Il refuse aussi tout le texte pour un
// nombre au-delà du plus grand double : un tel nombre devient le plus grand double de son
// signe, et reste un nombre pour qui vérifie les types. L'erreur est un texte anglais,
// comme celles du lecteur.
std::expected<std::string, std::string> preparer_json(std::string_view texte);

namespace detail {

// Lecture stricte d'un objet JSON (interne à serveur) : rien après la valeur, pas de
// marque d'ordre des octets, aucun des membres connus donné deux fois.
std::optional<nlohmann::json> lire_objet_strict(std::string_view texte,
                                                std::initializer_list<std::string_view> connus);

} // namespace detail
} // namespace serveur
