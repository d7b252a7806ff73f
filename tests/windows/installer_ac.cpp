// Pose une autorité de test (fichier PEM) dans le magasin Root de la machine, et nulle part
// ailleurs : c'est là que WinHTTP cherche les autorités d'un poste géré. Ne sert qu'à
// préparer le préfixe Wine d'une course d'essais (tests/windows/sous_wine.sh).
//   installer_ac ac.pem                 pose l'autorité
//   installer_ac --verifier serveur.pem vérifie, dans un autre programme que celui qui l'a
//                                       posée, la chaîne du serveur comme WinHTTP la vérifie
//                                       (usage serverAuth, politique SSL pour 127.0.0.1)
// Un préfixe où elle n'est pas reconnue ferait échouer tous les essais HTTPS sans dire
// pourquoi ; ici la cause est écrite.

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

namespace {

std::vector<BYTE> lire_pem(const char* chemin) {
    std::ifstream entree(chemin, std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(entree)),
                          std::istreambuf_iterator<char>());
    DWORD taille = 0;
    if (pem.empty() ||
        !CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &taille, nullptr, nullptr)) {
        return {};
    }
    std::vector<BYTE> der(taille);
    CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                         der.data(), &taille, nullptr, nullptr);
    der.resize(taille);
    return der;
}

std::string date(const FILETIME& t) {
    SYSTEMTIME s{};
    FileTimeToSystemTime(&t, &s);
    char texte[32];
    std::snprintf(texte, sizeof(texte), "%04u-%02u-%02uT%02u:%02u:%02uZ", s.wYear, s.wMonth, s.wDay,
                  s.wHour, s.wMinute, s.wSecond);
    return texte;
}

// 0 si la chaîne du serveur est reconnue pour 127.0.0.1 ; sinon la cause, écrite.
int verifier(const char* chemin) {
    const auto der = lire_pem(chemin);
    PCCERT_CONTEXT certificat = der.empty()
                                    ? nullptr
                                    : CertCreateCertificateContext(X509_ASN_ENCODING, der.data(),
                                                                   static_cast<DWORD>(der.size()));
    if (certificat == nullptr) {
        std::fprintf(stderr, "installer_ac : %s illisible\n", chemin);
        return 1;
    }
    char usage_serveur[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {usage_serveur};
    CERT_CHAIN_PARA parametres{};
    parametres.cbSize = sizeof(parametres);
    parametres.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    parametres.RequestedUsage.Usage.cUsageIdentifier = 1;
    parametres.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT chaine = nullptr;
    int code = 0;
    if (!CertGetCertificateChain(nullptr, certificat, nullptr, nullptr, &parametres, 0, nullptr,
                                 &chaine)) {
        std::fprintf(stderr, "installer_ac : chaîne impossible à construire (%lu)\n",
                     GetLastError());
        code = 1;
    } else {
        DWORD erreur_politique = 0;
        if (chaine->TrustStatus.dwErrorStatus == 0) {
            SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
            ssl.cbSize = sizeof(ssl);
            ssl.dwAuthType = AUTHTYPE_SERVER;
            wchar_t nom[] = L"127.0.0.1";
            ssl.pwszServerName = nom;
            CERT_CHAIN_POLICY_PARA politique{};
            politique.cbSize = sizeof(politique);
            politique.pvExtraPolicyPara = &ssl;
            CERT_CHAIN_POLICY_STATUS etat{};
            etat.cbSize = sizeof(etat);
            if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chaine, &politique,
                                                  &etat)) {
                erreur_politique = GetLastError();
            } else {
                erreur_politique = etat.dwError;
            }
        }
        if (chaine->TrustStatus.dwErrorStatus != 0 || erreur_politique != 0) {
            FILETIME maintenant{};
            GetSystemTimeAsFileTime(&maintenant);
            std::fprintf(stderr,
                         "installer_ac : chaîne de %s non reconnue (état 0x%lx, politique SSL "
                         "0x%lx, éléments : %lu) ; heure du système %s\n",
                         chemin, chaine->TrustStatus.dwErrorStatus, erreur_politique,
                         chaine->cChain > 0 ? chaine->rgpChain[0]->cElement : 0UL,
                         date(maintenant).c_str());
            if (chaine->cChain > 0) {
                const auto* simple = chaine->rgpChain[0];
                for (DWORD i = 0; i < simple->cElement; ++i) {
                    const auto* e = simple->rgpElement[i];
                    char sujet[256] = "";
                    CertGetNameStringA(e->pCertContext, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr,
                                       sujet, sizeof(sujet));
                    std::fprintf(stderr, "  %s : état 0x%lx, valable du %s au %s\n", sujet,
                                 e->TrustStatus.dwErrorStatus,
                                 date(e->pCertContext->pCertInfo->NotBefore).c_str(),
                                 date(e->pCertContext->pCertInfo->NotAfter).c_str());
                }
            }
            code = 1;
        }
        CertFreeCertificateChain(chaine);
    }
    CertFreeCertificateContext(certificat);
    return code;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--verifier") {
        return verifier(argv[2]);
    }
    if (argc != 2) {
        std::fputs("usage : installer_ac ac.pem | --verifier serveur.pem\n", stderr);
        return 2;
    }
    const auto der = lire_pem(argv[1]);
    if (der.empty()) {
        std::fprintf(stderr, "installer_ac : %s illisible\n", argv[1]);
        return 1;
    }
    HCERTSTORE magasin =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    if (magasin == nullptr) {
        std::fprintf(stderr, "installer_ac : magasin Root inaccessible (%lu)\n", GetLastError());
        return 1;
    }
    const BOOL ajoute = CertAddEncodedCertificateToStore(magasin, X509_ASN_ENCODING, der.data(),
                                                         static_cast<DWORD>(der.size()),
                                                         CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    const DWORD erreur = GetLastError();
    // La fermeture écrit le magasin dans le registre : son échec compte aussi.
    const BOOL ferme = CertCloseStore(magasin, 0);
    if (!ajoute) {
        std::fprintf(stderr, "installer_ac : ajout refusé (%lu)\n", erreur);
        return 1;
    }
    if (!ferme) {
        std::fprintf(stderr, "installer_ac : magasin non écrit (%lu)\n", GetLastError());
        return 1;
    }
    return 0;
}
