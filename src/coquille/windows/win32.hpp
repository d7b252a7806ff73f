#pragma once
// En-têtes Win32 de la coquille Windows, dans l'ordre qu'ils exigent, et les
// conversions entre UTF-8 (le reste du programme) et UTF-16 (l'API du système).

// clang-format off
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <string>
#include <string_view>

namespace coquille::windows {

inline std::wstring large(std::string_view utf8) {
    if (utf8.empty()) {
        return {};
    }
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring sortie(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) {
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), sortie.data(),
                            n);
    }
    return sortie;
}

inline std::string etroit(std::wstring_view texte) {
    if (texte.empty()) {
        return {};
    }
    const int n = WideCharToMultiByte(CP_UTF8, 0, texte.data(), static_cast<int>(texte.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string sortie(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) {
        WideCharToMultiByte(CP_UTF8, 0, texte.data(), static_cast<int>(texte.size()),
                            sortie.data(), n, nullptr, nullptr);
    }
    return sortie;
}

// Copie tronquée dans un tableau de taille fixe d'une structure Win32, toujours
// terminée par un NUL.
template <std::size_t N> void copier(wchar_t (&destination)[N], std::wstring_view source) {
    const std::size_t n = source.size() < N - 1 ? source.size() : N - 1;
    source.copy(destination, n);
    destination[n] = L'\0';
}

} // namespace coquille::windows
