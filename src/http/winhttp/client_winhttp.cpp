// Client HTTP sur WinHTTP : un échange par appel, sans cookies, sans compression ni
// authentification automatique ; certificats du magasin de Windows, mandataire du
// système et de l'utilisateur. Les redirections et le délai global sont tenus ici, pas par WinHTTP :
// Wine ne transmet pas les délais de la session aux requêtes, et les redirections
// doivent suivre les mêmes règles que sous Linux.

// clang-format off
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include "http/client.hpp"
#include "systeme/windows/utf16.hpp"
#include "url/url.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace http {

namespace {

using Horloge = std::chrono::steady_clock;

using systeme::windows::etroit;
using systeme::windows::large;

struct FermerPoignee {
    void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Poignee = std::unique_ptr<void, FermerPoignee>;

char bas(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool egal_sans_casse(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return bas(x) == bas(y); });
}

std::string_view rogner(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

// Les codes de WinHTTP et ceux que Wine rend à leur place, en un seul tableau. FormatMessage
// n'a pas de texte pour les 12xxx sous Wine : les descriptions sont les nôtres, dans
// l'esprit de celles de libcurl (mêmes mots pour les mêmes échecs).
struct CodeConnu {
    DWORD code;
    TypeEchec type;
    const char* description; // description de tête, celle du type d'échec
    const char* cause;       // ce que le code dit de plus
};
constexpr const char* desc_certificat = "SSL peer certificate or SSH remote key was not OK";
constexpr const char* desc_delai = "Timeout was reached";
constexpr const char* desc_resolution = "Couldn't resolve host name";
constexpr const char* desc_connexion = "Couldn't connect to server";
constexpr const char* desc_tls = "SSL connect error";
constexpr CodeConnu codes[] = {
    // Autorité inconnue : 12175 sous Windows, 12157 sous Wine.
    {ERROR_WINHTTP_SECURE_FAILURE, TypeEchec::certificat, desc_certificat,
     "server certificate not trusted"},
    {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, TypeEchec::certificat, desc_certificat,
     "secure channel error: server certificate not trusted"},
    {ERROR_WINHTTP_SECURE_INVALID_CA, TypeEchec::certificat, desc_certificat,
     "certificate issued by an unknown authority"},
    {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, TypeEchec::certificat, desc_certificat,
     "certificate expired or not yet valid"},
    {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, TypeEchec::certificat, desc_certificat,
     "certificate name does not match the host"},
    {ERROR_WINHTTP_SECURE_INVALID_CERT, TypeEchec::certificat, desc_certificat,
     "invalid certificate"},
    {ERROR_WINHTTP_SECURE_CERT_REVOKED, TypeEchec::certificat, desc_certificat,
     "certificate revoked"},
    {ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE, TypeEchec::certificat, desc_certificat,
     "certificate not valid for this use"},
    {ERROR_WINHTTP_SECURE_CERT_REV_FAILED, TypeEchec::certificat, desc_certificat,
     "certificate revocation could not be checked"},
    // Délai : 12002 sous Windows, 10060 (WSAETIMEDOUT) sous Wine.
    {ERROR_WINHTTP_TIMEOUT, TypeEchec::delai, desc_delai, "operation timed out"},
    {WSAETIMEDOUT, TypeEchec::delai, desc_delai, "operation timed out"},
    {ERROR_TIMEOUT, TypeEchec::delai, desc_delai, "operation timed out"},
    {ERROR_WINHTTP_NAME_NOT_RESOLVED, TypeEchec::resolution, desc_resolution,
     "Could not resolve host"},
    {ERROR_WINHTTP_CANNOT_CONNECT, TypeEchec::connexion, desc_connexion, "connection refused"},
    {WSAECONNREFUSED, TypeEchec::connexion, desc_connexion, "connection refused"},
    {ERROR_WINHTTP_CONNECTION_ERROR, TypeEchec::autre, "Failure when receiving data from the peer",
     "connection reset"},
    {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, TypeEchec::autre, "Weird server reply",
     "invalid server response"},
    {ERROR_WINHTTP_HEADER_SIZE_OVERFLOW, TypeEchec::autre, "Weird server reply",
     "response head too large"},
    {ERROR_WINHTTP_UNRECOGNIZED_SCHEME, TypeEchec::autre, "Unsupported protocol",
     "unrecognized scheme"},
    {ERROR_WINHTTP_INVALID_URL, TypeEchec::autre, "URL using bad/illegal format or missing URL",
     "invalid URL"},
    {ERROR_NOT_ENOUGH_MEMORY, TypeEchec::autre, "Out of memory", "out of memory"},
};

Echec echec_winhttp(DWORD code, std::string_view ou) {
    for (const auto& c : codes) {
        if (c.code == code) {
            return Echec{c.type, c.description,
                         {std::string(ou) + ": " + c.cause + " (WinHTTP " + std::to_string(code) +
                          ")"}};
        }
    }
    return Echec{TypeEchec::autre, "WinHTTP error " + std::to_string(code),
                 {std::string(ou) + ": WinHTTP error " + std::to_string(code)}};
}

struct Adresse {
    bool https = false;
    std::wstring hote;
    INTERNET_PORT port = 0;
    std::wstring chemin; // chemin et requête, sans fragment
    std::string hote_utf8;
    std::string schema;
};

// Découpe une adresse absolue ; rend le schéma trouvé même s'il n'est pas pris en charge.
std::expected<Adresse, Echec> decouper(const std::string& url) {
    const auto deux_points = url.find(':');
    std::string schema;
    if (deux_points != std::string::npos) {
        for (char c : url.substr(0, deux_points)) {
            schema.push_back(bas(c));
        }
    }
    if (schema != "http" && schema != "https") {
        return std::unexpected(Echec{TypeEchec::autre,
                                     "Unsupported protocol",
                                     {"Protocol \"" + schema + "\" not supported"}});
    }
    const std::wstring texte = large(url);
    URL_COMPONENTS parties{};
    parties.dwStructSize = sizeof(parties);
    parties.dwHostNameLength = static_cast<DWORD>(-1);
    parties.dwUrlPathLength = static_cast<DWORD>(-1);
    parties.dwExtraInfoLength = static_cast<DWORD>(-1);
    parties.dwSchemeLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(texte.c_str(), static_cast<DWORD>(texte.size()), 0, &parties) ||
        parties.dwHostNameLength == 0) {
        return std::unexpected(Echec{TypeEchec::autre,
                                     "URL using bad/illegal format or missing URL",
                                     {"malformed URL: " + url}});
    }
    Adresse a;
    a.schema = schema;
    a.https = parties.nScheme == INTERNET_SCHEME_HTTPS;
    a.hote.assign(parties.lpszHostName, parties.dwHostNameLength);
    // Une adresse IPv6 arrive entre crochets ; WinHttpConnect les veut sans.
    if (a.hote.size() > 2 && a.hote.front() == L'[' && a.hote.back() == L']') {
        a.hote = a.hote.substr(1, a.hote.size() - 2);
    }
    a.hote_utf8 = etroit(a.hote);
    a.port = parties.nPort;
    std::wstring chemin(parties.lpszUrlPath == nullptr ? L"" : std::wstring(parties.lpszUrlPath,
                                                                            parties.dwUrlPathLength));
    if (parties.lpszExtraInfo != nullptr) {
        chemin.append(parties.lpszExtraInfo, parties.dwExtraInfoLength);
    }
    if (const auto diese = chemin.find(L'#'); diese != std::wstring::npos) {
        chemin.resize(diese);
    }
    a.chemin = chemin.empty() ? L"/" : chemin;
    return a;
}

// Nom réservé « .invalid » : réponse négative immédiate, sans attendre le résolveur.
bool hote_invalide(std::string nom) {
    for (char& c : nom) {
        c = bas(c);
    }
    while (!nom.empty() && nom.back() == '.') {
        nom.pop_back();
    }
    return nom == "invalid" || nom.ends_with(".invalid");
}

// Résout une cible de redirection contre l'adresse courante, comme un navigateur.
std::optional<std::string> resoudre(const std::string& base, const std::string& cible) {
    const auto u_base = url::parse(base);
    if (!u_base) {
        return std::nullopt;
    }
    const auto u = url::parse(cible, &*u_base);
    if (!u) {
        return std::nullopt;
    }
    return u->href();
}

// Une redirection suivie par le client (comme libcurl : tout 3xx avec Location, sauf 304, 305).
bool est_redirection(long statut) {
    return statut >= 300 && statut < 400 && statut != 304 && statut != 305;
}

struct Tete {
    long statut = 0;
    Entetes entetes;
    std::optional<std::string> location;
};

Tete lire_tete(HINTERNET requete) {
    Tete tete;
    DWORD statut = 0;
    DWORD taille = sizeof(statut);
    WinHttpQueryHeaders(requete, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &statut, &taille, WINHTTP_NO_HEADER_INDEX);
    tete.statut = static_cast<long>(statut);
    taille = 0;
    WinHttpQueryHeaders(requete, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                        nullptr, &taille, WINHTTP_NO_HEADER_INDEX);
    std::wstring brut(taille / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(requete, WINHTTP_QUERY_RAW_HEADERS_CRLF,
                             WINHTTP_HEADER_NAME_BY_INDEX, brut.data(), &taille,
                             WINHTTP_NO_HEADER_INDEX)) {
        return tete;
    }
    brut.resize(taille / sizeof(wchar_t));
    const std::string texte = etroit(brut);
    std::string_view reste = texte;
    bool premiere = true;
    while (!reste.empty()) {
        const auto fin = reste.find('\n');
        const std::string_view ligne = rogner(reste.substr(0, fin));
        reste.remove_prefix(fin == std::string_view::npos ? reste.size() : fin + 1);
        if (premiere) { // ligne d'état
            premiere = false;
            continue;
        }
        const auto deux_points = ligne.find(':');
        if (ligne.empty() || deux_points == std::string_view::npos) {
            continue;
        }
        std::string nom(rogner(ligne.substr(0, deux_points)));
        std::string valeur(rogner(ligne.substr(deux_points + 1)));
        if (egal_sans_casse(nom, "location")) {
            tete.location = valeur;
        }
        tete.entetes.emplace_back(std::move(nom), std::move(valeur));
    }
    return tete;
}

class ClientWinHttp final : public Client {
public:
    explicit ClientWinHttp(Poignee session) : session_(std::move(session)) {}

