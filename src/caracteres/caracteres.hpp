#pragma once
// Outils de texte partagés par tous les modules : casse ASCII, réparation de l'UTF-8
// (celle du standard Encoding, que suit le standard URL), chemins <-> UTF-8. En-tête
// seul : il ne dépend que de la bibliothèque standard.

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>

namespace caracteres {

constexpr char minuscule_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string minuscules_ascii(std::string_view s) {
    std::string resultat(s);
    std::ranges::transform(resultat, resultat.begin(), minuscule_ascii);
    return resultat;
}

constexpr bool egal_sans_casse_ascii(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
               return minuscule_ascii(x) == minuscule_ascii(y);
           });
}

// Décodage UTF-8 du standard Encoding : chaque sous-suite invalide maximale devient U+FFFD
// (« a\xE2\x82b » en donne un seul). Renvoie vrai (et laisse `sortie` vide) si l'entrée
// est déjà valide.
inline bool reparer_utf8(std::string_view entree, std::string& sortie) {
    constexpr std::string_view remplacement = "\xEF\xBF\xBD";
    bool valide = true;
    std::size_t debut_sequence = 0; // début de la séquence en cours (ou de la prochaine)
    int attendus = 0;
    int vus = 0;
    unsigned char bas = 0x80;
    unsigned char haut = 0xBF;

    const auto signaler = [&](std::size_t fin_valide) {
        if (valide) {
            valide = false;
            sortie.reserve(entree.size() + 8);
            sortie.assign(entree.substr(0, fin_valide));
        }
        sortie += remplacement;
    };

    std::size_t i = 0;
    while (i < entree.size()) {
        const auto b = static_cast<unsigned char>(entree[i]);
        if (attendus == 0) {
            debut_sequence = i;
            if (b < 0x80) {
                if (!valide) {
                    sortie += static_cast<char>(b);
                }
            } else if (b >= 0xC2 && b <= 0xDF) {
                attendus = 1;
            } else if (b >= 0xE0 && b <= 0xEF) {
                bas = b == 0xE0 ? 0xA0 : 0x80;
                haut = b == 0xED ? 0x9F : 0xBF;
                attendus = 2;
            } else if (b >= 0xF0 && b <= 0xF4) {
                bas = b == 0xF0 ? 0x90 : 0x80;
                haut = b == 0xF4 ? 0x8F : 0xBF;
                attendus = 3;
            } else {
                signaler(i);
            }
            ++i;
            continue;
        }
        if (b < bas || b > haut) {
            // Séquence interrompue : U+FFFD, puis l'octet est relu.
            attendus = vus = 0;
            bas = 0x80;
            haut = 0xBF;
            signaler(debut_sequence);
            continue;
        }
        bas = 0x80;
        haut = 0xBF;
        ++i;
        if (++vus == attendus) {
            if (!valide) {
                sortie.append(entree.substr(debut_sequence, i - debut_sequence));
            }
            attendus = vus = 0;
        }
    }
    if (attendus != 0) {
        signaler(debut_sequence);
    }
    return valide;
}

// Le texte, ses suites invalides remplacées par U+FFFD.
inline std::string utf8_repare(std::string_view entree) {
    std::string repare;
    return reparer_utf8(entree, repare) ? std::string(entree) : repare;
}

// Un chemin fait d'un texte UTF-8, sans passer par la page de codes du système (Windows
// la prendrait pour celle des chaînes étroites).
inline std::filesystem::path chemin_utf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string utf8_du_chemin(const std::filesystem::path& chemin) {
    const std::u8string u8 = chemin.u8string();
    return std::string(u8.begin(), u8.end());
}

} // namespace caracteres
