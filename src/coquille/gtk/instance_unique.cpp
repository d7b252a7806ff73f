#include "instance_unique.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace coquille::gtk {

namespace {

using Horloge = std::chrono::steady_clock;

// Un dossier à nous seul : vrai dossier (pas un lien), propriétaire nous, 0700.
bool dossier_prive(const std::filesystem::path& chemin) {
    struct stat etat{};
    if (::lstat(chemin.c_str(), &etat) != 0) {
        return false;
    }
    return S_ISDIR(etat.st_mode) && etat.st_uid == ::getuid() && (etat.st_mode & 077) == 0;
}

bool pair_du_meme_utilisateur(int fd) {
    ucred pair{};
    socklen_t taille = sizeof pair;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &pair, &taille) != 0) {
        return false;
    }
    return pair.uid == ::getuid();
}

std::optional<sockaddr_un> adresse_prise(const std::filesystem::path& chemin) {
    sockaddr_un adresse{};
    adresse.sun_family = AF_UNIX;
    const std::string texte = chemin.string();
    // The path must leave room for its final NUL: with the 108 bytes of Linux, 107 characters pass
    // and 108 are refused rather than truncated.
    if (texte.size() >= sizeof adresse.sun_path) {
        return std::nullopt;
    }
    std::memcpy(adresse.sun_path, texte.c_str(), texte.size() + 1);
    return adresse;
}

