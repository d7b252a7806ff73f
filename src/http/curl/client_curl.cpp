// Client HTTP sur libcurl : un échange par appel, sans cookies ni compression,
// vérification TLS toujours active.

#include "caracteres/caracteres.hpp"
#include "http/client.hpp"
#include "http/commun.hpp"
#include "http/curl/fabrique.hpp"

#include <algorithm>
#include <cstdlib>
#include <curl/curl.h>
#include <mutex>
#include <optional>

namespace http {

namespace {

using caracteres::egal_sans_casse_ascii;
using commun::redirection_suivie;
using commun::rogner;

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
    std::optional<Bloc> bloc;
    commun::Corps corps;
    Arret arret = Arret::aucun;
};

// Une redirection que libcurl va suivre : ce n'est pas la réponse finale.
bool sera_suivie(const Bloc& bloc) {
    return redirection_suivie(bloc.statut, bloc.a_location);
}

// La tête de la réponse finale est complète : un refus s'arrête là, sans son corps ; un
// corps annoncé trop grand aussi. Sinon la taille annoncée borne le corps et évite ses
// recopies. Faux : arrêter l'échange.
bool tete_finale(Collecte& collecte) {
    const Bloc& bloc = *collecte.bloc;
    if (!statut_reussi(bloc.statut)) {
        collecte.arret = Arret::tete_seule;
        return false;
    }
    if (!collecte.corps.commencer(bloc.entetes, collecte.corps_max)) {
        collecte.arret = Arret::trop_grand;
        return false;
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
            collecte.corps.recommencer(collecte.corps_max);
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
                if (egal_sans_casse_ascii(nom, "location")) {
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
    try {
        if (!collecte.corps.ajouter(std::string_view(donnees, n))) {
            collecte.arret = Arret::trop_grand;
            return 0;
        }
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

// L'hôte de l'adresse, tel que libcurl le lira.
std::optional<std::string> hote_de(const std::string& url) {
    std::unique_ptr<CURLU, LibererUrl> u(curl_url());
    char* hote = nullptr;
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
        curl_url_get(u.get(), CURLUPART_HOST, &hote, 0) != CURLUE_OK || hote == nullptr) {
        return std::nullopt;
    }
    std::string nom(hote);
    curl_free(hote);
    return nom;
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
        if (const auto hote = hote_de(requete.url); hote && commun::hote_invalide(*hote)) {
            return std::unexpected(commun::echec_hote_invalide(*hote));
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
        collecte.corps.recommencer(requete.corps_max);

        std::unique_ptr<curl_slist, LibererListe> liste;
        bool accept_donne = false;
        for (const auto& [nom, valeur] : requete.entetes) {
            // Un en-tête ne doit pas pouvoir en injecter d'autres.
            if (!commun::entete_valide(nom, valeur)) {
                return std::unexpected(commun::echec_entete_invalide());
            }
            accept_donne = accept_donne || egal_sans_casse_ascii(nom, "accept");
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
                           commun::echec_corps_trop_grand()};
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
                statut, std::move(collecte.bloc->entetes), collecte.corps.extraire(), {}};
        }
        Echec echec{type_de(code), curl_easy_strerror(code), {}};
        if (detail[0] != '\0' && echec.description != detail) {
            echec.causes.emplace_back(detail);
        }
        if (code != CURLE_OK && collecte.bloc && collecte.bloc->complet &&
            !sera_suivie(*collecte.bloc)) {
            // La tête de la réponse finale est arrivée : c'est le corps qui a échoué.
            return Reponse{collecte.bloc->statut, std::move(collecte.bloc->entetes),
                           collecte.corps.extraire(), std::move(echec)};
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
