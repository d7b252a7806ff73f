/*
 * Turns a package already held in memory into a running Windows installer, or leaves a Debian
 * package in a folder for the user. installer chains the Windows steps: the leading bytes give the
 * kind, the kind decides the file extension and the command line, the bytes go to a new file, the
 * launcher opens it and poste.terminer ends the process. A step that fails returns its text at
 * once, so nothing is written for an unrecognised format. deposer_paquet_debian stands apart: it
 * writes the file and launches nothing.
 */
#include "mise_a_jour/installeur.hpp"

#include "caracteres/caracteres.hpp"
#include "mise_a_jour/arguments_relance.hpp"
#include "systeme/fichiers.hpp"

#include <algorithm>
#include <optional>
#include <sodium.h>
#include <system_error>
#include <vector>

namespace mise_a_jour {

namespace {

// Needs sodium_init to have succeeded first, which ecrire_paquet ensures. Eight random bytes
// become 16 hexadecimal digits, and the extension follows the package kind.
std::string nom_aleatoire(GenrePaquet genre) {
    unsigned char alea[8];
    randombytes_buf(alea, sizeof alea);
    // Two digits per byte plus the final NUL that sodium_bin2hex writes: 17 characters for 8
    // bytes.
    char hex[2 * sizeof alea + 1];
    sodium_bin2hex(hex, sizeof hex, alea, sizeof alea);
    return std::string("ombrelis-maj-") + hex +
           (genre == GenrePaquet::programme_installation ? ".exe" : ".msi");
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
        // Version 1.0.6 gives "ombrelis_1.0.6.deb" first, then "ombrelis_1.0.6 (2).deb", up to
        // "(99)".
        const std::string nom = "ombrelis_" + std::string(version) +
                                (rang == 1 ? "" : " (" + std::to_string(rang) + ")") + ".deb";
        const auto chemin = dossier / nom;
        const auto ecrit = systeme::creer_fichier_neuf(chemin, donnees);
        if (ecrit) {
            return chemin;
        }
        // Only a name already taken justifies another rank; a full disk or a refused access would
        // fail the same way under the next name.
        if (ecrit.error() != std::errc::file_exists) {
            return std::unexpected(systeme::texte_erreur(ecrit.error()));
        }
    }
    return std::unexpected(systeme::texte_erreur(std::make_error_code(std::errc::file_exists)));
}

// The two prefixes exclude each other, so the order of the tests is free. Empty or truncated data
// matches neither and ends in the error.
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
    // Backslashes alone need no quoting, since they are special only before a quote. An empty
    // argument must become a pair of quotes, otherwise it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        return std::string(argument);
    }
    std::string resultat = "\"";
    // The loop has no condition of its own: the end can only be detected after the run of
    // backslashes has been counted, because that run must still be written.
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
        // Before a quote, each backslash is doubled and one more escapes the quote itself: one
        // backslash and a quote become three backslashes and a quote. Before any other character
        // the run is copied unchanged.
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
        // The application's own arguments come after /ARGS, so this switch must stay the last of
        // the fixed ones.
        parametres = {"/P", "/UPDATE", "/R", "/ARGS"};
        for (const auto& a : arguments) {
            parametres.push_back(citer_parametre(a));
        }
    } else {
        // An unset or empty SYSTEMROOT leaves the bare name, and finding the program is then up to
        // the launcher.
        commande.programme =
            racine_systeme && !racine_systeme->empty()
                ? std::filesystem::path(*racine_systeme) / "System32" / "msiexec.exe"
                : std::filesystem::path("msiexec.exe");
        parametres = {"/i", citer_parametre(caracteres::utf8_du_chemin(fichier)), "/passive",
                      "/promptrestart", "AUTOLAUNCHAPP=True"};
        // Les arguments sont cités pour la ligne de commande de l'application
        // relancée, puis échappés pour la propriété.
        std::string relance;
        for (const auto& a : arguments) {
            if (!relance.empty()) {
                relance += ' ';
            }
            relance += citer_parametre(a);
        }
        // The outer quotes hold the spaces of the value together. The argument a b is first
        // quoted, then its quotes become %22, giving LAUNCHAPPARGS="%22a b%22": the only quotes
        // left are the outer pair.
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
    // Calling sodium_init again is harmless: it returns 1 when already initialised, and only a
    // negative value is a failure.
    if (sodium_init() < 0) {
        return std::unexpected(std::string("could not initialise the random generator"));
    }
    // Un nom aléatoire déjà pris (ou planté là exprès) n'est jamais réutilisé.
    for (int essai = 0; essai < 16; ++essai) {
        const auto chemin = dossier / nom_aleatoire(genre);
        const auto ecrit =
            systeme::creer_fichier_neuf(chemin, donnees, systeme::Droits::executable_prive);
        if (ecrit) {
            return chemin;
        }
        if (ecrit.error() != std::errc::file_exists) {
            return std::unexpected(systeme::texte_erreur(ecrit.error()));
        }
    }
    return std::unexpected(systeme::texte_erreur(std::make_error_code(std::errc::file_exists)));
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
    // If the launch fails, the file just written is removed. A failed removal is ignored so that
    // the caller receives the launch error.
    if (auto lance = poste.lanceur.ouvrir(commande.programme, commande.parametres); !lance) {
        std::error_code ignore;
        std::filesystem::remove(*fichier, ignore);
        return std::unexpected(lance.error());
    }
    // After a successful launch the file stays in place, because the installer still has to read
    // it. This call comes last, since it normally does not return.
    poste.terminer(0);
    return {};
}

} // namespace mise_a_jour
