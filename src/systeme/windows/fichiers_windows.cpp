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
#include "systeme/windows/erreurs.hpp"
#include "systeme/windows/utf16.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>
#include <random>
#include <string>

namespace systeme {

namespace {

// Must run before any other Win32 call that could change the last error. Code 0 becomes
// ERROR_WRITE_FAULT, so the result can't test as success.
std::error_code derniere_erreur() {
    const DWORD code = GetLastError();
    return {static_cast<int>(code != 0 ? code : ERROR_WRITE_FAULT), std::system_category()};
}

// Closes its handle on scope exit. The empty state is INVALID_HANDLE_VALUE, not null, because that
// is what CreateFileW returns on failure. Don't copy a filled one: both copies would close the
// same handle.
struct Poignee {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Poignee() {
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        }
    }
};

std::error_code tout_ecrire(HANDLE h, std::string_view contenu) {
    while (!contenu.empty()) {
        DWORD ecrits = 0;
        // WriteFile takes a 32-bit count. Capping each piece at 1 << 30 bytes keeps the cast
        // exact: 3 GiB go out in at least three calls.
        const DWORD morceau = static_cast<DWORD>(std::min<std::size_t>(contenu.size(), 1u << 30));
        if (!WriteFile(h, contenu.data(), morceau, &ecrits, nullptr)) {
            return derniere_erreur();
        }
        contenu.remove_prefix(ecrits);
    }
    return {};
}

} // namespace

