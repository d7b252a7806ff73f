// Implémentation Windows du système (Win32).

// windows.h doit précéder les autres en-têtes Win32.
// clang-format off
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
// clang-format on

#include "systeme/systeme.hpp"
#include "systeme/windows/erreurs.hpp"
#include "systeme/windows/utf16.hpp"

#include <memory>
#include <string>

namespace systeme {

namespace {

using windows::etroit;
using windows::large;

// Lets a unique_ptr own an HKEY: the key is closed when its owner goes, and not at all when the
// pointer is null.
struct FermerCle {
    void operator()(HKEY cle) const { RegCloseKey(cle); }
};
using Cle = std::unique_ptr<std::remove_pointer_t<HKEY>, FermerCle>;

class CleWindows final : public CleRegistre {
public:
    explicit CleWindows(Cle cle) : cle_(std::move(cle)) {}

    std::optional<ValeurRegistre> lire(std::string_view nom) const override {
        const std::wstring n = large(nom);
        DWORD type = 0;
        DWORD taille = 0;
        // Without a buffer, this call only fetches the size. An absent value and a read failure
        // both come back as nullopt.
        if (RegQueryValueExW(cle_.get(), n.c_str(), nullptr, &type, nullptr, &taille) !=
            ERROR_SUCCESS) {
            return std::nullopt;
        }
        // La valeur peut grandir entre les deux appels : on recommence tant qu'il le faut.
        for (int essai = 0; essai < 4; ++essai) {
            std::vector<std::byte> octets(taille);
            DWORD lu = taille;
            const LSTATUS r = RegQueryValueExW(cle_.get(), n.c_str(), nullptr, &type,
                                               reinterpret_cast<BYTE*>(octets.data()), &lu);
            if (r == ERROR_SUCCESS) {
                // lu is the size actually read, smaller than the buffer if the value shrank since
                // it was measured.
                octets.resize(lu);
                return ValeurRegistre{static_cast<TypeValeur>(type), std::move(octets)};
            }
            // Only a buffer that is too small is worth another try. lu then holds the size needed:
            // if 20 bytes were offered and the value now takes 36, the next pass allocates 36.
            if (r != ERROR_MORE_DATA) {
                return std::nullopt;
            }
            taille = lu;
        }
        // Four attempts that each found a larger value end as if it were absent, rather than
        // looping without limit.
        return std::nullopt;
    }

private:
    Cle cle_;
};

class RegistreWindows final : public Registre {
public:
    std::unique_ptr<CleRegistre> ouvrir_machine(std::string_view chemin) const override {
        HKEY cle = nullptr;
        // KEY_WOW64_64KEY selects the 64-bit view even from a 32-bit process, which would
        // otherwise be redirected. Any failure, access denied included, becomes a null pointer.
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, large(chemin).c_str(), 0, KEY_READ | KEY_WOW64_64KEY,
                          &cle) != ERROR_SUCCESS) {
            return nullptr;
        }
        // The raw key passes at once to a Cle, so CleWindows closes it when destroyed.
        return std::make_unique<CleWindows>(Cle(cle));
    }
};

class EnvironnementWindows final : public Environnement {
public:
    std::optional<std::string> variable(std::string_view nom) const override {
        const std::wstring n = large(nom);
        // A return of 0 means either absent or empty, and only the last error tells them apart. It
        // is cleared first so that an old code can't be taken for the answer.
        SetLastError(ERROR_SUCCESS);
        DWORD taille = GetEnvironmentVariableW(n.c_str(), nullptr, 0);
        if (taille == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return std::nullopt;
            }
            // The variable exists but is empty, which callers can tell from nullopt.
            return std::string();
        }
        std::wstring valeur(taille, L'\0');
        SetLastError(ERROR_SUCCESS);
        // The sizing call counts the final NUL, this one doesn't: for "abc", taille is 4 and lu is
        // 3. The resize below therefore drops the terminator.
        const DWORD lu = GetEnvironmentVariableW(n.c_str(), valeur.data(), taille);
        // 0 sans erreur : variable vide ; lu >= taille : elle a changé entre les deux appels.
        if ((lu == 0 && GetLastError() != ERROR_SUCCESS) || lu >= taille) {
            return std::nullopt;
        }
        valeur.resize(lu);
        return etroit(valeur);
    }
};

std::optional<std::filesystem::path> dossier_connu(REFKNOWNFOLDERID id,
                                                   DWORD drapeaux = KF_FLAG_DEFAULT) {
    PWSTR chemin = nullptr;
    const HRESULT r = SHGetKnownFolderPath(id, drapeaux, nullptr, &chemin);
    // The guard is set before the result is tested because the buffer must be released whether or
    // not the call succeeded.
    std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> garde(chemin, &CoTaskMemFree);
    if (FAILED(r) || chemin == nullptr) {
        return std::nullopt;
    }
    return std::filesystem::path(std::wstring(chemin));
}

class DossiersWindows final : public DossiersConnus {
public:
    std::optional<std::filesystem::path> donnees_itinerantes() const override {
        return dossier_connu(FOLDERID_RoamingAppData);
    }
    std::optional<std::filesystem::path> telechargements() const override {
        // Absent (compte neuf, dossier redirigé supprimé) : le système le recrée.
        return dossier_connu(FOLDERID_Downloads, KF_FLAG_CREATE);
    }
    std::optional<std::filesystem::path> donnees_machine() const override {
        // Exactement la variable ProgramData, sans dossier connu de repli. Vide ou
        // relative, elle désignerait le dossier courant : pas de dossier de la machine.
        if (auto v = EnvironnementWindows().variable("ProgramData")) {
            std::filesystem::path dossier(large(*v));
            // On Windows an absolute path needs both a drive or share and a root: "C:\Data"
            // passes, "C:Data" and "\Data" don't.
            if (dossier.is_absolute()) {
                return dossier;
            }
        }
        return std::nullopt;
    }
    std::optional<std::filesystem::path> temporaire() const override {
        wchar_t tampon[MAX_PATH + 1];
        const DWORD n = GetTempPathW(MAX_PATH + 1, tampon);
        // n leaves out the final NUL. A path that doesn't fit returns the size required instead,
        // and the buffer then holds nothing usable.
        if (n == 0 || n > MAX_PATH) {
            return std::nullopt;
        }
        return std::filesystem::path(std::wstring(tampon, n));
    }
};

class LanceurWindows final : public Lanceur {
public:
    std::expected<void, std::string> ouvrir(const std::filesystem::path& programme,
                                            std::string_view parametres) override {
        // Kept in a named variable because info only stores a pointer to its text, which must last
        // until ShellExecuteExW returns.
        const std::wstring p = large(parametres);
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof(info);
        // NOASYNC completes the launch before the call returns, so the calling thread may end or
        // lack a message loop. NO_UI suppresses the system's error box; the failure comes back as
        // text instead.
        info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
        info.lpVerb = L"open";
        info.lpFile = programme.c_str();
        info.lpParameters = p.empty() ? nullptr : p.c_str();
        info.nShow = SW_SHOWNORMAL;
        if (!ShellExecuteExW(&info)) {
            return std::unexpected(windows::texte_systeme(GetLastError()));
        }
        return {};
    }
};

} // namespace

// Each call builds new objects, but they hold no fields, so separate results behave alike.
Systeme systeme_courant() {
    return Systeme{std::make_shared<RegistreWindows>(), std::make_shared<EnvironnementWindows>(),
                   std::make_shared<DossiersWindows>(), std::make_shared<LanceurWindows>(),
                   NomsDeFichiers::windows};
}

} // namespace systeme
