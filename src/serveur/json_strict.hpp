#pragma once
// Lecture stricte d'un objet JSON (interne à serveur) : rien après la valeur, pas de
// marque d'ordre des octets, aucun des membres connus donné deux fois.

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace serveur::detail {

std::optional<nlohmann::json> lire_objet_strict(std::string_view texte,
                                                std::initializer_list<std::string_view> connus);

} // namespace serveur::detail
