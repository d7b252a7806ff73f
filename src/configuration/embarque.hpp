#pragma once
// Données produites à la construction par outils/embarquer (usage interne au module).

#include <cstddef>
#include <span>
#include <string_view>

namespace configuration::embarque {

struct Entree {
    std::string_view cle;       // "/index.html" …
    std::string_view type;      // type de contenu
    std::string_view compresse; // octets Brotli
    std::size_t taille;         // taille décompressée
};

std::span<const Entree> entrees();
std::string_view politique();
std::string_view empreinte_script();
std::string_view icone();

} // namespace configuration::embarque
