// Actions du paquet Windows Installer (outils/windows/ombrelis.wxs), dans une DLL autonome.
//
// VerifierWebView2 : prévient celui qui installe qu'il manque le moteur Microsoft Edge
// WebView2, comme le programme d'installation NSIS. Le paquet ne l'appelle que dans sa
// séquence d'interface, qu'une installation passive ou silencieuse ne parcourt pas ;
// l'installation continue dans tous les cas.
//
// Relancer : après une mise à jour demandée par l'application (AUTOLAUNCHAPP), relance
// planivo.exe avec la ligne de commande que porte LAUNCHAPPARGS. L'application y a écrit
// « %22 » pour chaque guillemet et « %25 » pour chaque « % »
// (mise_a_jour/arguments_relance.hpp) : une valeur sans guillemet traverse tel quel le
// découpage de msiexec.

#include "mise_a_jour/arguments_relance.hpp"

#include <windows.h>

#include <msi.h>
#include <msiquery.h>
#include <string>

namespace {

// Le client Edge Update du runtime, aux trois places où son installeur l'inscrit.
constexpr const wchar_t* client = L"Microsoft\\EdgeUpdate\\Clients\\"
                                  L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

bool version_presente(HKEY racine, const std::wstring& prefixe) {
    const std::wstring cle = prefixe + client;
    wchar_t valeur[64] = {};
    DWORD taille = sizeof valeur - sizeof(wchar_t);
    if (RegGetValueW(racine, cle.c_str(), L"pv", RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr,
                     valeur, &taille) != ERROR_SUCCESS) {
        return false;
    }
    return valeur[0] != L'\0' && lstrcmpW(valeur, L"0.0.0.0") != 0;
}

std::wstring propriete(MSIHANDLE installation, const wchar_t* nom) {
    DWORD taille = 0;
    wchar_t vide[1] = {};
    if (MsiGetPropertyW(installation, nom, vide, &taille) != ERROR_MORE_DATA) {
        return {};
    }
    std::wstring valeur(taille + 1, L'\0');
    taille = static_cast<DWORD>(valeur.size());
    if (MsiGetPropertyW(installation, nom, valeur.data(), &taille) != ERROR_SUCCESS) {
        return {};
    }
    valeur.resize(taille);
    return valeur;
}

} // namespace

extern "C" __declspec(dllexport) UINT __stdcall VerifierWebView2(MSIHANDLE installation) {
    if (version_presente(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\") ||
        version_presente(HKEY_LOCAL_MACHINE, L"SOFTWARE\\") ||
        version_presente(HKEY_CURRENT_USER, L"Software\\")) {
        return ERROR_SUCCESS;
    }
    const MSIHANDLE message = MsiCreateRecord(1);
    MsiRecordSetStringW(message, 0,
                        L"Ombrelis a besoin du moteur Microsoft Edge WebView2, absent de cet "
                        L"ordinateur.\r\n\r\nInstallez le « Runtime Microsoft Edge WebView2 » "
                        L"(Microsoft), puis lancez Ombrelis.");
    MsiProcessMessage(installation,
                      static_cast<INSTALLMESSAGE>(INSTALLMESSAGE_USER | MB_OK | MB_ICONINFORMATION),
                      message);
    MsiCloseHandle(message);
    return ERROR_SUCCESS;
}

extern "C" __declspec(dllexport) UINT __stdcall Relancer(MSIHANDLE installation) {
    const std::wstring dossier = propriete(installation, L"INSTALLDIR"); // finit par « \ »
    if (dossier.empty()) {
        return ERROR_SUCCESS;
    }
    const std::wstring programme = dossier + L"planivo.exe";
    std::wstring ligne = L"\"" + programme + L"\"";
    if (const auto arguments =
            mise_a_jour::lire_arguments_relance<wchar_t>(propriete(installation, L"LAUNCHAPPARGS"));
        !arguments.empty()) {
        ligne += L' ' + arguments;
    }
    STARTUPINFOW demarrage{};
    demarrage.cb = sizeof demarrage;
    PROCESS_INFORMATION processus{};
    if (CreateProcessW(programme.c_str(), ligne.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       dossier.c_str(), &demarrage, &processus)) {
        CloseHandle(processus.hThread);
        CloseHandle(processus.hProcess);
    }
    return ERROR_SUCCESS; // l'installation est faite : un échec de relance ne la défait pas
}
