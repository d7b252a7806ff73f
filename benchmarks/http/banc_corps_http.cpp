// Pic de mémoire du client HTTP du système quand le serveur n'annonce pas la taille du
// corps (Transfer-Encoding: chunked), pour la borne du paquet de mise à jour (512 Mio).
// Le serveur est un fil de ce processus qui envoie le corps morceau par morceau depuis un
// tampon de 64 Kio (rien n'est gardé) ; chaque téléchargement se fait dans un processus
// fils, dont le pic de mémoire résidente est celui que wait4 rend (ru_maxrss).
//   banc_corps_http [taille en Mio du plus gros corps, 2048 par défaut]

#include "http/client.hpp"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Checks that a download of unannounced length stays close to its memory bound, printing one table
// row per body size. main opens a loopback listener, hands it to a detached thread running servir,
// then calls telecharger for each size in turn. The wanted size travels in the request path, so
// the server needs no other instruction. The child process reports its outcome as text through a
// pipe, while the parent takes its peak memory and duration.
constexpr std::size_t mio = 1u << 20;
constexpr std::size_t borne = 512 * mio; // celle du paquet (mise_a_jour)

// Sert à chaque connexion un corps de la taille demandée dans le chemin (« /octets »).
void servir(int ecoute) {
    std::string morceau(64u << 10, 'p');
    while (true) {
        const int fd = accept(ecoute, nullptr, nullptr);
        if (fd < 0) {
            return;
        }
        std::string requete;
        char tampon[4096];
        // One recv may return only part of the request, so bytes accumulate until the blank line
        // that ends the headers.
        while (requete.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = recv(fd, tampon, sizeof tampon, 0);
            if (n <= 0) {
                break;
            }
            requete.append(tampon, static_cast<std::size_t>(n));
        }
        const auto debut = requete.find(" /") + 2;
        unsigned long long reste = std::strtoull(requete.c_str() + debut, nullptr, 10);
        const std::string tete = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
                                 "Connection: close\r\n\r\n";
        bool ouvert = send(fd, tete.data(), tete.size(), MSG_NOSIGNAL) > 0;
        while (ouvert && reste > 0) {
            // Full pieces are 65536 bytes, announced in hexadecimal as "10000"; the last may be
            // shorter. A body of 100000 bytes goes out as 65536 then 34464 ("86a0").
            const std::size_t n = reste < morceau.size() ? reste : morceau.size();
            char entete[32];
            const int l = std::snprintf(entete, sizeof entete, "%zx\r\n", n);
            // A client that refuses the body closes early. MSG_NOSIGNAL turns the resulting
            // SIGPIPE, which would kill the whole benchmark, into a failed send that ends the
            // loop.
            ouvert = send(fd, entete, static_cast<std::size_t>(l), MSG_NOSIGNAL) > 0 &&
                     send(fd, morceau.data(), n, MSG_NOSIGNAL) > 0 &&
                     send(fd, "\r\n", 2, MSG_NOSIGNAL) > 0;
            reste -= n;
        }
        // The zero-length chunk marks a complete body, so it is sent only if no earlier send
        // failed.
        if (ouvert) {
            (void)!send(fd, "0\r\n\r\n", 5, MSG_NOSIGNAL);
        }
        close(fd);
    }
}

struct Mesure {
    double pic_mio = 0;
    double secondes = 0;
    std::string issue;
};

// Runs one download in its own process, because ru_maxrss is a high-water mark that never falls:
// in a shared process, a large body would hide the peak of the smaller ones after it.
Mesure telecharger(std::uint16_t port, unsigned long long octets) {
    int tube[2];
    if (pipe(tube) != 0) {
        std::exit(2);
    }
    const auto debut = std::chrono::steady_clock::now();
    const pid_t fils = fork();
    if (fils == 0) {
        close(tube[0]);
        std::string issue;
        auto client = http::client_systeme();
        if (!client) {
            issue = "client : " + client.error();
        } else {
            http::Requete requete{"http://127.0.0.1:" + std::to_string(port) + "/" +
                                      std::to_string(octets),
                                  {},
                                  std::chrono::minutes(5),
                                  10};
            requete.corps_max = borne;
            const auto r = (*client)->get(requete);
            if (!r) {
                issue = "échec : " + r.error().description;
            } else if (r->echec_corps) {
                issue = "refusé (" + r->echec_corps->description + ")";
            } else {
                issue = "reçu, " + std::to_string(r->corps.size() / mio) + " Mio";
            }
        }
        (void)!write(tube[1], issue.data(), issue.size());
        // _exit skips the stdio flush: table text still buffered by the parent at fork time would
        // otherwise be printed a second time.
        _exit(0);
    }
    // The parent must drop its own write end, or the read loop below would never see end of file
    // once the child exits.
    close(tube[1]);
    Mesure m;
    char tampon[256];
    ssize_t n = 0;
    while ((n = read(tube[0], tampon, sizeof tampon)) > 0) {
        m.issue.append(tampon, static_cast<std::size_t>(n));
    }
    close(tube[0]);
    int statut = 0;
    rusage usage{};
    wait4(fils, &statut, 0, &usage);
    m.secondes = std::chrono::duration<double>(std::chrono::steady_clock::now() - debut).count();
    m.pic_mio = static_cast<double>(usage.ru_maxrss) / 1024.0; // ru_maxrss : en Kio
    return m;
}

} // namespace

int main(int argc, char** argv) {
    const unsigned long long plus_gros =
        (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048) * mio;
    // Set before the first fork so that every child inherits it; a client honouring no_proxy then
    // connects straight to the loopback server.
    setenv("no_proxy", "127.0.0.1", 1);
    const int ecoute = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t taille = sizeof adresse;
    // The port is left at 0, so bind lets the kernel choose a free one; getsockname must follow to
    // write it back into adresse.
    if (bind(ecoute, reinterpret_cast<sockaddr*>(&adresse), taille) != 0 ||
        listen(ecoute, 4) != 0 ||
        getsockname(ecoute, reinterpret_cast<sockaddr*>(&adresse), &taille) != 0) {
        std::perror("écoute");
        return 2;
    }
    // The socket already listens, so a connection made before the thread reaches accept simply
    // waits in the queue.
    std::thread(servir, ecoute).detach();
    const std::uint16_t port = ntohs(adresse.sin_port);

    std::printf("borne du corps : %zu Mio ; corps sans longueur annoncée (chunked)\n\n",
                borne / mio);
    std::printf("| corps envoyé | issue | pic du processus | pic / borne | durée |\n");
    std::printf("|---|---|---|---|---|\n");
    bool tenu = true;
    // One body well over the bound by default (2048 MiB), one just under it (511 MiB) and a small
    // one (16 MiB).
    for (const unsigned long long octets : {plus_gros, static_cast<unsigned long long>(borne - mio),
                                            static_cast<unsigned long long>(16 * mio)}) {
        const Mesure m = telecharger(port, octets);
        const double rapport = m.pic_mio / static_cast<double>(borne / mio);
        std::printf("| %llu Mio | %s | %.1f Mio | %.3f | %.1f s |\n", octets / mio, m.issue.c_str(),
                    m.pic_mio, rapport, m.secondes);
        // With a 512 MiB bound, the peak must stay under 640 MiB; a single row over it makes the
        // whole run fail.
        tenu = tenu && rapport < 1.25;
    }
    std::printf("\nobjectif (pic < 1,25 × la borne) : %s\n", tenu ? "tenu" : "MANQUÉ");
    return tenu ? 0 : 1;
}
