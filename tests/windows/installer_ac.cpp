// Pose une autorité de test (fichier PEM) dans le magasin Root de la machine, et nulle part
// ailleurs : c'est là que WinHTTP cherche les autorités d'un poste géré. Ne sert qu'à
// préparer le préfixe Wine d'une course d'essais (tests/windows/sous_wine.sh).

// clang-format off
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage : installer_ac fichier.pem\n", stderr);
        return 2;
    }
    std::ifstream entree(argv[1], std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(entree)), std::istreambuf_iterator<char>());
    DWORD taille = 0;
    if (pem.empty() || !CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()),
                                             CRYPT_STRING_BASE64HEADER, nullptr, &taille, nullptr,
                                             nullptr)) {
        std::fprintf(stderr, "installer_ac : %s illisible\n", argv[1]);
        return 1;
    }
    std::vector<BYTE> der(taille);
    CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                         der.data(), &taille, nullptr, nullptr);
    HCERTSTORE magasin = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                       CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    if (magasin == nullptr) {
        std::fprintf(stderr, "installer_ac : magasin Root inaccessible (%lu)\n", GetLastError());
        return 1;
    }
    const BOOL ajoute = CertAddEncodedCertificateToStore(
        magasin, X509_ASN_ENCODING, der.data(), taille, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    const DWORD erreur = GetLastError();
    CertCloseStore(magasin, 0);
    if (!ajoute) {
        std::fprintf(stderr, "installer_ac : ajout refusé (%lu)\n", erreur);
        return 1;
    }
    return 0;
}
