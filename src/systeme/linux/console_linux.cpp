// Sortie en console sous Linux : les octets UTF-8 tels quels.

#include "systeme/console.hpp"

#include <cstdio>

namespace systeme {

bool ecrire_console(Flux flux, std::string_view utf8) {
    std::FILE* f = flux == Flux::sortie ? stdout : stderr;
    const bool ecrit = std::fwrite(utf8.data(), 1, utf8.size(), f) == utf8.size();
    return std::fflush(f) == 0 && ecrit;
}

} // namespace systeme
