#pragma once
// Sortie des programmes en console (ombrelis-reglages) : du texte UTF-8, lisible dans
// une console comme dans un fichier ou un tube.

#include <string_view>

namespace systeme {

enum class Flux { sortie, erreur };

// Écrit tout le texte, d'un bloc. Dans une console Windows, le texte passe en UTF-16
// (la page de code de la console n'y change rien) ; ailleurs, les octets tels quels.
// Faux si l'écriture a échoué (tube fermé, disque plein).
bool ecrire_console(Flux flux, std::string_view utf8);

} // namespace systeme