    std::expected<Reponse, Echec> get(const Requete& requete) override {
        try {
            return echanger_avec_redirections(requete);
        } catch (...) {
            // Rien ne sort du client, pas même le manque de mémoire.
            return std::unexpected(Echec{TypeEchec::autre, "Out of memory", {}});
        }
    }

private:
    std::expected<Reponse, Echec> echanger_avec_redirections(const Requete& requete) {
        const auto echeance = Horloge::now() + std::max(requete.delai, std::chrono::milliseconds(1));
        std::wstring entetes;
        for (const auto& [nom, valeur] : requete.entetes) {
            // Un en-tête ne doit pas pouvoir en injecter d'autres.
            if (nom.empty() || nom.find_first_of("\r\n:") != std::string::npos ||
                valeur.find_first_of("\r\n") != std::string::npos) {
                return std::unexpected(Echec{TypeEchec::autre, "en-tête de requête invalide", {}});
            }
            entetes += large(nom + ": " + valeur + "\r\n");
        }

        std::string url = requete.url;
        for (long suivies = 0;; ++suivies) {
            auto adresse = decouper(url);
            if (!adresse) {
                return std::unexpected(std::move(adresse.error()));
            }
            if (suivies > 0 && requete.redirections_https_seulement && !adresse->https) {
                return std::unexpected(Echec{TypeEchec::autre,
                                             "Unsupported protocol",
                                             {"Protocol \"http\" not allowed for a redirect"}});
            }
            auto echange = echanger(*adresse, entetes, echeance, requete.delai, requete.corps_max);
            if (!echange) {
                return std::unexpected(std::move(echange.error()));
            }
            Reponse& reponse = *echange;
            const auto location = trouver(reponse.entetes, "location");
            if (!est_redirection(reponse.statut) || !location) {
                return std::move(reponse);
            }
            if (suivies >= requete.redirections_max) {
                return std::unexpected(
                    Echec{TypeEchec::autre,
                          "Number of redirects hit maximum amount",
                          {"Maximum (" + std::to_string(requete.redirections_max) +
                           ") redirects followed"}});
            }
            auto suivante = resoudre(url, *location);
            if (!suivante) {
                return std::unexpected(Echec{TypeEchec::autre,
                                             "URL using bad/illegal format or missing URL",
                                             {"malformed redirect target: " + *location}});
            }
            url = std::move(*suivante);
        }
    }

