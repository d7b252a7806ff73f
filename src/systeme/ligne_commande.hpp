#pragma once
// Découpage d'une chaîne de paramètres selon les règles de l'analyseur de ligne de
// commande de Windows (runtime C) : c'est ainsi que le programme lancé les recevra.

#include <string>
#include <string_view>
#include <vector>

namespace systeme {

// Règles : espaces et tabulations séparent ; « " » ouvre ou ferme une partie citée ;
// 2n barres obliques inverses suivies de « " » donnent n barres et le guillemet agit,
// 2n+1 donnent n barres et un « " » littéral ; ailleurs les barres sont littérales ;
// « "" » dans une partie citée donne un « " » littéral.
std::vector<std::string> decouper_parametres(std::string_view parametres);

} // namespace systeme
