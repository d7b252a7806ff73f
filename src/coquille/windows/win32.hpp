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

#include "systeme/windows/utf16.hpp"

#include <string>
#include <string_view>

namespace coquille::windows {

using systeme::windows::etroit;
using systeme::windows::large;

// Copie tronquée dans un tableau de taille fixe d'une structure Win32, toujours
// terminée par un NUL.
template <std::size_t N> void copier(wchar_t (&destination)[N], std::wstring_view source) {
    const std::size_t n = source.size() < N - 1 ? source.size() : N - 1;
    source.copy(destination, n);
    destination[n] = L'\0';
}

} // namespace coquille::windows
