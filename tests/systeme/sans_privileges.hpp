#pragma once
// Pour les essais des droits sur les fichiers : root passe outre les modes, et
// l'intégration continue tourne sous root.

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_systeme {

// Exécute `action` comme un utilisateur ordinaire et rend son texte (vide : réussi).
// Hors de root, telle quelle. Sous root, dans un processus fils devenu « nobody »
// (65534), à qui tout `dossier` est d'abord donné.
inline std::string en_utilisateur_ordinaire(const std::filesystem::path& dossier,
                                            const std::function<std::string()>& action) {
    if (::geteuid() != 0) {
        return action();
    }
    constexpr uid_t personne = 65534;
    std::error_code e;
    if (::chown(dossier.c_str(), personne, personne) != 0) {
        return "chown impossible";
    }
    for (const auto& entree : std::filesystem::recursive_directory_iterator(dossier, e)) {
        if (::lchown(entree.path().c_str(), personne, personne) != 0) {
            return "lchown impossible";
        }
    }
    int tube[2];
    if (::pipe(tube) != 0) {
        return "pipe impossible";
    }
    const pid_t fils = ::fork();
    if (fils == 0) {
        ::close(tube[0]);
        std::string texte;
        if (::setgroups(0, nullptr) != 0 || ::setresgid(personne, personne, personne) != 0 ||
            ::setresuid(personne, personne, personne) != 0) {
            texte = "privilèges non abandonnés";
        } else {
            texte = action();
        }
        (void)!::write(tube[1], texte.data(), texte.size());
        ::_exit(0);
    }
    ::close(tube[1]);
    std::string texte;
    char tampon[512];
    for (ssize_t n; (n = ::read(tube[0], tampon, sizeof tampon)) != 0;) {
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            break;
        }
        texte.append(tampon, static_cast<std::size_t>(n));
    }
    ::close(tube[0]);
    int statut = 0;
    ::waitpid(fils, &statut, 0);
    if (!WIFEXITED(statut) || WEXITSTATUS(statut) != 0) {
        return "le processus fils a échoué";
    }
    return texte;
}

// Exécute `action` avec une limite de taille de fichier de quelques octets, que root subit
// aussi : elle tient lieu de disque plein. La limite et le signal SIGXFSZ sont rendus après.
template <typename Action> auto avec_disque_plein(Action&& action) {
    rlimit avant{};
    ::getrlimit(RLIMIT_FSIZE, &avant);
    const auto signal_avant = std::signal(SIGXFSZ, SIG_IGN);
    rlimit petite = avant;
    petite.rlim_cur = 8;
    ::setrlimit(RLIMIT_FSIZE, &petite);
    auto resultat = action();
    ::setrlimit(RLIMIT_FSIZE, &avant);
    std::signal(SIGXFSZ, signal_avant);
    return resultat;
}

} // namespace test_systeme
