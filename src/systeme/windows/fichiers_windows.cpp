// clang-format off
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// clang-format on

#include "systeme/fichiers.hpp"

#include <random>
#include <string>

namespace systeme {

namespace {

std::error_code derniere_erreur() {
    const DWORD code = GetLastError();
    return {static_cast<int>(code != 0 ? code : ERROR_WRITE_FAULT), std::system_category()};
}

struct Poignee {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Poignee() {
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        }
    }
};

} // namespace

std::expected<void, std::error_code> remplacer_fichier(const std::filesystem::path& chemin,
                                                       std::string_view contenu) {
    std::random_device alea;
    std::filesystem::path temporaire = chemin;
    temporaire += L"." + std::to_wstring(alea()) + std::to_wstring(alea()) + L".tmp";

    std::error_code erreur;
    {
        Poignee f;
        f.h = CreateFileW(temporaire.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f.h == INVALID_HANDLE_VALUE) {
            return std::unexpected(derniere_erreur());
        }
        while (!erreur && !contenu.empty()) {
            DWORD ecrits = 0;
            const DWORD morceau =
                static_cast<DWORD>(std::min<std::size_t>(contenu.size(), 1u << 30));
            if (!WriteFile(f.h, contenu.data(), morceau, &ecrits, nullptr)) {
                erreur = derniere_erreur();
            }
            contenu.remove_prefix(ecrits);
        }
        if (!erreur && !FlushFileBuffers(f.h)) {
            erreur = derniere_erreur();
        }
    }
    if (!erreur && !MoveFileExW(temporaire.c_str(), chemin.c_str(),
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        erreur = derniere_erreur();
    }
    if (erreur) {
        DeleteFileW(temporaire.c_str());
        return std::unexpected(erreur);
    }
    return {};
}

} // namespace systeme
