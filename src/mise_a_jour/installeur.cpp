#include "mise_a_jour/installeur.hpp"

#include "mise_a_jour/arguments_relance.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sodium.h>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

namespace mise_a_jour {

namespace {

std::string texte_chemin(const std::filesystem::path& chemin) {
    const auto u8 = chemin.u8string();
    return {u8.begin(), u8.end()};
}

std::string erreur_systeme(int code) {
    return std::error_code(code, std::generic_category()).message();
}

// Descripteur de fichier fermé à la destruction.
class Fichier {
public:
    explicit Fichier(int fd) : fd_(fd) {}
    Fichier(const Fichier&) = delete;
    Fichier& operator=(const Fichier&) = delete;
    ~Fichier() { fermer(); }
    int fermer() {
        if (fd_ < 0) {
            return 0;
        }
#ifdef _WIN32
        const int r = ::_close(fd_);
#else
        const int r = ::close(fd_);
#endif
        fd_ = -1;
        return r;
    }
    int fd() const {
        return fd_;
    }

private:
    int fd_;
};

int ouvrir_exclusif(const std::filesystem::path& chemin, bool executable = true) {
#ifdef _WIN32
    (void)executable;
    return ::_wopen(chemin.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                    _S_IREAD | _S_IWRITE);
#else
    return ::open(chemin.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                  executable ? 0700 : 0644);
#endif
}

long ecrire(int fd, const char* octets, std::size_t n) {
    constexpr std::size_t bloc = 1 << 30;
#ifdef _WIN32
    return ::_write(fd, octets, static_cast<unsigned>(std::min(n, bloc)));
#else
    return ::write(fd, octets, std::min(n, bloc));
#endif
}

std::string nom_aleatoire(GenrePaquet genre) {
    unsigned char alea[8];
    randombytes_buf(alea, sizeof alea);
    char hex[2 * sizeof alea + 1];
    sodium_bin2hex(hex, sizeof hex, alea, sizeof alea);
    return std::string("ombrelis-maj-") + hex +
           (genre == GenrePaquet::programme_installation ? ".exe" : ".msi");
}

// Écrit tout dans le fichier neuf `fd`, puis le ferme ; en cas d'échec il est effacé.
std::expected<void, std::string> remplir(int fd, const std::filesystem::path& chemin,
                                         std::string_view donnees) {
    Fichier fichier(fd);
    auto echec = [&](int code) {
        fichier.fermer();
        std::error_code ignore;
        std::filesystem::remove(chemin, ignore);
        return std::unexpected(erreur_systeme(code));
    };
    while (!donnees.empty()) {
        const long n = ecrire(fichier.fd(), donnees.data(), donnees.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return echec(errno);
        }
        donnees.remove_prefix(static_cast<std::size_t>(n));
    }
    if (fichier.fermer() != 0) {
        return echec(errno);
    }
    return {};
}

} // namespace

bool est_paquet_debian(std::string_view donnees) {
    return donnees.starts_with("!<arch>\ndebian-binary");
}

std::expected<std::filesystem::path, std::string>
deposer_paquet_debian(std::string_view donnees, std::string_view version,
                      const std::filesystem::path& dossier) {
    if (!est_paquet_debian(donnees)) {
        return std::unexpected(std::string("invalid updater binary format"));
    }
    // Un fichier du même nom n'est jamais remplacé : « ombrelis_1.0.6 (2).deb »…
    for (int rang = 1; rang < 100; ++rang) {
        const std::string nom = "ombrelis_" + std::string(version) +
                                (rang == 1 ? "" : " (" + std::to_string(rang) + ")") + ".deb";
        const auto chemin = dossier / nom;
        const int fd = ouvrir_exclusif(chemin, false);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return std::unexpected(erreur_systeme(errno));
        }
        if (auto ecrit = remplir(fd, chemin, donnees); !ecrit) {
            return std::unexpected(ecrit.error());
        }
        return chemin;
    }
    return std::unexpected(erreur_systeme(EEXIST));
}

std::expected<GenrePaquet, std::string> reconnaitre_paquet(std::string_view donnees) {
    static constexpr std::string_view compose = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    if (donnees.starts_with("MZ")) {
        return GenrePaquet::programme_installation;
    }
    if (donnees.starts_with(compose)) {
        return GenrePaquet::windows_installer;
    }
    return std::unexpected(std::string("invalid updater binary format"));
}

