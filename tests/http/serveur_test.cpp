/*
 * Runs small scripted HTTP or HTTPS servers on the loopback address and makes the certificates
 * they need. A server binds a port chosen by the system, then one thread accepts connections and
 * starts a thread for each. That thread reads one request head, records it, looks up the answer
 * scripted for its target and plays it in the requested mode, which may be slow, silent or stuck.
 * Scripts, recorded requests and the stop flag are shared under one mutex. The destructor wakes
 * whatever is blocked, joins the threads and closes the descriptors last.
 */
#include "http/serveur_test.hpp"

#include "http/curl/client_avec_ac.hpp"

#include <arpa/inet.h>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace test_http {

namespace {

struct LibererCtx {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct LibererSsl {
    void operator()(SSL* s) const { SSL_free(s); }
};

// --- Certificats d'essai, par l'API d'OpenSSL -------------------------------------------
// Valables de la veille à dans trente jours : un pas de l'horloge du poste pendant une
// course (machine virtuelle recalée) ne rend pas la course entière « pas encore valable ».
struct LibererCle {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct LibererX509 {
    void operator()(X509* x) const { X509_free(x); }
};
using Cle = std::unique_ptr<EVP_PKEY, LibererCle>;
using X509Unique = std::unique_ptr<X509, LibererX509>;

// Being noreturn, it lets callers such as signer end on it without a return value.
[[noreturn]] void echec_openssl(const char* quoi) {
    throw std::runtime_error(std::string("certificats d'essai : ") + quoi);
}

Cle nouvelle_cle() {
    Cle k(EVP_EC_gen("P-256"));
    if (!k) {
        echec_openssl("clé P-256");
    }
    return k;
}

// Builds a certificate that still lacks its extensions and signature, which signer adds. Without
// an issuer the certificate names itself as issuer, as a root authority does. The order of the
// chain matters there: the subject name has to be filled in before it is copied as issuer name.
X509Unique nouveau_certificat(const char* nom, EVP_PKEY* cle, X509* emetteur) {
    X509Unique x(X509_new());
    std::uint64_t serie = 0;
    // Version 2 means X.509 v3, since the field counts from zero; extensions require v3. The shift
    // clears the top bit of the random serial, so that it fits in eight bytes of a signed DER
    // integer without a leading zero byte.
    if (!x || RAND_bytes(reinterpret_cast<unsigned char*>(&serie), sizeof(serie)) != 1 ||
        X509_set_version(x.get(), 2) != 1 ||
        ASN1_INTEGER_set_uint64(X509_get_serialNumber(x.get()), serie >> 1) != 1 ||
        X509_gmtime_adj(X509_getm_notBefore(x.get()), -24L * 3600) == nullptr ||
        X509_gmtime_adj(X509_getm_notAfter(x.get()), 30L * 24 * 3600) == nullptr ||
        X509_NAME_add_entry_by_txt(X509_get_subject_name(x.get()), "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(nom), -1, -1, 0) != 1 ||
        X509_set_issuer_name(x.get(), X509_get_subject_name(emetteur ? emetteur : x.get())) != 1 ||
        X509_set_pubkey(x.get(), cle) != 1) {
        echec_openssl("certificat");
    }
    return x;
}

// Tells whether both numbers of the ECDSA signature fill 32 bytes. The signature is stored as DER,
// so it is decoded first; BN_num_bytes then counts without leading zero bytes, and an r that
// starts with one gives 31 and is turned down.
bool r_et_s_pleins(const X509* x) {
    const ASN1_BIT_STRING* signature = nullptr;
    const X509_ALGOR* algorithme = nullptr;
    X509_get0_signature(&signature, &algorithme, x);
    // d2i_ECDSA_SIG moves the pointer it is given, hence a local one. The bytes still belong to
    // the certificate; just the decoded sig is to be freed.
    const unsigned char* p = ASN1_STRING_get0_data(signature);
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, ASN1_STRING_length(signature));
    if (sig == nullptr) {
        return false;
    }
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    ECDSA_SIG_get0(sig, &r, &s);
    const bool pleins = BN_num_bytes(r) == 32 && BN_num_bytes(s) == 32;
    ECDSA_SIG_free(sig);
    return pleins;
}

// Adds the extensions, then signs, in that order because the signature covers them. A null
// emetteur means self-signed, and cle_emetteur must then be the certificate's own key.
X509Unique signer(X509Unique x, std::initializer_list<std::pair<int, const char*>> extensions,
                  EVP_PKEY* cle_emetteur, X509* emetteur = nullptr) {
    X509V3_CTX ctx;
    // The context gives the extension texts their source: "hash" is computed from the subject's
    // public key, and "keyid:always" copies the key identifier of the issuer, which must therefore
    // already carry one.
    X509V3_set_ctx(&ctx, emetteur ? emetteur : x.get(), x.get(), nullptr, nullptr, 0);
    for (const auto& [nid, valeur] : extensions) {
        X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, valeur);
        const bool ajoutee = e != nullptr && X509_add_ext(x.get(), e, -1) == 1;
        // X509_add_ext stores a copy, so the extension is freed whether or not it was added;
        // freeing null does nothing.
        X509_EXTENSION_free(e);
        if (!ajoutee) {
            echec_openssl(valeur);
        }
    }
    // Wine (crypt32 8.0) colle r et s de la signature ECDSA sans les compléter à 32 octets :
    // une signature dont r ou s commence par un octet nul (une sur 128 environ) y est jugée
    // fausse, et toute la course d'essais sous Wine avec elle. Une signature ECDSA est
    // tirée au hasard : on signe de nouveau jusqu'à en avoir une que Wine sait lire.
    for (int essai = 0; essai < 64; ++essai) {
        // Signing again replaces the previous signature and leaves the rest of the certificate as
        // it was. At about one refusal in 128, a second attempt is rarely needed, and 64 failures
        // in a row point to another problem.
        if (X509_sign(x.get(), cle_emetteur, EVP_sha256()) == 0) {
            echec_openssl("signature");
        }
        if (r_et_s_pleins(x.get())) {
            return x;
        }
    }
    echec_openssl("signature à r et s de 32 octets");
}

template <typename Ecrire> void ecrire_pem(const std::filesystem::path& chemin, Ecrire ecrire) {
    FILE* f = std::fopen(chemin.c_str(), "wb");
    const bool ecrit = f != nullptr && ecrire(f) == 1;
    // fclose runs even when writing failed, so the file is not left open. Its result counts too:
    // buffered bytes may reach the disk only at this point, and a full disk would show here.
    const bool ferme = f != nullptr && std::fclose(f) == 0;
    if (!ecrit || !ferme) {
        throw std::runtime_error("certificats d'essai : " + chemin.string());
    }
}

// The text is for readers of the exchange; clients go by the number, so a status not listed here
// still works with the generic word.
std::string raison(int statut) {
    switch (statut) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Statut";
    }
}

// Changes ASCII letters only, whatever the locale: 'C' is 67 and becomes 99, 'c'. That is enough
// for header names.
std::string minuscules(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 32);
        }
    }
    return s;
}

} // namespace

