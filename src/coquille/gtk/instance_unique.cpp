/*
 * Makes a later launch reach the copy already running instead of becoming a second one, through a
 * Unix socket in a folder private to the user. revendiquer first tries to connect as a client and
 * send its message; when nobody listens, it binds the socket itself and keeps it in ecoute_. The
 * running copy then answers each launch through accepter, whose "ok" is what turns the caller into
 * Issue::seconde. Any failure along the way ends in Issue::premiere, so the application still
 * starts. Both ends must agree on the header, the end-of-stream framing and the "ok".
 */
#include "instance_unique.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace coquille::gtk {

namespace {

constexpr std::string_view entete = "ombrelis-demarrage\n";
constexpr std::size_t taille_max = 64 * 1024;
// In milliseconds, and applied to each wait rather than to the whole exchange: a peer that keeps
// sending small pieces restarts it every time.
constexpr int delai_ms = 3000;

// Un dossier à nous seul : vrai dossier (pas un lien), propriétaire nous, 0700.
bool dossier_prive(const std::filesystem::path& chemin) {
    struct stat etat {};
    if (::lstat(chemin.c_str(), &etat) != 0) {
        return false;
    }
    // lstat does not follow a link, so a link fails S_ISDIR. The mask rejects any group or other
    // permission: 0700 & 077 is 0, while 0750 & 077 leaves 050.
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

bool attendre(int fd, short evenement) {
    pollfd attente{fd, evenement, 0};
    int n = 0;
    do {
        n = ::poll(&attente, 1, delai_ms);
    } while (n < 0 && errno == EINTR);
    // A timeout gives 0 and an error -1, both false. A hang-up also gives 1, and the following
    // recv then reports the end or the error.
    return n == 1;
}

bool ecrire_tout(int fd, std::string_view texte) {
    while (!texte.empty()) {
        // send may take just part of the text, hence the loop. MSG_NOSIGNAL turns a vanished peer
        // into an error return instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(fd, texte.data(), texte.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        texte.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Lit jusqu'à la fin (ou la limite), chaque attente bornée.
std::optional<std::string> lire_tout(int fd, std::size_t limite) {
    std::string texte;
    char tampon[4096];
    for (;;) {
        if (!attendre(fd, POLLIN)) {
            return std::nullopt;
        }
        const ssize_t n = ::recv(fd, tampon, sizeof tampon, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            return texte;
        }
        texte.append(tampon, static_cast<std::size_t>(n));
        // Checked after the append: a text of exactly limite bytes passes, one byte more is
        // refused, and the excess held is at most one buffer.
        if (texte.size() > limite) {
            return std::nullopt;
        }
    }
}

Descripteur prise_unix() {
    return Descripteur(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
}

enum class Remise { faite, personne, sans_reponse };

// Faite : une première copie a reçu et accusé le démarrage. Personne : aucune
// copie n'écoute la prise (absente, ou laissée par une copie morte).
Remise transmettre(const sockaddr_un& adresse, const DemarrageTransmis& transmis) {
    Descripteur prise = prise_unix();
    if (!prise) {
        return Remise::sans_reponse;
    }
    if (::connect(prise.get(), reinterpret_cast<const sockaddr*>(&adresse), sizeof adresse) != 0) {
        // ENOENT means no socket file, ECONNREFUSED a file with no listener behind it. Other
        // errors don't prove the place is free, so they must not lead to the unlink in
        // revendiquer.
        return errno == ECONNREFUSED || errno == ENOENT ? Remise::personne : Remise::sans_reponse;
    }
    if (!pair_du_meme_utilisateur(prise.get())) {
        return Remise::sans_reponse;
    }
    // Header, folder, then each argument preceded by a NUL: folder /a with arguments x and y gives
    // "ombrelis-demarrage\n/a\0x\0y".
    std::string message(entete);
    message += transmis.dossier.string();
    for (const auto& argument : transmis.arguments) {
        message.push_back('\0');
        message += argument;
    }
    // Closing the writing side marks the end of the message. Without it, lire_tout in accepter
    // would wait until its delay runs out and no "ok" would come back.
    if (!ecrire_tout(prise.get(), message) || ::shutdown(prise.get(), SHUT_WR) != 0) {
        return Remise::sans_reponse;
    }
    const auto accuse = lire_tout(prise.get(), 16);
    return accuse && *accuse == "ok" ? Remise::faite : Remise::sans_reponse;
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
                                                  const DemarrageTransmis& transmis) {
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
    // Une copie vivante mais lente garde sa prise : on tourne seul, sans la lui voler.
    if (remise == Remise::sans_reponse) {
        return Issue::premiere;
    }

    // Personne n'écoute : la prise éventuelle est celle d'une copie disparue.
    struct stat etat {};
    // Reached after a refused or missing connection. The stale file has to go because bind fails
    // on an existing path; anything other than a socket is left in place.
    if (::lstat(chemin_prise.c_str(), &etat) == 0 && S_ISSOCK(etat.st_mode)) {
        ::unlink(chemin_prise.c_str());
    }
    Descripteur prise = prise_unix();
    if (prise &&
        ::bind(prise.get(), reinterpret_cast<const sockaddr*>(&*adresse), sizeof *adresse) == 0 &&
        ::listen(prise.get(), 8) == 0) {
        ::fcntl(prise.get(), F_SETFL, ::fcntl(prise.get(), F_GETFL) | O_NONBLOCK);
        // Both members are set together, once listen has succeeded, so the destructor removes the
        // file just for the copy that bound it.
        ecoute_ = std::move(prise);
        prise_ = chemin_prise;
    }
    return Issue::premiere;
}

bool InstanceUnique::accepter() {
    if (!ecoute_) {
        return false;
    }
    // The listening socket is non-blocking, so this returns at once when nobody is waiting. The
    // accepted socket does not inherit that mode on Linux; attendre bounds its reads.
    Descripteur client(::accept4(ecoute_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client || !pair_du_meme_utilisateur(client.get())) {
        return false;
    }
    const auto message = lire_tout(client.get(), taille_max);
    if (!message || !message->starts_with(entete)) {
        return false;
    }
    // Les données transmises ne servent à rien : seul compte le démarrage.
    return ecrire_tout(client.get(), "ok");
}

InstanceUnique::~InstanceUnique() {
    if (ecoute_ && !prise_.empty()) {
        ::unlink(prise_.c_str());
    }
}

} // namespace coquille::gtk