std::string citer_parametre(std::string_view argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        return std::string(argument);
    }
    std::string resultat = "\"";
    for (std::size_t i = 0;; ++i) {
        std::size_t barres = 0;
        while (i < argument.size() && argument[i] == '\\') {
            ++barres;
            ++i;
        }
        if (i == argument.size()) {
            // Les barres avant le guillemet fermant sont doublées.
            resultat.append(2 * barres, '\\');
            break;
        }
        if (argument[i] == '"') {
            resultat.append(2 * barres + 1, '\\');
        } else {
            resultat.append(barres, '\\');
        }
        resultat += argument[i];
    }
    return resultat + "\"";
}

Commande commande_installation(GenrePaquet genre, const std::filesystem::path& fichier,
                               std::span<const std::string> arguments,
                               const std::optional<std::string>& racine_systeme) {
    Commande commande;
    std::vector<std::string> parametres;
    if (genre == GenrePaquet::programme_installation) {
        commande.programme = fichier;
        parametres = {"/P", "/UPDATE", "/R", "/ARGS"};
        for (const auto& a : arguments) {
            parametres.push_back(citer_parametre(a));
        }
    } else {
        commande.programme =
            racine_systeme && !racine_systeme->empty()
                ? std::filesystem::path(*racine_systeme) / "System32" / "msiexec.exe"
                : std::filesystem::path("msiexec.exe");
        parametres = {"/i", citer_parametre(texte_chemin(fichier)), "/passive", "/promptrestart",
                      "AUTOLAUNCHAPP=True"};
        // Les arguments sont cités pour la ligne de commande de l'application
        // relancée, puis échappés pour la propriété.
        std::string relance;
        for (const auto& a : arguments) {
            if (!relance.empty()) {
                relance += ' ';
            }
            relance += citer_parametre(a);
        }
        parametres.push_back("LAUNCHAPPARGS=\"" +
                             ecrire_arguments_relance(std::string_view(relance)) + "\"");
    }
    for (const auto& p : parametres) {
        if (!commande.parametres.empty()) {
            commande.parametres += ' ';
        }
        commande.parametres += p;
    }
    return commande;
}

std::expected<std::filesystem::path, std::string>
ecrire_paquet(std::string_view donnees, GenrePaquet genre, const std::filesystem::path& dossier) {
    if (sodium_init() < 0) {
        return std::unexpected(std::string("could not initialise the random generator"));
    }
    std::filesystem::path chemin;
    int fd = -1;
    // Un nom aléatoire déjà pris (ou planté là exprès) n'est jamais réutilisé.
    for (int essai = 0; essai < 16 && fd < 0; ++essai) {
        chemin = dossier / nom_aleatoire(genre);
        fd = ouvrir_exclusif(chemin);
        if (fd < 0 && errno != EEXIST) {
            return std::unexpected(erreur_systeme(errno));
        }
    }
    if (fd < 0) {
        return std::unexpected(erreur_systeme(EEXIST));
    }
    if (auto ecrit = remplir(fd, chemin, donnees); !ecrit) {
        return std::unexpected(ecrit.error());
    }
    return chemin;
}

std::expected<void, std::string> installer(std::string_view donnees, const Installation& poste) {
    const auto genre = reconnaitre_paquet(donnees);
    if (!genre) {
        return std::unexpected(genre.error());
    }
    const auto dossier = poste.dossiers.temporaire();
    if (!dossier) {
        return std::unexpected(std::string("could not find the system's temporary folder"));
    }
    const auto fichier = ecrire_paquet(donnees, *genre, *dossier);
    if (!fichier) {
        return std::unexpected(fichier.error());
    }
    const auto commande = commande_installation(*genre, *fichier, poste.arguments,
                                                poste.environnement.variable("SYSTEMROOT"));
    if (auto lance = poste.lanceur.ouvrir(commande.programme, commande.parametres); !lance) {
        std::error_code ignore;
        std::filesystem::remove(*fichier, ignore);
        return std::unexpected(lance.error());
    }
    poste.terminer(0);
    return {};
}

} // namespace mise_a_jour