// Writes the authority, the server certificate and the server key into d, creating it if needed.
// The authority's own key is not written, so nothing more can be signed by it once this function
// returns.
Certificats generer_certificats(const std::filesystem::path& d) {
    std::filesystem::create_directories(d);
    Certificats c{d / "ac.pem", d / "serveur.pem", d / "serveur.cle"};
    const auto ac_cle = nouvelle_cle();
    // Une autorité nommée d'après son dossier : deux autorités d'une course ne se confondent pas.
    const std::string nom_ac = "AC de test " + d.filename().string();
    // The authority is signed before the server certificate is built, since the latter takes its
    // issuer name and key identifier from it.
    const auto ac = signer(nouveau_certificat(nom_ac.c_str(), ac_cle.get(), nullptr),
                           {{NID_basic_constraints, "critical,CA:TRUE"},
                            {NID_key_usage, "critical,keyCertSign,cRLSign"},
                            {NID_subject_key_identifier, "hash"}},
                           ac_cle.get());
    const auto cle = nouvelle_cle();
    // Wine ne compare le nom du serveur qu'aux noms DNS du certificat, pas aux adresses IP.
    const auto serveur = signer(nouveau_certificat("127.0.0.1", cle.get(), ac.get()),
                                {{NID_subject_alt_name, "IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost"},
                                 {NID_basic_constraints, "CA:FALSE"},
                                 {NID_ext_key_usage, "serverAuth"},
                                 {NID_subject_key_identifier, "hash"},
                                 {NID_authority_key_identifier, "keyid:always"}},
                                ac_cle.get(), ac.get());
    ecrire_pem(c.ac, [&](FILE* f) { return PEM_write_X509(f, ac.get()); });
    ecrire_pem(c.certificat, [&](FILE* f) { return PEM_write_X509(f, serveur.get()); });
    // The null cipher leaves the key unencrypted, so that the server can load it without asking
    // for a passphrase.
    ecrire_pem(c.cle, [&](FILE* f) {
        return PEM_write_PrivateKey(f, cle.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    return c;
}

DossierTemporaire::DossierTemporaire() {
    // mkdtemp replaces the six X in place and creates the folder, so the string must be writable
    // and holds the real name afterwards.
    std::string modele = (racine_temporaire() / "ombrelis-XXXXXX").string();
    if (mkdtemp(modele.data()) == nullptr) {
        throw std::runtime_error("mkdtemp");
    }
    chemin_ = modele;
}

DossierTemporaire::~DossierTemporaire() {
    std::error_code ignore;
    std::filesystem::remove_all(chemin_, ignore);
}

// State shared by the accepting thread, the connection threads and the owner. The listening
// socket, the pipe and the port are set before the first thread starts.
struct ServeurTest::Impl {
    void accepter();
    void servir(int fd);

    std::unique_ptr<SSL_CTX, LibererCtx> ctx;
    std::uint16_t port_ = 0;
    int ecoute_ = -1;
    // Pipe whose read end is polled next to the listening socket; one byte written by the
    // destructor ends the wait.
    int reveil_[2] = {-1, -1};
    bool arret_ = false;
    // Guards arret_, scripts_, requetes_ and clients_, and fils_ while connections are still being
    // accepted.
    mutable std::mutex mutex_;
    std::condition_variable arret_cv_;
    std::map<std::string, ReponseScriptee> scripts_;
    std::vector<RequeteRecue> requetes_;
    // Descriptors stay open here until the destructor, even once their connection is over. Closing
    // one earlier would let the system reuse its number, and the shutdown loop could then hit an
    // unrelated descriptor.
    std::vector<int> clients_;
    std::vector<std::thread> fils_;
    std::thread accepteur_;
};

int commande_linux(const std::string& commande) {
    const int code = std::system(commande.c_str());
    // system returns a wait status, not the exit code: "exit 3" gives 768, from which 3 is
    // extracted. A shell ended by a signal, or one that could not be started, gives 128.
    return WIFEXITED(code) ? WEXITSTATUS(code) : 128;
}

std::string chemin_linux(const std::filesystem::path& chemin) {
    return chemin.string();
}

std::filesystem::path racine_temporaire() {
    return std::filesystem::temp_directory_path();
}

// Same generation as certificats_reconnus: here a certificate is known or unknown according to the
// client, and client_reconnaissant is the one built with its authority.
Certificats certificats_inconnus(const std::filesystem::path& dossier) {
    return generer_certificats(dossier);
}

Certificats certificats_reconnus(const std::filesystem::path& dossier) {
    return generer_certificats(dossier);
}

std::expected<std::unique_ptr<http::Client>, std::string>
client_reconnaissant(const Certificats& certificats) {
    return http::curl::client_avec_ac(certificats.ac);
}

ServeurTest::ServeurTest() : impl_(std::make_unique<Impl>()) {
    // Un client qui coupe avant la fin du corps (refus lu sur sa tête, corps trop grand) ne
    // doit pas tuer l'essai : SSL_write écrit sans MSG_NOSIGNAL.
    std::signal(SIGPIPE, SIG_IGN);
    auto& ecoute_ = impl_->ecoute_;
    ecoute_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t taille = sizeof(adresse);
    // The port was left at zero, so bind lets the system choose a free one and getsockname reads
    // it back into adresse.
    if (ecoute_ < 0 || bind(ecoute_, reinterpret_cast<sockaddr*>(&adresse), taille) != 0 ||
        listen(ecoute_, 64) != 0 ||
        getsockname(ecoute_, reinterpret_cast<sockaddr*>(&adresse), &taille) != 0 ||
        pipe2(impl_->reveil_, O_CLOEXEC) != 0) {
        throw std::runtime_error("serveur de test : écoute impossible");
    }
    impl_->port_ = ntohs(adresse.sin_port);
    // Started last, because the thread uses the socket and the pipe at once. It holds a bare
    // pointer to Impl, which the destructor keeps alive until the join.
    impl_->accepteur_ = std::thread([i = impl_.get()] { i->accepter(); });
}

// The delegated constructor already listens and accepts, but the port is not handed out before
// this body ends, so callers connect once ctx is in place. If the body throws, the destructor
// still runs, because the delegated constructor has completed, and the thread is joined.
ServeurTest::ServeurTest(const Certificats& tls) : ServeurTest() {
    impl_->ctx.reset(SSL_CTX_new(TLS_server_method()));
    if (!impl_->ctx ||
        SSL_CTX_use_certificate_chain_file(impl_->ctx.get(), tls.certificat.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(impl_->ctx.get(), tls.cle.c_str(), SSL_FILETYPE_PEM) != 1) {
        throw std::runtime_error("serveur de test : certificat illisible");
    }
}

ServeurTest::~ServeurTest() {
    Impl& i = *impl_;
    {
        // The flag is set under the mutex so that a waiting thread cannot test it and fall asleep
        // between the change and the notification. The shutdown frees threads blocked in a read or
        // a write, while leaving the descriptors open.
        std::lock_guard verrou(i.mutex_);
        i.arret_ = true;
        for (int fd : i.clients_) {
            shutdown(fd, SHUT_RDWR);
        }
    }
    i.arret_cv_.notify_all();
    const char octet = 0;
    (void)!write(i.reveil_[1], &octet, 1);
    // The accepting thread is joined first: after that fils_ and clients_ no longer grow and can
    // be walked without the lock. The descriptors are closed after all threads have ended, since
    // they may use them until then.
    i.accepteur_.join();
    for (auto& f : i.fils_) {
        f.join();
    }
    for (int fd : i.clients_) {
        close(fd);
    }
    close(i.ecoute_);
    close(i.reveil_[0]);
    close(i.reveil_[1]);
}

std::uint16_t ServeurTest::port() const {
    return impl_->port_;
}

std::string ServeurTest::base() const {
    return std::string(impl_->ctx ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(impl_->port_) + "/";
}

void ServeurTest::repondre(const std::string& cible, ReponseScriptee reponse) {
    std::lock_guard verrou(impl_->mutex_);
    // A new answer for the same target replaces the old one; a request already being served keeps
    // the copy it took.
    impl_->scripts_[cible] = std::move(reponse);
}

void ServeurTest::rediriger(const std::string& cible, const std::string& location, int statut) {
    repondre(cible, ReponseScriptee{statut, {{"Location", location}}, "", Mode::normal});
}

// Returns a copy taken under the lock, so later requests do not change it.
std::vector<RequeteRecue> ServeurTest::requetes() const {
    std::lock_guard verrou(impl_->mutex_);
    return impl_->requetes_;
}

void ServeurTest::Impl::accepter() {
    while (true) {
        pollfd attente[2] = {{ecoute_, POLLIN, 0}, {reveil_[0], POLLIN, 0}};
        if (poll(attente, 2, -1) < 0) {
            continue;
        }
        // The stop signal is looked at before the new connection, so a queued client cannot delay
        // the end.
        if (attente[1].revents != 0) {
            return;
        }
        const int fd = accept4(ecoute_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        std::lock_guard verrou(mutex_);
        // The destructor may have set the flag between poll and this lock. Its shutdown loop has
        // then already run and would miss this descriptor, leaving a thread blocked and the join
        // waiting; so the connection is dropped here.
        if (arret_) {
            close(fd);
            return;
        }
        clients_.push_back(fd);
        fils_.emplace_back([this, fd] { servir(fd); });
    }
}

// Serves one request on one connection, in its own thread. It does not close fd: the descriptor
// belongs to clients_.
void ServeurTest::Impl::servir(int fd) {
    std::unique_ptr<SSL, LibererSsl> ssl;
    if (ctx) {
        ssl.reset(SSL_new(ctx.get()));
        SSL_set_fd(ssl.get(), fd);
        if (SSL_accept(ssl.get()) != 1) {
            ssl.reset();
            // OpenSSL keeps errors in a queue per thread; a refused handshake is an expected
            // outcome for some clients, so it is emptied.
            ERR_clear_error();
            return; // le descripteur est fermé par le destructeur
        }
    }
    // Both branches return zero or less on end or error, so the callers below need not know
    // whether TLS is in use.
    const auto lire = [&](char* tampon, int taille) -> int {
        return ssl ? SSL_read(ssl.get(), tampon, taille)
                   : static_cast<int>(recv(fd, tampon, static_cast<std::size_t>(taille), 0));
    };
    const auto envoyer = [&](const std::string& donnees) {
        if (ssl) {
            SSL_write(ssl.get(), donnees.data(), static_cast<int>(donnees.size()));
        } else {
            (void)!send(fd, donnees.data(), donnees.size(), MSG_NOSIGNAL);
        }
    };

    std::string recu;
    // The head may arrive in pieces; reading goes on until the blank line. Bytes after it may
    // already be in recu but are not interpreted.
    while (recu.find("\r\n\r\n") == std::string::npos) {
        char tampon[4096];
        const int n = lire(tampon, sizeof(tampon));
        if (n <= 0) {
            return;
        }
        recu.append(tampon, static_cast<std::size_t>(n));
        // Une poignée de main TLS sur le port en clair : comme tout serveur HTTP, une
        // réponse 400 en clair, puis la fin de la connexion.
        if (!ssl && recu.front() == '\x16') {
            envoyer("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            shutdown(fd, SHUT_RDWR);
            return;
        }
    }
    RequeteRecue requete;
    // The views below point into recu, which must not change while they are in use. The final
    // blank line is left out. For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the method is
    // "GET" and the target the 6 - 3 - 1 = 2 characters from position 4, "/a".
    std::string_view tete(recu.data(), recu.find("\r\n\r\n"));
    auto fin_ligne = tete.find("\r\n");
    const std::string_view premiere = tete.substr(0, fin_ligne);
    const auto e1 = premiere.find(' ');
    const auto e2 = premiere.find(' ', e1 + 1);
    requete.methode = std::string(premiere.substr(0, e1));
    requete.cible = std::string(premiere.substr(e1 + 1, e2 - e1 - 1));
    // Each turn drops the line just handled and its two end characters. The last header has no
    // line end left in tete: the search gives npos, substr takes the rest, and the loop stops
    // after it. A request without headers skips the loop.
    while (fin_ligne != std::string_view::npos) {
        tete.remove_prefix(fin_ligne + 2);
        fin_ligne = tete.find("\r\n");
        const std::string_view ligne = tete.substr(0, fin_ligne);
        const auto deux_points = ligne.find(':');
        if (deux_points != std::string_view::npos) {
            std::string_view valeur = ligne.substr(deux_points + 1);
            while (!valeur.empty() && valeur.front() == ' ') {
                valeur.remove_prefix(1);
            }
            requete.entetes.emplace_back(std::string(ligne.substr(0, deux_points)),
                                         std::string(valeur));
        }
    }

    // Answer for a target that has no script.
    ReponseScriptee reponse{404, {}, "introuvable", Mode::normal};
    {
        std::lock_guard verrou(mutex_);
        if (auto it = scripts_.find(requete.cible); it != scripts_.end()) {
            reponse = it->second;
        }
        // Recorded before a single byte is sent, so a client that has its reply will find its
        // request in requetes(), even in a mode that sends nothing.
        requetes_.push_back(requete);
    }

    std::string sortie =
        "HTTP/1.1 " + std::to_string(reponse.statut) + " " + raison(reponse.statut) + "\r\n";
    bool longueur_donnee = false;
    for (const auto& [nom, valeur] : reponse.entetes) {
        // A length given by the script wins, which lets a test announce a false one.
        longueur_donnee = longueur_donnee || minuscules(nom) == "content-length";
        sortie += nom + ": " + valeur + "\r\n";
    }
    if (!longueur_donnee && reponse.longueur) {
        // In corps_bloque mode the announced length exceeds the body by 1000: for 5 bytes sent,
        // 1005 are promised, and the client keeps waiting for the rest.
        const std::size_t annonce =
            reponse.corps.size() + (reponse.mode == Mode::corps_bloque ? 1000 : 0);
        sortie += "Content-Length: " + std::to_string(annonce) + "\r\n";
    }
    sortie += "Connection: close\r\n\r\n";
    if (reponse.mode == Mode::tete_lente) {
        // One byte every 150 ms: a head of 100 bytes takes 15 seconds. The wait is on the
        // condition variable, not a plain sleep, so the destructor can cut it short. The lock is
        // released before writing so that a slow client does not hold up the other threads.
        for (const char octet : sortie) {
            std::unique_lock verrou(mutex_);
            if (arret_cv_.wait_for(verrou, std::chrono::milliseconds(150),
                                   [this] { return arret_; })) {
                return;
            }
            verrou.unlock();
            envoyer(std::string(1, octet));
        }
        envoyer(reponse.corps);
    } else if (reponse.mode != Mode::muet) {
        envoyer(sortie + reponse.corps);
    }
    // The remaining modes keep the connection open without sending more, until the server is
    // destroyed: the client sees silence, not an end.
    if (reponse.mode != Mode::normal && reponse.mode != Mode::tete_lente) {
        std::unique_lock verrou(mutex_);
        arret_cv_.wait(verrou, [this] { return arret_; });
        return;
    }
    // Announces the end of the reply but leaves the reading side open for the loop below.
    if (ssl) {
        SSL_shutdown(ssl.get());
    } else {
        shutdown(fd, SHUT_WR);
    }
    // On laisse le client fermer le premier, sans quoi une remise à zéro peut perdre la réponse.
    char tampon[256];
    // What the client still sends is thrown away. The loop ends when it closes, on an error, or
    // through the shutdown done by the destructor.
    while (lire(tampon, sizeof(tampon)) > 0) {
    }
}

std::uint16_t port_ferme() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t taille = sizeof(adresse);
    bind(fd, reinterpret_cast<sockaddr*>(&adresse), taille);
    getsockname(fd, reinterpret_cast<sockaddr*>(&adresse), &taille);
    close(fd); // lié sans écouter, puis libéré : les connexions sont refusées
    return ntohs(adresse.sin_port);
}

} // namespace test_http
