/*
 * Supplies the Linux side of the system interfaces: environment, known folders, a registry in
 * which no key opens, and a program launcher. Folder lookups read variables through the injected
 * Environnement rather than calling getenv, so a test can replace them; the password database is
 * consulted when HOME is unusable. systeme_courant assembles the real objects and shares one
 * environment between the Systeme and its folders.
 */
#include "systeme/fichiers.hpp"
#include "systeme/ligne_commande.hpp"
#include "systeme/linux/linux.hpp"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace systeme::plateforme_linux {

namespace {

class EnvironnementProcessus final : public Environnement {
public:
    std::optional<std::string> variable(std::string_view nom) const override {
        // The name is copied because a string_view need not end with the NUL that getenv expects.
        // A variable set to nothing gives an empty string, not an absent value; non_vide merges
        // the two cases where needed.
        const char* v = std::getenv(std::string(nom).c_str());
        if (v == nullptr) {
            return std::nullopt;
        }
        return std::string(v);
    }
};

std::optional<std::string> non_vide(std::optional<std::string> v) {
    if (v && v->empty()) {
        return std::nullopt;
    }
    return v;
}

// Les chemins XDG doivent être absolus ; un chemin relatif est ignoré.
std::optional<std::filesystem::path> absolu(std::optional<std::string> v) {
    // Discarding the empty string first is what makes front() valid on the next line.
    v = non_vide(std::move(v));
    if (!v || v->front() != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(*v);
}

// Valeur d'une ligne « XDG_DOWNLOAD_DIR="$HOME/…" » ou « ="/chemin" » de user-dirs.dirs.
std::optional<std::filesystem::path> valeur_user_dirs(std::string_view ligne,
                                                      const std::filesystem::path& maison) {
    constexpr std::string_view cle = "XDG_DOWNLOAD_DIR=";
    std::size_t debut = ligne.find_first_not_of(" \t");
    // The npos test must come first, since substr throws when its start lies past the end. A
    // commented line starting with "#" does not match the key.
    if (debut == std::string_view::npos || ligne.substr(debut, cle.size()) != cle) {
        return std::nullopt;
    }
    std::string_view reste = ligne.substr(debut + cle.size());
    if (reste.empty() || reste.front() != '"') {
        return std::nullopt;
    }
    std::string texte;
    bool ferme = false;
    for (std::size_t i = 1; i < reste.size(); ++i) {
        // A backslash makes the next character literal, so an escaped quote does not end the
        // value.
        if (reste[i] == '\\' && i + 1 < reste.size()) {
            texte += reste[++i];
        } else if (reste[i] == '"') {
            ferme = true;
            break;
        } else {
            texte += reste[i];
        }
    }
    if (!ferme) {
        return std::nullopt;
    }
    constexpr std::string_view home = "$HOME";
    // The character after $HOME is checked so that "$HOMEDIR/x" is not taken for the home folder;
    // such a value is then dropped for lack of a leading slash.
    if (texte.starts_with(home) && (texte.size() == home.size() || texte[home.size()] == '/')) {
        std::string suite = texte.substr(home.size());
        // Leading slashes must go, because appending an absolute path with / replaces the left
        // side: /home/a joined with "/Docs" would give "/Docs". Thus "$HOME//Docs" becomes
        // /home/a/Docs.
        while (!suite.empty() && suite.front() == '/') {
            suite.erase(0, 1);
        }
        return suite.empty() ? maison : maison / suite;
    }
    if (!texte.empty() && texte.front() == '/') {
        return std::filesystem::path(texte);
    }
    return std::nullopt;
}

class DossiersXdg final : public DossiersConnus {
public:
    explicit DossiersXdg(std::shared_ptr<const Environnement> env) : env_(std::move(env)) {}

    std::optional<std::filesystem::path> donnees_itinerantes() const override {
        if (auto c = absolu(env_->variable("XDG_CONFIG_HOME"))) {
            return c;
        }
        if (auto m = maison()) {
            return *m / ".config";
        }
        return std::nullopt;
    }

    // Without a home folder there is no answer at all, since both the $HOME expansion and the
    // final fallback depend on it.
    std::optional<std::filesystem::path> telechargements() const override {
        auto m = maison();
        if (!m) {
            return std::nullopt;
        }
        if (auto config = donnees_itinerantes()) {
            // Lu borné, comme tout fichier : un dossier ou un tube à sa place ne compte pas.
            const auto contenu = lire_fichier(*config / "user-dirs.dirs", 1u << 20);
            // A read error turns into an empty text, so the loop finds nothing and the Downloads
            // fallback applies.
            std::istringstream fichier(contenu.value_or(std::string()));
            std::optional<std::filesystem::path> trouve;
            for (std::string ligne; std::getline(fichier, ligne);) {
                // La dernière affectation l'emporte, comme dans le shell.
                if (auto v = valeur_user_dirs(ligne, *m)) {
                    trouve = std::move(v);
                }
            }
            if (trouve) {
                return trouve;
            }
        }
        return *m / "Downloads";
    }

    std::optional<std::filesystem::path> donnees_machine() const override {
        // Un chemin relatif désignerait le dossier courant : il ne compte pas.
        if (auto v = absolu(env_->variable("ProgramData"))) {
            return v;
        }
        return std::filesystem::path("/etc");
    }

    std::optional<std::filesystem::path> temporaire() const override {
        if (auto v = non_vide(env_->variable("TMPDIR"))) {
            return std::filesystem::path(*v);
        }
        return std::filesystem::path("/tmp");
    }

private:
    // HOME takes precedence over the account's entry, which serves when the variable is missing,
    // empty or relative.
    std::optional<std::filesystem::path> maison() const {
        if (auto h = absolu(env_->variable("HOME"))) {
            return h;
        }
        std::vector<char> tampon(16384);
        passwd entree{};
        passwd* resultat = nullptr;
        // getpwuid_r returns 0 even when the user has no entry, leaving resultat null, hence both
        // tests. The pw_dir pointer refers to tampon, so the path has to be built before the
        // buffer goes away. An entry too big for the buffer counts as no home.
        if (getpwuid_r(getuid(), &entree, tampon.data(), tampon.size(), &resultat) == 0 &&
            resultat != nullptr && resultat->pw_dir != nullptr && resultat->pw_dir[0] == '/') {
            return std::filesystem::path(resultat->pw_dir);
        }
        return std::nullopt;
    }

    std::shared_ptr<const Environnement> env_;
};

class RegistreAbsent final : public Registre {
public:
    std::unique_ptr<CleRegistre> ouvrir_machine(std::string_view) const override { return nullptr; }
};

class LanceurPosix final : public Lanceur {
public:
    std::expected<void, std::string> ouvrir(const std::filesystem::path& programme,
                                            std::string_view parametres) override {
        // The program itself comes first, as argv[0] by convention.
        std::vector<std::string> arguments{programme.string()};
        for (auto& a : decouper_parametres(parametres)) {
            arguments.push_back(std::move(a));
        }
        std::vector<char*> argv;
        // Pointers are taken only once arguments is complete: a later push_back could move the
        // strings and leave argv dangling. The array must end with a null pointer.
        for (auto& a : arguments) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        pid_t pid = 0;
        // posix_spawnp returns the error number instead of setting errno, so the message is built
        // from that result.
        const int erreur =
            posix_spawnp(&pid, programme.c_str(), nullptr, nullptr, argv.data(), environ);
        if (erreur != 0) {
            return std::unexpected(std::error_code(erreur, std::generic_category()).message());
        }
        // On n'attend pas le programme ; un fil détaché le récolte à sa fin.
        std::thread([pid] {
            int etat = 0;
            while (waitpid(pid, &etat, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return {};
    }
};

} // namespace

std::shared_ptr<const Environnement> environnement_processus() {
    return std::make_shared<EnvironnementProcessus>();
}

// The returned object shares ownership of the environment and queries it on each lookup, so a
// changed variable is seen without rebuilding it.
std::shared_ptr<const DossiersConnus> dossiers(std::shared_ptr<const Environnement> environnement) {
    return std::make_shared<DossiersXdg>(std::move(environnement));
}

std::shared_ptr<const Registre> registre_absent() {
    return std::make_shared<RegistreAbsent>();
}

std::shared_ptr<Lanceur> lanceur() {
    return std::make_shared<LanceurPosix>();
}

} // namespace systeme::plateforme_linux

namespace systeme {

Systeme systeme_courant() {
    auto env = plateforme_linux::environnement_processus();
    // The values follow the declaration order of Systeme's members.
    return Systeme{plateforme_linux::registre_absent(), env, plateforme_linux::dossiers(env),
                   plateforme_linux::lanceur()};
}

} // namespace systeme
