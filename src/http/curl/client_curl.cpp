// Client HTTP sur libcurl : un échange par appel, sans cookies ni compression,
// vérification TLS toujours active.

#include "http/client.hpp"
#include "http/curl/fabrique.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <curl/curl.h>
#include <mutex>
#include <optional>

namespace http {

namespace {

struct LibererCurl {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct LibererListe {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// curl_global_init n'est pas sûr entre fils : une seule fois, sous std::call_once.
std::optional<std::string> initialiser_curl() {
    static std::once_flag drapeau;
    static CURLcode code = CURLE_OK;
    std::call_once(drapeau, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (code != CURLE_OK) {
        return std::string(curl_easy_strerror(code));
    }
    return std::nullopt;
}

// Un bloc d'en-tête reçu (il y en a un par réponse, redirections comprises).
struct Bloc {
    long statut = 0;
    Entetes entetes;
    bool complet = false;
    bool a_location = false;
};

// Pourquoi la collecte a interrompu l'échange (un rappel qui rend 0 l'arrête).
enum class Arret { aucun, tete_seule, trop_grand, memoire };

struct Collecte {
    std::size_t corps_max = 0;
    std::size_t limite = 0; // corps_max, ou la taille annoncée si elle est plus petite
    std::optional<Bloc> bloc;
    std::string corps;
    Arret arret = Arret::aucun;
};

std::string_view rogner(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

bool egal_sans_casse(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto bas = [](char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        };
        if (bas(a[i]) != bas(b[i])) {
            return false;
        }
    }
    return true;
}

// Une redirection que libcurl va suivre : ce n'est pas la réponse finale.
bool sera_suivie(const Bloc& bloc) {
    return bloc.a_location && bloc.statut >= 300 && bloc.statut < 400 && bloc.statut != 304 &&
           bloc.statut != 305;
}

bool reussi(long statut) {
    return statut >= 200 && statut <= 299;
}

std::optional<unsigned long long> taille_annoncee(const Bloc& bloc) {
    for (const auto& [nom, valeur] : bloc.entetes) {
        if (egal_sans_casse(nom, "content-length")) {
            char* fin = nullptr;
            errno = 0;
            const unsigned long long taille = std::strtoull(valeur.c_str(), &fin, 10);
            if (fin != valeur.c_str() && *fin == '\0' && valeur.front() != '-' && errno == 0) {
                return taille;
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// La tête de la réponse finale est complète : un refus s'arrête là, sans son corps ; un
// corps annoncé trop grand aussi. Sinon la taille annoncée borne le corps et évite ses
// recopies. Faux : arrêter l'échange.
bool tete_finale(Collecte& collecte) {
    const Bloc& bloc = *collecte.bloc;
    if (!reussi(bloc.statut)) {
        collecte.arret = Arret::tete_seule;
        return false;
    }
    collecte.limite = collecte.corps_max;
    if (const auto annoncee = taille_annoncee(bloc)) {
        if (*annoncee > collecte.corps_max) {
            collecte.arret = Arret::trop_grand;
            return false;
        }
        collecte.limite = static_cast<std::size_t>(*annoncee);
        collecte.corps.reserve(collecte.limite);
    }
    return true;
}

std::size_t recevoir_entete(char* donnees, std::size_t taille, std::size_t nombre,
                            void* utilisateur) noexcept {
    auto& collecte = *static_cast<Collecte*>(utilisateur);
    const std::string_view ligne(donnees, taille * nombre);
    try {
        if (ligne.starts_with("HTTP/")) {
            Bloc bloc;
            const auto espace = ligne.find(' ');
            if (espace != std::string_view::npos) {
                bloc.statut =
                    std::strtol(std::string(ligne.substr(espace + 1, 3)).c_str(), nullptr, 10);
            }
            collecte.bloc = std::move(bloc);
            collecte.corps.clear();
        } else if (collecte.bloc) {
            const auto contenu = rogner(ligne);
            if (contenu.empty()) {
                collecte.bloc->complet = true;
                // Ni une réponse provisoire (1xx) ni une redirection suivie ne sont finales.
                const bool finale = collecte.bloc->statut >= 200 && !sera_suivie(*collecte.bloc);
                if (finale && !tete_finale(collecte)) {
                    return 0;
                }
            } else if (const auto deux_points = contenu.find(':');
                       deux_points != std::string_view::npos) {
                std::string nom(rogner(contenu.substr(0, deux_points)));
                if (egal_sans_casse(nom, "location")) {
                    collecte.bloc->a_location = true;
                }
                collecte.bloc->entetes.emplace_back(
                    std::move(nom), std::string(rogner(contenu.substr(deux_points + 1))));
            }
        }
    } catch (...) {
        // Rien ne doit traverser libcurl : le manque de mémoire arrête l'échange.
        collecte.arret = Arret::memoire;
        return 0;
    }
    return taille * nombre;
}

std::size_t recevoir_corps(char* donnees, std::size_t taille, std::size_t nombre,
                           void* utilisateur) noexcept {
    auto& collecte = *static_cast<Collecte*>(utilisateur);
    const std::size_t n = taille * nombre;
    if (n > collecte.limite - collecte.corps.size()) {
        collecte.arret = Arret::trop_grand;
        return 0;
    }
    try {
        collecte.corps.append(donnees, n);
    } catch (...) {
        collecte.arret = Arret::memoire;
        return 0;
    }
    return n;
}

TypeEchec type_de(CURLcode code) {
    switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return TypeEchec::certificat;
    case CURLE_OPERATION_TIMEDOUT:
        return TypeEchec::delai;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return TypeEchec::resolution;
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
        return TypeEchec::connexion;
    default:
        return TypeEchec::autre;
    }
}

struct LibererUrl {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Nom réservé « .invalid » : réponse négative immédiate, sans attendre le résolveur.
std::optional<std::string> hote_invalide(const std::string& url) {
    std::unique_ptr<CURLU, LibererUrl> u(curl_url());
    char* hote = nullptr;
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
        curl_url_get(u.get(), CURLUPART_HOST, &hote, 0) != CURLUE_OK || hote == nullptr) {
        return std::nullopt;
    }
    std::string nom(hote);
    curl_free(hote);
    std::string bas = nom;
    for (char& c : bas) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 32);
        }
    }
    while (!bas.empty() && bas.back() == '.') {
        bas.pop_back();
    }
    if (bas == "invalid" || bas.ends_with(".invalid")) {
        return nom;
    }
    return std::nullopt;
}

class ClientCurl final : public Client {
public:
    explicit ClientCurl(std::optional<std::filesystem::path> ac) : ac_(std::move(ac)) {}

    std::expected<Reponse, Echec> get(const Requete& requete) noexcept override {
        try {
            return echanger(requete);
        } catch (...) {
            return std::unexpected(
                Echec{TypeEchec::autre, curl_easy_strerror(CURLE_OUT_OF_MEMORY), {}});
        }
    }

private:
    std::expected<Reponse, Echec> echanger(const Requete& requete) {
        if (auto nom = hote_invalide(requete.url)) {
            return std::unexpected(Echec{TypeEchec::resolution,
                                         curl_easy_strerror(CURLE_COULDNT_RESOLVE_HOST),
                                         {"Could not resolve host: " + *nom}});
        }
        // Déclaré avant la poignée, qui peut y écrire jusqu'à sa libération.
        char detail[CURL_ERROR_SIZE] = {};
        std::unique_ptr<CURL, LibererCurl> curl(curl_easy_init());
        if (!curl) {
            return std::unexpected(
                Echec{TypeEchec::autre, curl_easy_strerror(CURLE_FAILED_INIT), {}});
        }
        CURL* c = curl.get();
        Collecte collecte;
        collecte.corps_max = requete.corps_max;
        collecte.limite = requete.corps_max;

        std::unique_ptr<curl_slist, LibererListe> liste;
        bool accept_donne = false;
        for (const auto& [nom, valeur] : requete.entetes) {
            // Un en-tête ne doit pas pouvoir en injecter d'autres.
            if (nom.find_first_of("\r\n:") != std::string::npos ||
                valeur.find_first_of("\r\n") != std::string::npos) {
                return std::unexpected(Echec{TypeEchec::autre, "en-tête de requête invalide", {}});
            }
            accept_donne = accept_donne || egal_sans_casse(nom, "accept");
            ajouter(liste, nom + ": " + valeur);
        }
        // libcurl ajoute « Accept: */* » de lui-même : seuls les en-têtes demandés partent.
        if (!accept_donne) {
            ajouter(liste, "Accept:");
        }

        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
        curl_easy_setopt(c, CURLOPT_URL, requete.url.c_str());
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR,
                         requete.redirections_https_seulement ? "https" : "http,https");
        curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        // 0 voudrait dire « sans limite » pour libcurl : au moins une milliseconde.
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                         std::max(1L, static_cast<long>(requete.delai.count())));
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, requete.redirections_max);
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, liste.get());
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &recevoir_entete);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &collecte);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &recevoir_corps);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &collecte);
        if (ac_) {
            // Le dossier du système (CAPATH) reste consulté en plus de ce fichier.
            curl_easy_setopt(c, CURLOPT_CAINFO, ac_->c_str());
        } else {
            // Le dossier du système seul (CAPATH, haché : n'est lue que l'autorité qui
            // sert). Le paquet ca-certificates.crt contient les mêmes autorités, mais
            // OpenSSL 3 met plus de 100 ms à l'analyser pour chaque client neuf, avant la
            // poignée de main : la sonde du démarrage les payait en entier.
            curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
        }

        const CURLcode code = curl_easy_perform(c);
        if (collecte.arret == Arret::tete_seule) {
            // Un refus : sa tête suffit, son corps n'est pas lu.
            return Reponse{collecte.bloc->statut, std::move(collecte.bloc->entetes), {}, {}};
        }
        if (collecte.arret == Arret::trop_grand && collecte.bloc && collecte.bloc->complet) {
            return Reponse{collecte.bloc->statut,
                           std::move(collecte.bloc->entetes),
                           {},
                           Echec{TypeEchec::autre, description_corps_trop_grand, {}}};
        }
        if (collecte.arret == Arret::memoire) {
            Echec echec{TypeEchec::autre, curl_easy_strerror(CURLE_OUT_OF_MEMORY), {}};
            if (collecte.bloc && collecte.bloc->complet && !sera_suivie(*collecte.bloc)) {
                return Reponse{
                    collecte.bloc->statut, std::move(collecte.bloc->entetes), {}, std::move(echec)};
            }
            return std::unexpected(std::move(echec));
        }
        if (code == CURLE_OK && collecte.bloc) {
            long statut = 0;
            curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &statut);
            return Reponse{
                statut, std::move(collecte.bloc->entetes), std::move(collecte.corps), {}};
        }
        Echec echec{type_de(code), curl_easy_strerror(code), {}};
        if (detail[0] != '\0' && echec.description != detail) {
            echec.causes.emplace_back(detail);
        }
        if (code != CURLE_OK && collecte.bloc && collecte.bloc->complet &&
            !sera_suivie(*collecte.bloc)) {
            // La tête de la réponse finale est arrivée : c'est le corps qui a échoué.
            return Reponse{collecte.bloc->statut, std::move(collecte.bloc->entetes),
                           std::move(collecte.corps), std::move(echec)};
        }
        return std::unexpected(std::move(echec));
    }

    static void ajouter(std::unique_ptr<curl_slist, LibererListe>& liste,
                        const std::string& ligne) {
        curl_slist* nouvelle = curl_slist_append(liste.get(), ligne.c_str());
        if (nouvelle != nullptr) {
            (void)liste.release();
            liste.reset(nouvelle);
        }
    }

    std::optional<std::filesystem::path> ac_;
};

} // namespace

namespace curl {

std::expected<std::unique_ptr<Client>, std::string>
fabriquer(std::optional<std::filesystem::path> ac_supplementaire) {
    if (auto erreur = initialiser_curl()) {
        return std::unexpected(*erreur);
    }
    return std::make_unique<ClientCurl>(std::move(ac_supplementaire));
}

} // namespace curl

} // namespace http
