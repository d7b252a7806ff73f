#pragma once
// Lecture stricte d'un objet JSON (interne à serveur) : rien après la valeur, pas de
// marque d'ordre des octets, aucun des membres connus donné deux fois.

#include <expected>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace serveur::detail {

// L'objet, ou pourquoi il est refusé (le message du lecteur JSON porte ligne et colonne).
std::expected<nlohmann::json, std::string>
lire_objet_strict(std::string_view texte, std::initializer_list<std::string_view> connus);

// « un tableau », « une chaîne de caractères »… : le genre d'une valeur, pour un message.
const char* genre_json(const nlohmann::json& valeur);

} // namespace serveur::detail
