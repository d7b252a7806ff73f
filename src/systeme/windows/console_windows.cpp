// Sortie en console sous Windows. Une vraie console reçoit de l'UTF-16 (WriteConsoleW) :
// des octets UTF-8 s'y afficheraient dans la page de code OEM (« RÃ©glages »). Un fichier
// ou un tube reçoit les octets UTF-8 tels quels, sans conversion des fins de ligne.

// clang-format off
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// clang-format on

#include "systeme/console.hpp"
#include "systeme/windows/utf16.hpp"

#include <algorithm>
#include <string>

namespace systeme {

bool ecrire_console(Flux flux, std::string_view utf8) {
    const HANDLE h = GetStdHandle(flux == Flux::sortie ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD mode = 0;
    if (GetConsoleMode(h, &mode)) {
        const std::wstring texte = windows::large(utf8);
        // Par morceaux : les anciennes consoles refusent les écritures trop longues.
        for (std::size_t debut = 0; debut < texte.size();) {
            DWORD morceau = static_cast<DWORD>(std::min<std::size_t>(texte.size() - debut, 8192));
            // Jamais une paire de substitution coupée en deux écritures.
            if (morceau > 1 && IS_HIGH_SURROGATE(texte[debut + morceau - 1])) {
                --morceau;
            }
            DWORD ecrits = 0;
            if (!WriteConsoleW(h, texte.data() + debut, morceau, &ecrits, nullptr) || ecrits == 0) {
                return false;
            }
            debut += ecrits;
        }
        return true;
    }
    for (std::size_t debut = 0; debut < utf8.size();) {
        const DWORD morceau =
            static_cast<DWORD>(std::min<std::size_t>(utf8.size() - debut, 1 << 20));
        DWORD ecrits = 0;
        if (!WriteFile(h, utf8.data() + debut, morceau, &ecrits, nullptr) || ecrits == 0) {
            return false;
        }
        debut += ecrits;
    }
    return true;
}

} // namespace systeme
