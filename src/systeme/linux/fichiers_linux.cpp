/*
 * Reads whole files under a size cap, replaces files through a temporary neighbour and a rename,
 * creates files that must not exist yet, and builds directory trees. Failed system calls leave
 * their cause in errno, which derniere_erreur has to read before another call overwrites it.
 * Descripteur closes on early returns; the two writing functions close explicitly instead, because
 * close can itself report a failed write.
 */
#include "systeme/fichiers.hpp"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <new>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace systeme {

namespace {

// An errno of 0 becomes EIO, so a failure can't yield an error_code that tests as success.
std::error_code derniere_erreur() {
    return {errno != 0 ? errno : EIO, std::generic_category()};
}

// Descripteur fermé à la sortie de portée.
struct Descripteur {
    int fd = -1;
    ~Descripteur() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    // Needs an open descriptor. fd is cleared before close, so the destructor doesn't close the
    // same number again, which another thread may have been given meanwhile.
    std::error_code fermer() {
        const int f = fd;
        fd = -1;
        return ::close(f) == 0 ? std::error_code() : derniere_erreur();
    }
};

std::error_code tout_ecrire(int fd, std::string_view contenu) {
    while (!contenu.empty()) {
        const ssize_t n = ::write(fd, contenu.data(), contenu.size());
        if (n < 0) {
            if (errno == EINTR) {
                // A signal interrupted the call before it wrote a byte, so the same range is tried
                // again.
                continue;
            }
            return derniere_erreur();
        }
        // write may accept only part: with 10 bytes left and n = 4, the next pass sends the last
        // 6.
        contenu.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

} // namespace

std::expected<std::string, std::error_code> lire_fichier(const std::filesystem::path& chemin,
                                                         std::size_t taille_max) {
    Descripteur f;
    // O_NONBLOCK : ouvrir un tube nommé en lecture rend la main au lieu d'attendre un écrivain.
    do {
        f.fd = ::open(chemin.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (f.fd < 0 && errno == EINTR);
    if (f.fd < 0) {
        return std::unexpected(derniere_erreur());
    }
    struct stat etat{};
    // Asked of the descriptor rather than the path, so the checks below describe the very file
    // that is read, even if the path is renamed meanwhile.
    if (::fstat(f.fd, &etat) != 0) {
        return std::unexpected(derniere_erreur());
    }
    if (S_ISDIR(etat.st_mode)) {
        return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    }
    if (!S_ISREG(etat.st_mode)) {
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    if (etat.st_size < 0 || static_cast<std::uintmax_t>(etat.st_size) > taille_max) {
        return std::unexpected(std::make_error_code(std::errc::file_too_large));
    }
    try {
        // La taille annoncée n'est qu'un indice : le fichier peut grandir pendant la lecture.
        std::string contenu;
        contenu.reserve(static_cast<std::size_t>(etat.st_size));
        char tampon[65536];
        while (true) {
            const ssize_t n = ::read(f.fd, tampon, sizeof tampon);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return std::unexpected(derniere_erreur());
            }
            if (n == 0) {
                return contenu;
            }
            // contenu never exceeds taille_max, so the subtraction can't wrap, whereas adding n to
            // the size could. With a cap of 10 and 8 bytes held, a read of 3 exceeds the 2 left
            // and is refused before it is appended.
            if (static_cast<std::size_t>(n) > taille_max - contenu.size()) {
                return std::unexpected(std::make_error_code(std::errc::file_too_large));
            }
            contenu.append(tampon, static_cast<std::size_t>(n));
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
    }
}

std::expected<void, std::error_code> remplacer_fichier(const std::filesystem::path& chemin,
                                                       std::string_view contenu) {
    // Le renommage remplacerait même un fichier protégé en écriture : on le refuse avant,
    // avec le texte du système. Une cible absente se crée.
    if (::faccessat(AT_FDCWD, chemin.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) {
        return std::unexpected(derniere_erreur());
    }
    std::random_device alea;
    const std::filesystem::path temporaire =
        chemin.string() + "." + std::to_string(alea()) + std::to_string(alea()) + ".tmp";

    Descripteur f;
    // O_EXCL refuses a name already taken, so no other file gets overwritten. Being in the
    // target's folder, the temporary can normally be renamed without crossing file systems.
    f.fd = ::open(temporaire.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (f.fd < 0) {
        return std::unexpected(derniere_erreur());
    }
    std::error_code erreur = tout_ecrire(f.fd, contenu);
    // The data must reach the disk before the rename, or a power cut could leave the final name on
    // incomplete content.
    if (!erreur && ::fsync(f.fd) != 0) {
        erreur = derniere_erreur();
    }
    // The close happens even after a failed write, but its error counts only if there is no
    // earlier one, so the first cause is reported.
    if (const auto fermeture = f.fermer(); !erreur) {
        erreur = fermeture;
    }
    if (!erreur && ::rename(temporaire.c_str(), chemin.c_str()) != 0) {
        erreur = derniere_erreur();
    }
    // The rename hasn't succeeded here, so the target is untouched and only the temporary has to
    // go.
    if (erreur) {
        ::unlink(temporaire.c_str());
        return std::unexpected(erreur);
    }
    // Le renommage lui-même doit survivre à une coupure : on force aussi le dossier.
    Descripteur dossier;
    // A bare name such as "a.txt" has no parent path; its folder is the current one.
    const auto parent = chemin.has_parent_path() ? chemin.parent_path() : ".";
    dossier.fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new content is already in place, so failing to open or sync the folder doesn't turn the
    // result into an error.
    if (dossier.fd >= 0) {
        ::fsync(dossier.fd);
    }
    return {};
}

std::expected<void, std::error_code> creer_fichier_neuf(const std::filesystem::path& chemin,
                                                        std::string_view contenu, Droits droits) {
    // O_EXCL makes the existence test and the creation one step: an existing file gives EEXIST and
    // keeps its content. The umask still removes bits from either mode.
    Descripteur f{::open(chemin.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                         droits == Droits::executable_prive ? 0700 : 0666)};
    if (f.fd < 0) {
        return std::unexpected(derniere_erreur());
    }
    std::error_code erreur = tout_ecrire(f.fd, contenu);
    if (const auto fermeture = f.fermer(); !erreur) {
        erreur = fermeture;
    }
    // The exclusive open succeeded, so the file removed here is the one this call created.
    if (erreur) {
        ::unlink(chemin.c_str());
        return std::unexpected(erreur);
    }
    return {};
}

std::expected<void, std::error_code> creer_dossiers(const std::filesystem::path& chemin) {
    std::error_code erreur;
    // A directory that already exists leaves erreur empty, so repeating the call succeeds.
    std::filesystem::create_directories(chemin, erreur);
    if (erreur) {
        return std::unexpected(erreur);
    }
    return {};
}

std::string texte_erreur(const std::error_code& erreur) {
    return erreur.message();
}

} // namespace systeme
