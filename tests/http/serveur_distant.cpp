// Les serveurs d'essai vus d'un programme Windows sous Wine : ils tournent sous Linux, dans
// serveur_essai, que tests/windows/sous_wine.sh lance pour chaque programme d'essai et dont
// il donne le port (OMBRELIS_SERVEURS_ESSAI). Les certificats sont ceux de la course
// (OMBRELIS_CERTIFICATS_ESSAI) : « poste », dont l'autorité est dans le magasin Root de la
// machine du préfixe, et « inconnue », qui n'y est pas.

// clang-format off
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include "http/protocole_essai.hpp"
#include "http/serveur_test.hpp"

#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>

using nlohmann::json;

namespace test_http {

namespace {

// Une seule connexion de commande par programme, partagée sous verrou.
class Commande {
public:
    // The connection opens on the first call and then serves the whole program. If the constructor
    // throws, C++ leaves the static uninitialised, so the next call tries again.
    static Commande& instance() {
        static Commande c;
        return c;
    }

    // Sends one line and waits for one line back. The lock covers both halves because replies
    // carry nothing that ties them to a command: the order on the connection is the only link, and
    // two threads interleaving here would take each other's replies.
    json envoyer(const json& commande) {
        std::lock_guard verrou(mutex_);
        const std::string ligne = commande.dump() + "\n";
        // send may accept just part of the line, so the loop resumes at the first byte not yet
        // taken.
        for (std::size_t envoye = 0; envoye < ligne.size();) {
            const int k =
                send(prise_, ligne.data() + envoye, static_cast<int>(ligne.size() - envoye), 0);
            if (k <= 0) {
                throw std::runtime_error("serveur_essai : envoi impossible");
            }
            envoye += static_cast<std::size_t>(k);
        }
        std::string::size_type fin;
        // TCP keeps no message borders: a reply can arrive in several pieces, so bytes pile up in
        // tampon_ until a newline shows that the line is whole.
        while ((fin = tampon_.find('\n')) == std::string::npos) {
            char bloc[65536];
            const int n = recv(prise_, bloc, sizeof(bloc), 0);
            if (n <= 0) {
                throw std::runtime_error("serveur_essai : connexion perdue");
            }
            tampon_.append(bloc, static_cast<std::size_t>(n));
        }
        json reponse = json::parse(tampon_.substr(0, fin));
        // The line leaves the buffer before the error test below, so a refused command throws
        // without leaving its reply to be read by the next one.
        tampon_.erase(0, fin + 1);
        if (reponse.contains("erreur")) {
            throw std::runtime_error("serveur_essai : " + reponse["erreur"].get<std::string>());
        }
        return reponse;
    }

private:
    Commande() {
        const char* port = std::getenv("OMBRELIS_SERVEURS_ESSAI");
        WSADATA donnees;
        // The variable is tested first, so without it Winsock is not started. WSAStartup must
        // succeed before socket is called.
        if (port == nullptr || WSAStartup(MAKEWORD(2, 2), &donnees) != 0) {
            throw std::runtime_error("OMBRELIS_SERVEURS_ESSAI absent : lancer par sous_wine.sh");
        }
        prise_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in adresse{};
        adresse.sin_family = AF_INET;
        adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        adresse.sin_port = htons(static_cast<u_short>(std::atoi(port)));
        if (prise_ == INVALID_SOCKET ||
            connect(prise_, reinterpret_cast<sockaddr*>(&adresse), sizeof(adresse)) != 0) {
            throw std::runtime_error("serveur_essai injoignable");
        }
    }

