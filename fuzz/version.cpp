// Versions sémantiques : l'analyse est stricte et l'ordre est un ordre total (antisymétrie,
// transitivité, égalité seulement pour la même écriture). Entrée : trois textes séparés par 0x1E.

#include "mise_a_jour/version.hpp"

#include "commun.hpp"

#include <compare>
#include <optional>
#include <string>

namespace {

// Réécriture d'une version analysée.
std::string ecrire(const mise_a_jour::VersionSemantique& v) {
    std::string s = std::to_string(v.majeure) + "." + std::to_string(v.mineure) + "." +
                    std::to_string(v.correctif);
    for (std::size_t i = 0; i < v.pre_version.size(); ++i) {
        s += (i == 0 ? "-" : ".") + v.pre_version[i];
    }
    for (std::size_t i = 0; i < v.construction.size(); ++i) {
        s += (i == 0 ? "+" : ".") + v.construction[i];
    }
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    const auto morceaux = fuzz::parties(fuzz::texte(donnees, taille), 3);
    std::vector<mise_a_jour::VersionSemantique> lues;
    for (const auto m : morceaux) {
        (void)mise_a_jour::sans_v(m);
        auto v = mise_a_jour::analyser_version(m);
        if (!v) {
            continue;
        }
        // Stricte : la version analysée se réécrit exactement comme l'entrée.
        EXIGER(ecrire(*v) == m);
        lues.push_back(std::move(*v));
    }
    for (const auto& a : lues) {
        EXIGER((a <=> a) == std::strong_ordering::equal);
        for (const auto& b : lues) {
            const auto ab = a <=> b;
            const auto ba = b <=> a;
            EXIGER((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0));
            EXIGER((ab == 0) == (ecrire(a) == ecrire(b)));
            for (const auto& c : lues) {
                if (ab < 0 && (b <=> c) < 0) {
                    EXIGER((a <=> c) < 0);
                }
            }
        }
    }
    return 0;
}
