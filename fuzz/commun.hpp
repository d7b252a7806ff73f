#pragma once
// Outils partagés des cibles : l'entrée en texte, ses parties, et l'invariant qui, rompu,
// arrête le programme (libFuzzer garde alors l'entrée comme trouvaille).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace fuzz {

inline std::string_view texte(const std::uint8_t* donnees, std::size_t taille) {
    return {reinterpret_cast<const char*>(donnees), taille};
}

// Parties d'une entrée séparées par l'octet 0x1E (séparateur d'enregistrements).
inline std::vector<std::string_view> parties(std::string_view entree, std::size_t au_plus) {
    std::vector<std::string_view> sortie;
    while (sortie.size() + 1 < au_plus) {
        const auto fin = entree.find('\x1e');
        if (fin == std::string_view::npos) {
            break;
        }
        sortie.push_back(entree.substr(0, fin));
        entree.remove_prefix(fin + 1);
    }
    sortie.push_back(entree);
    return sortie;
}

#define EXIGER(condition)                                                                          \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "invariant rompu : %s (%s:%d)\n", #condition, __FILE__,           \
                         __LINE__);                                                                \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

} // namespace fuzz