    static std::optional<std::string> trouver(const Entetes& entetes, std::string_view nom) {
        for (const auto& [n, v] : entetes) {
            if (egal_sans_casse(n, nom)) {
                return v;
            }
        }
        return std::nullopt;
    }

    static int reste_ms(Horloge::time_point echeance) {
        const auto reste =
            std::chrono::duration_cast<std::chrono::milliseconds>(echeance - Horloge::now());
        return static_cast<int>(std::clamp<long long>(reste.count(), 0, 0x7fffffff));
    }

    static Echec echec_delai(std::chrono::milliseconds delai) {
        return Echec{TypeEchec::delai,
                     desc_delai,
                     {"Operation timed out after " + std::to_string(delai.count()) +
                      " milliseconds"}};
    }

    // Chaque appel bloquant reçoit ce qui reste du délai global ; l'échéance est aussi
    // vérifiée entre les appels.
    static bool borner(HINTERNET requete, Horloge::time_point echeance) {
        const int reste = reste_ms(echeance);
        if (reste <= 0) {
            return false;
        }
        WinHttpSetTimeouts(requete, reste, reste, reste, reste);
        // L'attente de la tête a son propre délai (sans limite par défaut sous Wine).
        DWORD attente = static_cast<DWORD>(reste);
        WinHttpSetOption(requete, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &attente,
                         sizeof(attente));
        return true;
    }

