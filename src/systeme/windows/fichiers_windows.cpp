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

#include <algorithm>
#include <cstdint>
#include <new>
#include <random>
#include <string>

namespace systeme {

namespace {

// Call this right after the failing call, before another API call can overwrite the thread's last
// error. A zero code would make an error_code that tests false, and `if (erreur)` would take the
// failure for success, so ERROR_WRITE_FAULT stands in for it.
std::error_code derniere_erreur() {
    const DWORD code = GetLastError();
    return {static_cast<int>(code != 0 ? code : ERROR_WRITE_FAULT), std::system_category()};
}

// Closes its handle on scope exit, early returns included; INVALID_HANDLE_VALUE means there is
// nothing to close. It is used as a local and not copied, since two copies would close the same
// handle twice.
struct Poignee {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Poignee() {
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        }
    }
};

} // namespace

std::expected<std::string, std::error_code> lire_fichier(const std::filesystem::path& chemin,
                                                         std::size_t taille_max) {
    // Sans FILE_FLAG_BACKUP_SEMANTICS un dossier ne s'ouvre pas ; on le nomme avant.
    const DWORD attributs = GetFileAttributesW(chemin.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so it must be ruled out before the directory bit
    // is tested. A missing path goes on to CreateFileW, which supplies the precise error.
    if (attributs != INVALID_FILE_ATTRIBUTES && (attributs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    }
    Poignee f;
    // Full sharing lets other processes write, rename or delete the file while it is read, hence
    // the second size check in the loop.
    f.h = CreateFileW(chemin.c_str(), GENERIC_READ,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f.h == INVALID_HANDLE_VALUE) {
        return std::unexpected(derniere_erreur());
    }
    // Seul un fichier sur disque compte : ni tube, ni console, ni périphérique.
    BY_HANDLE_FILE_INFORMATION infos{};
    if (GetFileType(f.h) != FILE_TYPE_DISK || !GetFileInformationByHandle(f.h, &infos)) {
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    // Tested again on the open handle, because the path may have come to name something else since
    // the first query.
    if ((infos.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    }
    const std::uint64_t taille =
        (std::uint64_t{infos.nFileSizeHigh} << 32) | std::uint64_t{infos.nFileSizeLow};
    // Refusing here keeps the reserve below within the caller's limit.
    if (taille > taille_max) {
        return std::unexpected(std::make_error_code(std::errc::file_too_large));
    }
    try {
        // La taille annoncée n'est qu'un indice : le fichier peut grandir pendant la lecture.
        std::string contenu;
        contenu.reserve(static_cast<std::size_t>(taille));
        char tampon[65536];
        while (true) {
            DWORD lus = 0;
            if (!ReadFile(f.h, tampon, sizeof tampon, &lus, nullptr)) {
                return std::unexpected(derniere_erreur());
            }
            // A successful read of zero bytes marks the end of the file.
            if (lus == 0) {
                return contenu;
            }
            // The content never exceeds taille_max, so the subtraction cannot wrap. With a limit
            // of 100 and 90 bytes read, a block of 10 passes and one of 11 is refused.
            if (lus > taille_max - contenu.size()) {
                return std::unexpected(std::make_error_code(std::errc::file_too_large));
            }
            contenu.append(tampon, lus);
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
    }
}

// Writes the content to a new file beside the target, flushes it, then renames it over the target.
// A failure before the rename leaves the old content in place. Deriving the temporary name from
// the target keeps both in one directory.
std::expected<void, std::error_code> remplacer_fichier(const std::filesystem::path& chemin,
                                                       std::string_view contenu) {
    // Windows refuse de remplacer une cible en lecture seule ; Wine la remplace. On la
    // refuse d'abord, avec le code que Windows donnerait.
    if (const DWORD attributs = GetFileAttributesW(chemin.c_str());
        attributs != INVALID_FILE_ATTRIBUTES && (attributs & FILE_ATTRIBUTE_READONLY) != 0) {
        return std::unexpected(std::error_code(ERROR_ACCESS_DENIED, std::system_category()));
    }
    std::random_device alea;
    std::filesystem::path temporaire = chemin;
    temporaire += L"." + std::to_wstring(alea()) + std::to_wstring(alea()) + L".tmp";

    std::error_code erreur;
    {
        // This inner block must end before the rename: the handle is opened without sharing, and
        // Windows would refuse to move the file while it is open.
        Poignee f;
        // CREATE_NEW fails if the name is taken, so an existing file is not overwritten, and
        // returning here leaves no temporary file behind.
        f.h = CreateFileW(temporaire.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f.h == INVALID_HANDLE_VALUE) {
            return std::unexpected(derniere_erreur());
        }
        while (!erreur && !contenu.empty()) {
            DWORD ecrits = 0;
            // WriteFile takes a 32-bit count, so a block is capped at 1 GiB. The view then
            // advances by the bytes actually written, which may be fewer.
            const DWORD morceau =
                static_cast<DWORD>(std::min<std::size_t>(contenu.size(), 1u << 30));
            if (!WriteFile(f.h, contenu.data(), morceau, &ecrits, nullptr)) {
                erreur = derniere_erreur();
            }
            contenu.remove_prefix(ecrits);
        }
        // Flushed before the rename, so that the target's name does not come to point at data
        // still in the cache.
        if (!erreur && !FlushFileBuffers(f.h)) {
            erreur = derniere_erreur();
        }
    }
    if (!erreur && !MoveFileExW(temporaire.c_str(), chemin.c_str(),
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        erreur = derniere_erreur();
    }
    if (erreur) {
        // The error was saved earlier, so this deletion cannot replace the code that is returned.
        DeleteFileW(temporaire.c_str());
        return std::unexpected(erreur);
    }
    return {};
}

// CREATE_NEW joins the existence test and the creation in one step, so two callers cannot both
// succeed on the same path. The new file stays empty.
std::expected<void, std::error_code> creer_fichier_neuf(const std::filesystem::path& chemin) {
    Poignee f;
    f.h = CreateFileW(chemin.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                      nullptr);
    if (f.h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // An existing file gets the portable file_exists code, which callers can test without
        // knowing Win32 codes.
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) {
            return std::unexpected(std::make_error_code(std::errc::file_exists));
        }
        return std::unexpected(derniere_erreur());
    }
    return {};
}

} // namespace systeme
