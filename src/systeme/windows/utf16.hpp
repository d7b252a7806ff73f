#pragma once
// Conversions entre UTF-8 (le reste du programme) et UTF-16 (l'API Win32), pour les
// couches Windows. Une séquence invalide devient U+FFFD, comme le fait le système.
// windows.h doit être inclus avant.

#include <string>
#include <string_view>

namespace systeme::windows {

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
        WideCharToMultiByte(CP_UTF8, 0, texte.data(), static_cast<int>(texte.size()), sortie.data(),
                            n, nullptr, nullptr);
    }
    return sortie;
}

} // namespace systeme::windows
