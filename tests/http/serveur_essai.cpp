// serveur_essai : les serveurs d'essai (ServeurTest) au service d'un programme qui tourne
// sous Wine. Écoute sur 127.0.0.1, écrit son port sur la sortie standard et sert une
// connexion de commande (protocole_essai.hpp). Il ne s'arrête que quand son entrée standard
// se ferme : jusque-là son numéro de processus reste à lui, et son lanceur peut l'attendre
// sans jamais envoyer de signal à un numéro qu'un autre processus aurait repris.
// Avec --certificats dossier, écrit seulement l'autorité et le certificat serveur d'essai.

#include "http/protocole_essai.hpp"
#include "http/serveur_test.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using nlohmann::json;
using namespace test_http;

namespace {

// Turns one command into one reply. Refusals by exception (missing field, unknown id, server that
// cannot start) are not handled here: main() converts them into an "erreur" reply. The map owns
// the servers, and suivant only grows, so an id is not given twice.
json executer(const json& commande, std::map<int, std::unique_ptr<ServeurTest>>& serveurs,
              int& suivant) {
    const std::string op = commande.at("op");
    if (op == "creer") {
        std::unique_ptr<ServeurTest> s;
        if (commande.at("tls").is_null()) {
            s = std::make_unique<ServeurTest>();
        } else {
            const auto& tls = commande.at("tls");
            s = std::make_unique<ServeurTest>(Certificats{
                {}, tls.at("certificat").get<std::string>(), tls.at("cle").get<std::string>()});
        }
        const int id = suivant++;
        // The port is read before the move, after which s is null.
        const int port = s->port();
        serveurs[id] = std::move(s);
        return {{"id", id}, {"port", port}};
    }
    if (op == "executer") {
        return {{"code", commande_linux(commande.at("commande").get<std::string>())}};
    }
    if (op == "port_ferme") {
        return {{"port", port_ferme()}};
    }
    // Commands that concern no particular server are handled above this line, because at() throws
    // when "id" is absent or unknown. An unknown operation therefore reaches the last line only if
    // it names an existing server.
    ServeurTest& s = *serveurs.at(commande.at("id").get<int>());
    if (op == "repondre") {
        ReponseScriptee r;
        r.statut = commande.at("statut");
        for (const auto& e : commande.at("entetes")) {
            r.entetes.emplace_back(e.at(0).get<std::string>(), e.at(1).get<std::string>());
        }
        r.corps = protocole::de_hex(commande.at("corps").get<std::string>());
        // The number is cast back to the enum unchecked: 0, 1 and 2 are normal, muet and
        // corps_bloque.
        r.mode = static_cast<Mode>(commande.at("mode").get<int>());
        s.repondre(commande.at("cible"), std::move(r));
        return json::object();
    }
    if (op == "requetes") {
        json liste = json::array();
        for (const auto& q : s.requetes()) {
            json entetes = json::array();
            for (const auto& [n, v] : q.entetes) {
                entetes.push_back({n, v});
            }
            liste.push_back({{"methode", q.methode}, {"cible", q.cible}, {"entetes", entetes}});
        }
        return {{"requetes", liste}};
    }
    if (op == "detruire") {
        // Erasing runs the server's destructor, which joins its threads, before the reply goes
        // out. The reference s is dangling from here on and must not be used.
        serveurs.erase(commande.at("id").get<int>());
        return json::object();
    }
    return {{"erreur", "commande inconnue : " + op}};
}

} // namespace

int main(int argc, char** argv) {
    // serveur_essai --certificats dossier : les certificats de la course (sous_wine.sh).
    if (argc == 3 && std::string(argv[1]) == "--certificats") {
        try {
            test_http::generer_certificats(argv[2]);
            return 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "serveur_essai : %s\n", e.what());
            return 1;
        }
    }
    int ecoute = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t taille = sizeof(adresse);
    if (ecoute < 0 || bind(ecoute, reinterpret_cast<sockaddr*>(&adresse), taille) != 0 ||
        listen(ecoute, 1) != 0 ||
        getsockname(ecoute, reinterpret_cast<sockaddr*>(&adresse), &taille) != 0) {
        std::perror("serveur_essai");
        return 1;
    }
    std::printf("%u\n", static_cast<unsigned>(ntohs(adresse.sin_port)));
    std::fflush(stdout);
    std::map<int, std::unique_ptr<ServeurTest>> serveurs;
    int suivant = 1;
    std::string tampon;
    char bloc[65536];
    int fd = -1; // la connexion de commande, une seule
    while (true) {
        pollfd attente[2] = {{STDIN_FILENO, POLLIN, 0}, {fd >= 0 ? fd : ecoute, POLLIN, 0}};
        // Connexion finie : on n'attend plus que la fin de l'entrée standard.
        const nfds_t nombre = (fd < 0 && ecoute < 0) ? 1 : 2;
        if (poll(attente, nombre, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return 1;
        }
        if (attente[0].revents != 0) {
            const auto n = read(STDIN_FILENO, bloc, sizeof(bloc));
            if (n == 0 || (n < 0 && errno != EINTR)) {
                return 0; // le lanceur a fermé l'entrée : fin
            }
            continue; // ce qui y serait écrit est ignoré
        }
        if (nombre < 2 || attente[1].revents == 0) {
            continue;
        }
        if (fd < 0) {
            fd = accept4(ecoute, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                close(ecoute);
                ecoute = -1;
            }
            continue;
        }
        const auto n = recv(fd, bloc, sizeof(bloc), 0);
        bool fin = n <= 0;
        if (!fin) {
            tampon.append(bloc, static_cast<std::size_t>(n));
        }
        for (auto ligne_fin = tampon.find('\n'); !fin && ligne_fin != std::string::npos;
             ligne_fin = tampon.find('\n')) {
            json reponse;
            try {
                reponse = executer(json::parse(tampon.substr(0, ligne_fin)), serveurs, suivant);
            } catch (const std::exception& e) {
                reponse = {{"erreur", e.what()}};
            }
            tampon.erase(0, ligne_fin + 1);
            const std::string ligne = reponse.dump() + "\n";
            for (std::size_t envoye = 0; envoye < ligne.size();) {
                const auto k = send(fd, ligne.data() + envoye, ligne.size() - envoye, MSG_NOSIGNAL);
                if (k <= 0) {
                    fin = true;
                    break;
                }
                envoye += static_cast<std::size_t>(k);
            }
        }
        if (fin) {
            close(fd);
            fd = -1;
            serveurs.clear();
        }
    }
}
