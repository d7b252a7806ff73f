#pragma once
// Textes des erreurs Win32, tels que le système les donne (FormatMessageW, en UTF-16,
// converti en UTF-8) : jamais ceux de la page de codes ANSI du runtime C.
// windows.h doit être inclus avant.

#include <string>

namespace systeme::windows {

// `langue` 0 : celle de l'utilisateur. Sans texte : « erreur N ».
std::string texte_systeme(DWORD code, LANGID langue = 0);

} // namespace systeme::windows
