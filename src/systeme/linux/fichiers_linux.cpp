#include "systeme/fichiers.hpp"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>

namespace systeme {

namespace {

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
                continue;
            }
            return derniere_erreur();
        }
        contenu.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

} // namespace

std::expected<void, std::error_code> remplacer_fichier(const std::filesystem::path& chemin,
                                                       std::string_view contenu) {
    std::random_device alea;
    const std::filesystem::path temporaire =
        chemin.string() + "." + std::to_string(alea()) + std::to_string(alea()) + ".tmp";

    Descripteur f;
    f.fd = ::open(temporaire.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (f.fd < 0) {
        return std::unexpected(derniere_erreur());
    }
    std::error_code erreur = tout_ecrire(f.fd, contenu);
    if (!erreur && ::fsync(f.fd) != 0) {
        erreur = derniere_erreur();
    }
    if (const auto fermeture = f.fermer(); !erreur) {
        erreur = fermeture;
    }
    if (!erreur && ::rename(temporaire.c_str(), chemin.c_str()) != 0) {
        erreur = derniere_erreur();
    }
    if (erreur) {
        ::unlink(temporaire.c_str());
        return std::unexpected(erreur);
    }
    // Le renommage lui-même doit survivre à une coupure : on force aussi le dossier.
    Descripteur dossier;
    const auto parent = chemin.has_parent_path() ? chemin.parent_path() : ".";
    dossier.fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dossier.fd >= 0) {
        ::fsync(dossier.fd);
    }
    return {};
}

} // namespace systeme