    // Un aller-retour, sans redirection ; le corps est lu en entier.
    std::expected<Reponse, Echec> echanger(const Adresse& adresse,
                                           const std::wstring& entetes,
                                           Horloge::time_point echeance,
                                           std::chrono::milliseconds delai,
                                           std::size_t corps_max) {
        if (hote_invalide(adresse.hote_utf8)) {
            return std::unexpected(Echec{TypeEchec::resolution,
                                         desc_resolution,
                                         {"Could not resolve host: " + adresse.hote_utf8}});
        }
        const std::string ou = (adresse.https ? "https://" : "http://") + adresse.hote_utf8 +
                               " port " + std::to_string(adresse.port);
        Poignee connexion(WinHttpConnect(session_.get(), adresse.hote.c_str(), adresse.port, 0));
        if (!connexion) {
            return std::unexpected(echec_winhttp(GetLastError(), ou));
        }
        Poignee requete(WinHttpOpenRequest(connexion.get(), L"GET", adresse.chemin.c_str(),
                                           nullptr, WINHTTP_NO_REFERER,
                                           WINHTTP_DEFAULT_ACCEPT_TYPES,
                                           WINHTTP_FLAG_ESCAPE_DISABLE |
                                               WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                                               (adresse.https ? WINHTTP_FLAG_SECURE : 0)));
        if (!requete) {
            return std::unexpected(echec_winhttp(GetLastError(), ou));
        }
        HINTERNET r = requete.get();
        // Ni redirection automatique, ni cookies, ni identifiants envoyés d'office.
        DWORD politique = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        WinHttpSetOption(r, WINHTTP_OPTION_REDIRECT_POLICY, &politique, sizeof(politique));
        DWORD sans = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS |
                     WINHTTP_DISABLE_AUTHENTICATION;
        WinHttpSetOption(r, WINHTTP_OPTION_DISABLE_FEATURE, &sans, sizeof(sans));
        DWORD ouverture = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
        WinHttpSetOption(r, WINHTTP_OPTION_AUTOLOGON_POLICY, &ouverture, sizeof(ouverture));

        if (!borner(r, echeance)) {
            return std::unexpected(echec_delai(delai));
        }
        if (!WinHttpSendRequest(r, entetes.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : entetes.c_str(),
                                static_cast<DWORD>(entetes.size()), WINHTTP_NO_REQUEST_DATA, 0, 0,
                                0)) {
            return std::unexpected(echec_apres(GetLastError(), ou, echeance, delai));
        }
        if (!borner(r, echeance)) {
            return std::unexpected(echec_delai(delai));
        }
        if (!WinHttpReceiveResponse(r, nullptr)) {
            return std::unexpected(echec_apres(GetLastError(), ou, echeance, delai));
        }
        Tete tete = lire_tete(r);
        Reponse reponse{tete.statut, std::move(tete.entetes), {}, {}};
        if (est_redirection(reponse.statut) && tete.location) {
            return reponse; // le corps d'une redirection ne sert à rien
        }
        if (reponse.statut < 200 || reponse.statut > 299) {
            return reponse; // un refus : sa tête suffit, son corps n'est pas lu
        }
        // La taille annoncée borne le corps (et évite ses recopies), sans dépasser corps_max.
        std::size_t limite = corps_max;
        if (const auto longueur = trouver(reponse.entetes, "content-length")) {
            char* fin = nullptr;
            const unsigned long long annonce = std::strtoull(longueur->c_str(), &fin, 10);
            if (fin != longueur->c_str() && *fin == '\0') {
                if (annonce > corps_max) {
                    reponse.echec_corps = Echec{TypeEchec::autre, description_corps_trop_grand, {}};
                    return reponse;
                }
                limite = static_cast<std::size_t>(annonce);
            }
        }
        try {
            reponse.corps.reserve(limite);
            lire_corps(r, reponse, limite, ou, echeance, delai);
        } catch (...) {
            // Rien ne sort du client : le manque de mémoire est un échec du corps.
            reponse.corps.clear();
            reponse.echec_corps = Echec{TypeEchec::autre, "Out of memory", {}};
        }
        return reponse;
    }