// Millisecondes jusqu'à l'échéance, arrondies vers le haut (0 si elle est passée).
int reste_ms(Horloge::time_point echeance) {
    const auto reste =
        std::chrono::ceil<std::chrono::milliseconds>(echeance - Horloge::now()).count();
    return static_cast<int>(std::clamp<long long>(reste, 0, 60'000));
}

bool attendre(int fd, short evenement, Horloge::time_point echeance) {
    pollfd attente{fd, evenement, 0};
    int n = 0;
    do {
        n = ::poll(&attente, 1, reste_ms(echeance));
    } while (n < 0 && errno == EINTR);
    return n == 1;
}

bool ecrire_tout(int fd, std::string_view texte, Horloge::time_point echeance) {
    while (!texte.empty()) {
        const ssize_t n = ::send(fd, texte.data(), texte.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!attendre(fd, POLLOUT, echeance)) {
                return false;
            }
            continue;
        }
        if (n <= 0) {
            return false;
        }
        texte.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// L'accusé de la première copie, jusqu'à sa fermeture.
bool lire_accuse(int fd, Horloge::time_point echeance) {
    std::string texte;
    char tampon[16];
    for (;;) {
        if (!attendre(fd, POLLIN, echeance)) {
            return false;
        }
        const ssize_t n = ::recv(fd, tampon, sizeof tampon, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        if (n <= 0) {
            return n == 0 && texte == accuse_remise;
        }
        texte.append(tampon, static_cast<std::size_t>(n));
        if (texte.size() > accuse_remise.size()) {
            return false;
        }
    }
}

Descripteur prise_unix() {
    return Descripteur(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
}

enum class Remise { faite, personne, sans_reponse };

// Faite : une première copie a reçu et accusé le démarrage. Personne : aucune
// copie n'écoute la prise (absente, ou laissée par une copie morte).
Remise transmettre(const sockaddr_un& adresse, const DemarrageTransmis& transmis) {
    const auto echeance = Horloge::now() + delai_envoi_remise;
    Descripteur prise = prise_unix();
    if (!prise) {
        return Remise::sans_reponse;
    }
    // Prise Unix sans blocage : la connexion aboutit ou échoue tout de suite (EAGAIN
    // quand la file d'attente de la première copie est pleine).
    if (::connect(prise.get(), reinterpret_cast<const sockaddr*>(&adresse), sizeof adresse) != 0) {
        return errno == ECONNREFUSED || errno == ENOENT ? Remise::personne : Remise::sans_reponse;
    }
    if (!pair_du_meme_utilisateur(prise.get())) {
        return Remise::sans_reponse;
    }
    if (!ecrire_tout(prise.get(), coder_demarrage(transmis), echeance) ||
        ::shutdown(prise.get(), SHUT_WR) != 0) {
        return Remise::sans_reponse;
    }
    return lire_accuse(prise.get(), echeance) ? Remise::faite : Remise::sans_reponse;
}

// Un pair en cours de lecture, sous sa propre échéance.
struct Pair {
    Descripteur prise;
    ReceptionRemise reception;
    Horloge::time_point echeance;
};

// Lit ce qui est arrivé. Vrai quand le pair en a fini (fin du message, erreur) ; un
// pair accusé est alors rangé dans `accuses`.
bool servir(Pair& pair, std::vector<DemarrageTransmis>& accuses) {
    char tampon[16 * 1024];
    // Quelques lectures au plus par tour : un pair qui inonde ne retient pas les autres.
    for (int i = 0; i < 8; ++i) {
        const ssize_t n = ::recv(pair.prise.get(), tampon, sizeof tampon, 0);
        if (n > 0) {
            pair.reception.ajouter({tampon, static_cast<std::size_t>(n)});
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return false;
        }
        if (n == 0) {
            const auto issue = pair.reception.fin();
            // Prise neuve, tampon d'envoi vide : deux octets passent sans attendre.
            if (a_accuser(issue) &&
                ::send(pair.prise.get(), accuse_remise.data(), accuse_remise.size(),
                       MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(accuse_remise.size())) {
                accuses.push_back(issue.value_or(DemarrageTransmis{}));
            }
        }
        return true;
    }
    return false;
}

} // namespace

Descripteur& Descripteur::operator=(Descripteur&& autre) noexcept {
    if (this != &autre) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = autre.fd_;
        autre.fd_ = -1;
    }
    return *this;
}

Descripteur::~Descripteur() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::optional<std::filesystem::path> dossier_execution(std::string_view identifiant) {
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) {
        std::filesystem::path dossier(xdg);
        if (dossier.is_absolute() && dossier_prive(dossier)) {
            return dossier;
        }
    }
    std::error_code erreur;
    std::filesystem::path tmp = std::filesystem::temp_directory_path(erreur);
    if (erreur) {
        tmp = "/tmp";
    }
    std::filesystem::path dossier =
        tmp / (std::string(identifiant) + "-" + std::to_string(::getuid()));
    // EEXIST is accepted because an earlier run may have made the folder; the check below then
    // decides whether it is really ours.
    if (::mkdir(dossier.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::nullopt;
    }
    if (!dossier_prive(dossier)) {
        return std::nullopt;
    }
    return dossier;
}

InstanceUnique::Issue InstanceUnique::revendiquer(std::string_view identifiant,
                                                  const DemarrageTransmis& transmis,
                                                  std::function<void(DemarrageTransmis)> recu) {
    const auto dossier = dossier_execution(identifiant);
    if (!dossier) {
        return Issue::premiere;
    }
    const std::filesystem::path chemin_verrou = *dossier / (std::string(identifiant) + ".verrou");
    const std::filesystem::path chemin_prise = *dossier / (std::string(identifiant) + ".prise");
    const auto adresse = adresse_prise(chemin_prise);
    if (!adresse) {
        return Issue::premiere;
    }

    // Le verrou couvre « joindre ou prendre la place » : deux copies lancées
    // ensemble ne deviennent jamais premières toutes les deux.
    Descripteur verrou(
        ::open(chemin_verrou.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (verrou) {
        while (::flock(verrou.get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    }

    const Remise remise = transmettre(*adresse, transmis);
    if (remise == Remise::faite) {
        return Issue::seconde;
    }
    // Une copie vivante mais muette garde sa prise : on tourne seul, sans la lui voler.
    if (remise == Remise::sans_reponse) {
        return Issue::premiere;
    }

    // Personne n'écoute : la prise éventuelle est celle d'une copie disparue.
    struct stat etat{};
    if (::lstat(chemin_prise.c_str(), &etat) == 0 && S_ISSOCK(etat.st_mode)) {
        ::unlink(chemin_prise.c_str());
    }
    Descripteur prise = prise_unix();
    int tube[2];
    if (!prise ||
        ::bind(prise.get(), reinterpret_cast<const sockaddr*>(&*adresse), sizeof *adresse) != 0 ||
        ::listen(prise.get(), 64) != 0 || ::pipe2(tube, O_CLOEXEC | O_NONBLOCK) != 0) {
        return Issue::premiere;
    }
    prise_ = chemin_prise;
    ecoute_ = std::move(prise);
    arret_lecture_ = Descripteur(tube[0]);
    arret_ecriture_ = Descripteur(tube[1]);
    recu_ = std::move(recu);
    try {
        fil_ = std::thread([this] { ecouter(); });
    } catch (...) {
        // Sans fil d'écoute, la prise se tairait : mieux vaut la rendre.
        ::unlink(prise_.c_str());
        ecoute_ = Descripteur();
    }
    return Issue::premiere;
}

void InstanceUnique::ecouter() {
    std::vector<Pair> pairs; // dans l'ordre d'arrivée : le plus ancien d'abord
    std::vector<pollfd> attentes;
    std::vector<DemarrageTransmis> accuses;
    bool sans_descripteur = false;
    for (;;) {
        const auto maintenant = Horloge::now();
        std::erase_if(pairs, [&](const Pair& p) { return p.echeance <= maintenant; });
        int attente = -1;
        for (const Pair& p : pairs) {
            const int reste = std::max(reste_ms(p.echeance), 1);
            attente = attente < 0 ? reste : std::min(attente, reste);
        }
        // Plus de descripteur libre : la file d'attente patiente un peu plutôt que de
        // réveiller ce fil sans fin.
        const short ecoute = sans_descripteur ? 0 : POLLIN;
        if (sans_descripteur) {
            attente = attente < 0 ? 100 : std::min(attente, 100);
            sans_descripteur = false;
        }
        attentes.assign({{arret_lecture_.get(), POLLIN, 0}, {ecoute_.get(), ecoute, 0}});
        for (const Pair& p : pairs) {
            attentes.push_back({p.prise.get(), POLLIN, 0});
        }
        if (::poll(attentes.data(), attentes.size(), attente) < 0 && errno != EINTR) {
            return;
        }
        if (attentes[0].revents != 0) {
            return;
        }
        for (std::size_t i = pairs.size(); i-- > 0;) {
            if (attentes[i + 2].revents != 0 && servir(pairs[i], accuses)) {
                pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        if (attentes[1].revents & POLLIN) {
            for (std::size_t n = 0; n < pairs_max_remise; ++n) {
                Descripteur client(
                    ::accept4(ecoute_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
                if (!client) {
                    sans_descripteur =
                        errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
                    break;
                }
                if (!pair_du_meme_utilisateur(client.get())) {
                    continue;
                }
                if (pairs.size() >= pairs_max_remise) {
                    pairs.erase(pairs.begin());
                }
                pairs.push_back({std::move(client), {}, Horloge::now() + delai_remise});
            }
        }
        for (auto& transmis : accuses) {
            if (recu_) {
                recu_(std::move(transmis));
            }
        }
        accuses.clear();
    }
}

InstanceUnique::~InstanceUnique() {
    if (fil_.joinable()) {
        const char fin = 0;
        while (::write(arret_ecriture_.get(), &fin, 1) < 0 && errno == EINTR) {
        }
        fil_.join();
    }
    if (ecoute_ && !prise_.empty()) {
        ::unlink(prise_.c_str());
    }
}

} // namespace coquille::gtk
