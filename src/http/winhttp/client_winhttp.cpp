// Client HTTP sur WinHTTP : un échange par appel, sans cookies, sans compression ni
// authentification automatique ; certificats du magasin de Windows, mandataire du
// système et de l'utilisateur. Les redirections et le délai global sont tenus ici, pas par
// WinHTTP : Wine ne transmet pas les délais de la session aux requêtes, WinHTTP donne à
// chaque étape (résolution, connexion, envoi, réception) tout son délai, et les
// redirections doivent suivre les mêmes règles que sous Linux.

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

#include "caracteres/caracteres.hpp"
#include "http/client.hpp"
#include "http/commun.hpp"
#include "http/winhttp/echecs.hpp"
#include "systeme/windows/utf16.hpp"
#include "url/url.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace http {

namespace {

using Horloge = std::chrono::steady_clock;

using commun::rogner;
using commun::trouver;
using systeme::windows::etroit;
using systeme::windows::large;

struct FermerPoignee {
    void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Poignee = std::unique_ptr<void, FermerPoignee>;
// La session survit au client tant qu'un échange abandonné s'en sert encore.
using Session = std::shared_ptr<void>;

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
constexpr const char* desc_connexion = "Couldn't connect to server";
constexpr CodeConnu codes[] = {
    // Les échecs du certificat. Windows rend 12175 (avec le détail des défauts dans le
    // rappel de WinHTTP) ou l'un des codes précis qui suivent.
    {ERROR_WINHTTP_SECURE_FAILURE, TypeEchec::certificat, desc_certificat,
     "server certificate not trusted"},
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
    // 12157 : la poignée de main TLS a échoué (pas de TLS sur ce port, versions ou suites
    // sans rien de commun) ; c'est un échec de la connexion, pas du certificat. Wine le
    // rend aussi pour une autorité inconnue, là où Windows rend 12175.
    {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, TypeEchec::connexion, "SSL connect error",
     "secure channel error (TLS handshake failed)"},
    // Délai : 12002 sous Windows, 10060 (WSAETIMEDOUT) sous Wine.
    {ERROR_WINHTTP_TIMEOUT, TypeEchec::delai, desc_delai, "operation timed out"},
    {WSAETIMEDOUT, TypeEchec::delai, desc_delai, "operation timed out"},
    {ERROR_TIMEOUT, TypeEchec::delai, desc_delai, "operation timed out"},
    {ERROR_WINHTTP_NAME_NOT_RESOLVED, TypeEchec::resolution, "Couldn't resolve host name",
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

struct Adresse {
    bool https = false;
    std::wstring hote;
    INTERNET_PORT port = 0;
    std::wstring chemin; // chemin et requête, sans fragment
    std::string hote_utf8;
};

// Découpe une adresse absolue ; rend le schéma trouvé même s'il n'est pas pris en charge.
std::expected<Adresse, Echec> decouper(const std::string& url) {
    const auto deux_points = url.find(':');
    const std::string schema = deux_points == std::string::npos
                                   ? std::string()
                                   : caracteres::minuscules_ascii(url.substr(0, deux_points));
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
    a.https = parties.nScheme == INTERNET_SCHEME_HTTPS;
    a.hote.assign(parties.lpszHostName, parties.dwHostNameLength);
    // Une adresse IPv6 arrive entre crochets ; WinHttpConnect les veut sans.
    if (a.hote.size() > 2 && a.hote.front() == L'[' && a.hote.back() == L']') {
        a.hote = a.hote.substr(1, a.hote.size() - 2);
    }
    a.hote_utf8 = etroit(a.hote);
    a.port = parties.nPort;
    std::wstring chemin(parties.lpszUrlPath == nullptr
                            ? L""
                            : std::wstring(parties.lpszUrlPath, parties.dwUrlPathLength));
    if (parties.lpszExtraInfo != nullptr) {
        chemin.append(parties.lpszExtraInfo, parties.dwExtraInfoLength);
    }
    if (const auto diese = chemin.find(L'#'); diese != std::wstring::npos) {
        chemin.resize(diese);
    }
    a.chemin = chemin.empty() ? L"/" : chemin;
    return a;
}

// Résout une cible de redirection contre l'adresse courante, comme un navigateur.
std::optional<std::string> resoudre(const std::string& base, const std::string& cible) {
    // base must parse on its own first, since it is then given to the second parse to complete a
    // relative target. The result is a full URL, which decouper can take in the next turn of the
    // loop. Either parse failing gives nullopt.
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

struct Tete {
    long statut = 0;
    Entetes entetes;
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
    if (!WinHttpQueryHeaders(requete, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                             brut.data(), &taille, WINHTTP_NO_HEADER_INDEX)) {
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
        tete.entetes.emplace_back(std::string(rogner(ligne.substr(0, deux_points))),
                                  std::string(rogner(ligne.substr(deux_points + 1))));
    }
    return tete;
}

Echec echec_delai(std::chrono::milliseconds delai) {
    return Echec{TypeEchec::delai,
                 desc_delai,
                 {"Operation timed out after " + std::to_string(delai.count()) + " milliseconds"}};
}

// Un échange en cours sur son propre fil, et ce que l'appelant en attend. À l'échéance,
// l'appelant rend le délai dépassé sans attendre : l'échange est abandonné, son fil
// s'arrête au retour de l'appel de WinHTTP en cours (borné lui aussi par l'échéance) et
// ferme sa requête. Une poignée n'est jamais fermée d'un autre fil pendant qu'un appel
// s'en sert : Wine n'interrompt pas cet appel, et le numéro de la poignée pourrait être
// repris par une autre requête.
struct Suivi {
    Horloge::time_point echeance;
    std::chrono::milliseconds delai{0};
    std::atomic<bool> abandonne{false};
    std::mutex verrou;
    std::condition_variable fin;
    std::optional<std::expected<Reponse, Echec>> resultat;
    std::optional<Tete> tete_finale; // arrivée, le corps en cours de lecture

    int reste_ms() const {
        const auto reste =
            std::chrono::duration_cast<std::chrono::milliseconds>(echeance - Horloge::now());
        return static_cast<int>(std::clamp<long long>(reste.count(), 0, 0x7fffffff));
    }
};

// Chaque appel bloquant reçoit ce qui reste du délai global ; l'échéance et l'abandon sont
// aussi vérifiés entre les appels. Faux : ne plus rien appeler.
bool borner(HINTERNET requete, const Suivi& suivi) {
    const int reste = suivi.reste_ms();
    if (reste <= 0 || suivi.abandonne) {
        return false;
    }
    WinHttpSetTimeouts(requete, reste, reste, reste, reste);
    // L'attente de la tête a son propre délai (sans limite par défaut sous Wine).
    DWORD attente = static_cast<DWORD>(reste);
    WinHttpSetOption(requete, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &attente, sizeof(attente));
    return true;
}

// Un échec après l'échéance est un délai dépassé, quel que soit le code rendu.
Echec echec_apres(DWORD code, const std::string& ou, const Suivi& suivi) {
    Echec echec = winhttp::echec_winhttp(code, ou);
    if (echec.type != TypeEchec::certificat && suivi.reste_ms() <= 0) {
        return echec_delai(suivi.delai);
    }
    return echec;
}

void lire_corps(HINTERNET r, Reponse& reponse, std::size_t corps_max, const std::string& ou,
                Suivi& suivi) {
    commun::Corps corps;
    if (!corps.commencer(reponse.entetes, corps_max)) {
        reponse.echec_corps = commun::echec_corps_trop_grand();
        return;
    }
    std::vector<char> tampon(64u << 10);
    while (true) {
        if (!borner(r, suivi)) {
            reponse.echec_corps = echec_delai(suivi.delai);
            break;
        }
        DWORD disponible = 0;
        if (!WinHttpQueryDataAvailable(r, &disponible)) {
            reponse.echec_corps = echec_apres(GetLastError(), ou, suivi);
            break;
        }
        if (disponible == 0) {
            break;
        }
        DWORD lus = 0;
        if (!WinHttpReadData(r, tampon.data(),
                             std::min(disponible, static_cast<DWORD>(tampon.size())), &lus)) {
            reponse.echec_corps = echec_apres(GetLastError(), ou, suivi);
            break;
        }
        if (lus == 0) {
            break;
        }
        // Un octet au-delà de la borne arrête la lecture.
        if (!corps.ajouter(std::string_view(tampon.data(), lus))) {
            reponse.echec_corps = commun::echec_corps_trop_grand();
            return;
        }
    }
    reponse.corps = corps.extraire();
}

// Un aller-retour, sans redirection ; le corps d'un succès est lu en entier.
std::expected<Reponse, Echec> echanger(HINTERNET session, const Adresse& adresse,
                                       const std::wstring& entetes, std::size_t corps_max,
                                       Suivi& suivi) {
    if (commun::hote_invalide(adresse.hote_utf8)) {
        return std::unexpected(commun::echec_hote_invalide(adresse.hote_utf8));
    }
    const std::string ou = (adresse.https ? "https://" : "http://") + adresse.hote_utf8 + " port " +
                           std::to_string(adresse.port);
    Poignee connexion(WinHttpConnect(session, adresse.hote.c_str(), adresse.port, 0));
    if (!connexion) {
        return std::unexpected(winhttp::echec_winhttp(GetLastError(), ou));
    }
    Poignee requete(WinHttpOpenRequest(connexion.get(), L"GET", adresse.chemin.c_str(), nullptr,
                                       WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                       WINHTTP_FLAG_ESCAPE_DISABLE |
                                           WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                                           (adresse.https ? WINHTTP_FLAG_SECURE : 0)));
    if (!requete) {
        return std::unexpected(winhttp::echec_winhttp(GetLastError(), ou));
    }
    HINTERNET r = requete.get();
    // Ni redirection automatique, ni cookies, ni identifiants envoyés d'office.
    DWORD politique = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(r, WINHTTP_OPTION_REDIRECT_POLICY, &politique, sizeof(politique));
    DWORD sans =
        WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_AUTHENTICATION;
    WinHttpSetOption(r, WINHTTP_OPTION_DISABLE_FEATURE, &sans, sizeof(sans));
    DWORD ouverture = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
    WinHttpSetOption(r, WINHTTP_OPTION_AUTOLOGON_POLICY, &ouverture, sizeof(ouverture));

    if (!borner(r, suivi)) {
        return std::unexpected(echec_delai(suivi.delai));
    }
    if (!WinHttpSendRequest(r, entetes.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : entetes.c_str(),
                            static_cast<DWORD>(entetes.size()), WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
        return std::unexpected(echec_apres(GetLastError(), ou, suivi));
    }
    if (!borner(r, suivi)) {
        return std::unexpected(echec_delai(suivi.delai));
    }
    if (!WinHttpReceiveResponse(r, nullptr)) {
        return std::unexpected(echec_apres(GetLastError(), ou, suivi));
    }
    Tete tete = lire_tete(r);
    Reponse reponse{tete.statut, std::move(tete.entetes), {}, {}};
    // Le corps d'une redirection ne sert à rien ; un refus : sa tête suffit.
    if (commun::redirection_suivie(reponse.statut,
                                   trouver(reponse.entetes, "location").has_value()) ||
        !statut_reussi(reponse.statut)) {
        return reponse;
    }
    {
        std::lock_guard verrou(suivi.verrou);
        suivi.tete_finale = Tete{reponse.statut, reponse.entetes};
    }
    try {
        lire_corps(r, reponse, corps_max, ou, suivi);
    } catch (...) {
        // Rien ne sort du client : le manque de mémoire est un échec du corps.
        reponse.corps.clear();
        reponse.echec_corps = Echec{TypeEchec::autre, "Out of memory", {}};
    }
    return reponse;
}

std::expected<Reponse, Echec> echanger_avec_redirections(HINTERNET session, const Requete& requete,
                                                         Suivi& suivi) {
    std::wstring entetes;
    for (const auto& [nom, valeur] : requete.entetes) {
        if (!commun::entete_valide(nom, valeur)) {
            return std::unexpected(commun::echec_entete_invalide());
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
        auto echange = echanger(session, *adresse, entetes, requete.corps_max, suivi);
        if (!echange) {
            return std::unexpected(std::move(echange.error()));
        }
        Reponse& reponse = *echange;
        const auto location = trouver(reponse.entetes, "location");
        if (!commun::redirection_suivie(reponse.statut, location.has_value())) {
            return std::move(reponse);
        }
        if (suivies >= requete.redirections_max) {
            return std::unexpected(Echec{
                TypeEchec::autre,
                "Number of redirects hit maximum amount",
                {"Maximum (" + std::to_string(requete.redirections_max) + ") redirects followed"}});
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

class ClientWinHttp final : public Client {
public:
    explicit ClientWinHttp(Session session) : session_(std::move(session)) {}

    std::expected<Reponse, Echec> get(const Requete& requete) override {
        try {
            return attendre(requete);
        } catch (...) {
            // Rien ne sort du client, pas même le manque de mémoire (ni un fil refusé).
            return std::unexpected(Echec{TypeEchec::autre, "Out of memory", {}});
        }
    }

private:
    // L'échange tourne sur son fil ; l'appelant l'attend jusqu'à l'échéance, pas plus.
    std::expected<Reponse, Echec> attendre(const Requete& requete) {
        auto suivi = std::make_shared<Suivi>();
        suivi->delai = std::max(requete.delai, std::chrono::milliseconds(1));
        suivi->echeance = Horloge::now() + suivi->delai;
        std::thread([session = session_, requete, suivi]() noexcept {
            std::optional<std::expected<Reponse, Echec>> resultat;
            try {
                resultat = echanger_avec_redirections(session.get(), requete, *suivi);
            } catch (...) {
                resultat = std::unexpected(Echec{TypeEchec::autre, "Out of memory", {}});
            }
            std::lock_guard verrou(suivi->verrou);
            suivi->resultat = std::move(resultat);
            suivi->fin.notify_all();
        }).detach();

        std::unique_lock verrou(suivi->verrou);
        if (suivi->fin.wait_until(verrou, suivi->echeance,
                                  [&] { return suivi->resultat.has_value(); })) {
            return std::move(*suivi->resultat);
        }
        suivi->abandonne = true;
        if (suivi->tete_finale) {
            // La tête de la réponse finale est arrivée : c'est le corps qui a dépassé.
            return Reponse{suivi->tete_finale->statut,
                           std::move(suivi->tete_finale->entetes),
                           {},
                           echec_delai(suivi->delai)};
        }
        return std::unexpected(echec_delai(suivi->delai));
    }

    Session session_;
};

} // namespace

namespace winhttp {

Echec echec_winhttp(unsigned long code, std::string_view ou) {
    for (const auto& c : codes) {
        if (c.code == code) {
            return Echec{
                c.type,
                c.description,
                {std::string(ou) + ": " + c.cause + " (WinHTTP " + std::to_string(code) + ")"}};
        }
    }
    return Echec{TypeEchec::autre,
                 "WinHTTP error " + std::to_string(code),
                 {std::string(ou) + ": WinHTTP error " + std::to_string(code)}};
}

} // namespace winhttp

std::expected<std::unique_ptr<Client>, std::string> client_systeme() {
    // Sans nom d'agent : WinHTTP n'ajoute alors aucun User-Agent, seuls partent ceux
    // de la requête. Mandataire : les réglages du système et de l'utilisateur (détection
    // automatique, script de configuration, mandataire nommé), que WinHTTP applique et
    // garde en cache lui-même ; avant Windows 8.1, la configuration de WinHTTP.
    Poignee session(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) {
        session.reset(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0));
    }
    if (!session) {
        return std::unexpected(winhttp::echec_winhttp(GetLastError(), "WinHttpOpen").description);
    }
    return std::make_unique<ClientWinHttp>(Session(session.release(), FermerPoignee{}));
}

} // namespace http