    static void lire_corps(HINTERNET r, Reponse& reponse, std::size_t limite,
                           const std::string& ou, Horloge::time_point echeance,
                           std::chrono::milliseconds delai) {
        while (true) {
            if (!borner(r, echeance)) {
                reponse.echec_corps = echec_delai(delai);
                return;
            }
            DWORD disponible = 0;
            if (!WinHttpQueryDataAvailable(r, &disponible)) {
                reponse.echec_corps = echec_apres(GetLastError(), ou, echeance, delai);
                return;
            }
            if (disponible == 0) {
                return;
            }
            // Un octet au-delà de la limite arrête la lecture.
            if (disponible > limite - reponse.corps.size()) {
                reponse.corps.clear();
                reponse.echec_corps = Echec{TypeEchec::autre, description_corps_trop_grand, {}};
                return;
            }
            const std::size_t avant = reponse.corps.size();
            reponse.corps.resize(avant + disponible);
            DWORD lus = 0;
            if (!WinHttpReadData(r, reponse.corps.data() + avant, disponible, &lus)) {
                reponse.corps.resize(avant);
                reponse.echec_corps = echec_apres(GetLastError(), ou, echeance, delai);
                return;
            }
            reponse.corps.resize(avant + lus);
            if (lus == 0) {
                return;
            }
        }
    }

    // Un échec après l'échéance est un délai dépassé, quel que soit le code rendu.
    static Echec echec_apres(DWORD code, const std::string& ou, Horloge::time_point echeance,
                             std::chrono::milliseconds delai) {
        Echec echec = echec_winhttp(code, ou);
        if (echec.type != TypeEchec::certificat && reste_ms(echeance) <= 0) {
            return echec_delai(delai);
        }
        return echec;
    }

    Poignee session_;
};

} // namespace

std::expected<std::unique_ptr<Client>, std::string> client_systeme() {
    // Sans nom d'agent : WinHTTP n'ajoute alors aucun User-Agent, seuls partent ceux
    // de la requête. Mandataire : les réglages du système et de l'utilisateur (détection
    // automatique, script de configuration, mandataire nommé), que WinHTTP applique et
    // garde en cache lui-même ; avant Windows 8.1, la configuration de WinHTTP.
    Poignee session(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) {
        session.reset(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    }
    if (!session) {
        return std::unexpected(echec_winhttp(GetLastError(), "WinHttpOpen").description);
    }
    return std::make_unique<ClientWinHttp>(std::move(session));
}

} // namespace http