    // Guards prise_ and tampon_ for the length of a full exchange.
    std::mutex mutex_;
    SOCKET prise_ = INVALID_SOCKET;
    // Bytes received but not yet handed over as a reply; they outlive a call to envoyer.
    std::string tampon_;
};

// With the folder /tmp/c and the name poste, the authority is /tmp/c/poste/ac.pem.
Certificats certificats_de(const char* nom) {
    const char* dossier = std::getenv("OMBRELIS_CERTIFICATS_ESSAI");
    if (dossier == nullptr) {
        throw std::runtime_error("OMBRELIS_CERTIFICATS_ESSAI absent : lancer par sous_wine.sh");
    }
    // Chemins Linux, lus par serveur_essai : jamais ouverts d'ici.
    const std::string d = std::string(dossier) + "/" + nom + "/";
    return Certificats{d + "ac.pem", d + "serveur.pem", d + "serveur.cle"};
}

} // namespace

// The call blocks until the reply comes back, and the lock is held meanwhile: a long command
// delays every other exchange of the program.
int commande_linux(const std::string& commande) {
    return Commande::instance().envoyer({{"op", "executer"}, {"commande", commande}}).at("code");
}

// Wine shows the Linux root as drive Z:, so dropping the two characters of the drive is enough:
// Z:\tmp\essai becomes Z:/tmp/essai, then /tmp/essai. The path is made absolute first, so a
// relative one is judged by the current drive.
std::string chemin_linux(const std::filesystem::path& chemin) {
    std::string texte = std::filesystem::absolute(chemin).generic_string();
    if (texte.size() < 2 || (texte[0] != 'Z' && texte[0] != 'z') || texte[1] != ':') {
        throw std::runtime_error("hors du lecteur Z:, invisible de Linux : " + texte);
    }
    return texte.substr(2);
}

std::filesystem::path racine_temporaire() {
    const char* racine = std::getenv("OMBRELIS_TEMP_ESSAI");
    if (racine == nullptr) {
        throw std::runtime_error("OMBRELIS_TEMP_ESSAI absent : lancer par sous_wine.sh");
    }
    return racine;
}

// The folder is ignored: nothing is generated here, the certificates already exist on the Linux
// side.
Certificats certificats_inconnus(const std::filesystem::path&) {
    return certificats_de("inconnue");
}

Certificats certificats_reconnus(const std::filesystem::path&) {
    return certificats_de("poste");
}

// The authority is not passed to the client, which has to find it in the system store; hence the
// pairing with certificats_reconnus.
std::expected<std::unique_ptr<http::Client>, std::string> client_reconnaissant(const Certificats&) {
    return http::client_systeme();
}

DossierTemporaire::DossierTemporaire() {
    std::random_device alea;
    std::error_code erreur;
    const auto base = racine_temporaire();
    for (int essai = 0; essai < 100; ++essai) {
        auto chemin = base / ("ombrelis-" + std::to_string(alea()));
        // With an error code, create_directory returns false instead of throwing, also when the
        // folder already exists. A name already taken therefore leads to another draw, and the
        // destructor only removes a folder created here.
        if (std::filesystem::create_directory(chemin, erreur)) {
            chemin_ = std::move(chemin);
            return;
        }
    }
    throw std::runtime_error("dossier temporaire impossible");
}

// The error is dropped because an exception must not leave a destructor.
DossierTemporaire::~DossierTemporaire() {
    std::error_code ignore;
    std::filesystem::remove_all(chemin_, ignore);
}

// What is kept of a server that lives in the other process: id names it in later commands, while
// port and tls are enough to build its address without asking again.
struct ServeurTest::Impl {
    int id = 0;
    std::uint16_t port = 0;
    bool tls = false;
};

ServeurTest::ServeurTest() : impl_(std::make_unique<Impl>()) {
    const json r = Commande::instance().envoyer({{"op", "creer"}, {"tls", nullptr}});
    impl_->id = r.at("id");
    impl_->port = r.at("port");
}

ServeurTest::ServeurTest(const Certificats& tls) : impl_(std::make_unique<Impl>()) {
    // The files are opened by serveur_essai, so just their paths travel; generic_string keeps the
    // forward slashes Linux expects.
    const json r = Commande::instance().envoyer(
        {{"op", "creer"},
         {"tls",
          {{"certificat", tls.certificat.generic_string()}, {"cle", tls.cle.generic_string()}}}});
    impl_->id = r.at("id");
    impl_->port = r.at("port");
    impl_->tls = true;
}

ServeurTest::~ServeurTest() {
    try {
        Commande::instance().envoyer({{"op", "detruire"}, {"id", impl_->id}});
    } catch (const std::exception&) {
        // serveur_essai parti : ses serveurs sont partis avec lui.
    }
}

std::uint16_t ServeurTest::port() const {
    return impl_->port;
}

std::string ServeurTest::base() const {
    return std::string(impl_->tls ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(impl_->port) + "/";
}

void ServeurTest::repondre(const std::string& cible, ReponseScriptee reponse) {
    // Created as an array so that an empty list is sent as [] and not null, and so that push_back
    // adds each pair as a two-element array.
    json entetes = json::array();
    for (const auto& [n, v] : reponse.entetes) {
        entetes.push_back({n, v});
    }
    // The body goes in hexadecimal because JSON text must be valid UTF-8 and a body may hold any
    // bytes: "OK" travels as 4f4b. The mode travels as its number, so both programs must be built
    // with the same Mode values.
    Commande::instance().envoyer({{"op", "repondre"},
                                  {"id", impl_->id},
                                  {"cible", cible},
                                  {"statut", reponse.statut},
                                  {"entetes", entetes},
                                  {"corps", protocole::en_hex(reponse.corps)},
                                  {"mode", static_cast<int>(reponse.mode)}});
}

void ServeurTest::rediriger(const std::string& cible, const std::string& location, int statut) {
    repondre(cible, ReponseScriptee{statut, {{"Location", location}}, "", Mode::normal});
}

std::vector<RequeteRecue> ServeurTest::requetes() const {
    const json r = Commande::instance().envoyer({{"op", "requetes"}, {"id", impl_->id}});
    std::vector<RequeteRecue> liste;
    // Headers come as a list of pairs, which keeps their order and any repeated name.
    for (const auto& q : r.at("requetes")) {
        RequeteRecue requete{q.at("methode"), q.at("cible"), {}};
        for (const auto& e : q.at("entetes")) {
            requete.entetes.emplace_back(e.at(0).get<std::string>(), e.at(1).get<std::string>());
        }
        liste.push_back(std::move(requete));
    }
    return liste;
}

// Asked of Linux, where the port is picked and released.
std::uint16_t port_ferme() {
    return Commande::instance().envoyer({{"op", "port_ferme"}}).at("port");
}

} // namespace test_http