std::expected<std::string, std::error_code> lire_fichier(const std::filesystem::path& chemin,
                                                         std::size_t taille_max) {
    // Sans FILE_FLAG_BACKUP_SEMANTICS un dossier ne s'ouvre pas ; on le nomme avant.
    const DWORD attributs = GetFileAttributesW(chemin.c_str());
    if (attributs != INVALID_FILE_ATTRIBUTES && (attributs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    }
    Poignee f;
    // Sharing read, write and delete lets other programs keep using the file while it is read,
    // which is why its size may change below.
    f.h = CreateFileW(chemin.c_str(), GENERIC_READ,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f.h == INVALID_HANDLE_VALUE) {
        return std::unexpected(derniere_erreur());
    }
    // Seul un fichier sur disque compte : ni tube, ni console, ni périphérique.
    BY_HANDLE_FILE_INFORMATION infos{};
    // The type is tested first, so the file information is only requested for a disk file.
    if (GetFileType(f.h) != FILE_TYPE_DISK || !GetFileInformationByHandle(f.h, &infos)) {
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    // Checked again on the open handle, since the path may have changed hands after the first
    // test.
    if ((infos.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    }
    // Win32 gives the size in two 32-bit halves: high 1 and low 5 make 4294967296 + 5 =
    // 4294967301.
    const std::uint64_t taille =
        (std::uint64_t{infos.nFileSizeHigh} << 32) | std::uint64_t{infos.nFileSizeLow};
    // Past this test the size fits in size_t, because taille_max does, so the cast given to
    // reserve loses nothing.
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
            // A successful read of zero bytes marks the end of the file; this is the loop's only
            // successful exit.
            if (lus == 0) {
                return contenu;
            }
            // The content held never exceeds taille_max, so the subtraction can't wrap. With a cap
            // of 100 and 90 bytes held, a read of 11 is refused.
            if (lus > taille_max - contenu.size()) {
                return std::unexpected(std::make_error_code(std::errc::file_too_large));
            }
            contenu.append(tampon, lus);
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
    }
}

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
    // The suffix extends the whole path with += rather than adding a component, so the temporary
    // sits beside the target and the final move stays in one folder.
    temporaire += L"." + std::to_wstring(alea()) + std::to_wstring(alea()) + L".tmp";

    std::error_code erreur;
    {
        // This block closes the handle before the move. It was opened without sharing, so renaming
        // or deleting the file while it is open would fail.
        Poignee f;
        f.h = CreateFileW(temporaire.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
        // Returns without deleting anything: with CREATE_NEW, a failure may mean the name belongs
        // to another file.
        if (f.h == INVALID_HANDLE_VALUE) {
            return std::unexpected(derniere_erreur());
        }
        erreur = tout_ecrire(f.h, contenu);
        // Forces the data to disk before the move puts it under the final name.
        if (!erreur && !FlushFileBuffers(f.h)) {
            erreur = derniere_erreur();
        }
    }
    // Skipped after a write error, so the old target survives intact. MOVEFILE_WRITE_THROUGH makes
    // the call return only once the move has reached the disk.
    if (!erreur && !MoveFileExW(temporaire.c_str(), chemin.c_str(),
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        erreur = derniere_erreur();
    }
    // The cause is already stored in erreur, so DeleteFileW may change the last error without
    // harm.
    if (erreur) {
        DeleteFileW(temporaire.c_str());
        return std::unexpected(erreur);
    }
    return {};
}

std::expected<void, std::error_code> creer_fichier_neuf(const std::filesystem::path& chemin,
                                                        std::string_view contenu, Droits) {
    Poignee f;
    f.h = CreateFileW(chemin.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                      nullptr);
    if (f.h == INVALID_HANDLE_VALUE) {
        // Both "already exists" codes become the portable file_exists, the value callers can
        // compare on any platform. Other codes keep their Win32 value: nothing has changed the
        // last error when derniere_erreur reads it again.
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) {
            return std::unexpected(std::make_error_code(std::errc::file_exists));
        }
        return std::unexpected(derniere_erreur());
    }
    std::error_code erreur = tout_ecrire(f.h, contenu);
    // CloseHandle comes first in the condition so that it runs even after a failed write; its own
    // error is kept only when there is no earlier one.
    if (!CloseHandle(f.h) && !erreur) {
        erreur = derniere_erreur();
    }
    // Stops the destructor from closing the handle a second time. The close also has to precede
    // DeleteFileW, since the file was opened without sharing.
    f.h = INVALID_HANDLE_VALUE;
    if (erreur) {
        DeleteFileW(chemin.c_str());
        return std::unexpected(erreur);
    }
    return {};
}

std::expected<void, std::error_code> creer_dossiers(const std::filesystem::path& chemin) {
    // Dossier par dossier depuis la racine : le code de l'échec est celui de Win32 (un
    // lecteur absent donne « chemin introuvable »), pas la traduction du runtime C.
    std::filesystem::path actuel = chemin.root_path();
    for (const auto& partie : chemin.relative_path()) {
        // A trailing separator gives an empty last component, which names no folder.
        if (partie.empty()) {
            continue;
        }
        actuel /= partie;
        if (CreateDirectoryW(actuel.c_str(), nullptr)) {
            continue;
        }
        // Saved now because GetFileAttributesW can replace the last error.
        const std::error_code erreur = derniere_erreur();
        const DWORD attributs = GetFileAttributesW(actuel.c_str());
        // Creation is attempted before any test, and whatever the error code, a directory found at
        // that path counts as success. A file of the same name stops the walk with the original
        // error.
        if (attributs == INVALID_FILE_ATTRIBUTES || (attributs & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            return std::unexpected(erreur);
        }
    }
    return {};
}

namespace windows {

std::string texte_systeme(DWORD code, LANGID langue) {
    wchar_t* tampon = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and writes its address into tampon, hence
    // the cast of a pointer to a pointer. IGNORE_INSERTS leaves markers such as %1 as they are,
    // since no arguments are passed.
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, langue, reinterpret_cast<wchar_t*>(&tampon), 0, nullptr);
    if (n == 0 || tampon == nullptr) {
        return "erreur " + std::to_string(code);
    }
    // Frees the buffer with LocalFree, as FormatMessageW requires. The view below points into it,
    // so etroit has to build its own string before this guard goes.
    std::unique_ptr<wchar_t, decltype(&LocalFree)> garde(tampon, &LocalFree);
    std::wstring_view texte(tampon, n);
    // System messages usually end with a line break, which would spoil a text placed inside a
    // sentence.
    while (!texte.empty() &&
           (texte.back() == L'\r' || texte.back() == L'\n' || texte.back() == L' ')) {
        texte.remove_suffix(1);
    }
    return etroit(texte);
}

} // namespace windows

namespace {

// Les codes errno que le runtime C et std::filesystem rendent, et leur équivalent Win32 :
// leur texte est alors celui du système, pas l'anglais du runtime C.
DWORD code_win32(int code_errno) {
    switch (code_errno) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case ENOSPC:
        return ERROR_DISK_FULL;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case ENOTDIR:
        return ERROR_DIRECTORY;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    case EBUSY:
        return ERROR_BUSY;
    case EXDEV:
        return ERROR_NOT_SAME_DEVICE;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case EFBIG:
        return ERROR_FILE_TOO_LARGE;
    default:
        // 0 means no equivalent; texte_erreur then falls back on the category's own message.
        return 0;
    }
}

} // namespace

// The category decides how the number is read: system values are already Win32 codes, generic ones
// are errno values. The file_too_large made by lire_fichier goes through EFBIG to
// ERROR_FILE_TOO_LARGE, while is_a_directory has no entry and takes the last return.
std::string texte_erreur(const std::error_code& erreur) {
    if (erreur.category() == std::system_category()) {
        return windows::texte_systeme(static_cast<DWORD>(erreur.value()));
    }
    if (erreur.category() == std::generic_category()) {
        if (const DWORD code = code_win32(erreur.value()); code != 0) {
            return windows::texte_systeme(code);
        }
    }
    return erreur.message();
}

} // namespace systeme
