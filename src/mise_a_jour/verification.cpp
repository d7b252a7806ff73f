/*
 * Runs one update check from query to installation, holding the caller until each dialog is
 * answered. verifier asks the server through interroger_serveur, shows the offer and, once it is
 * accepted, hands over to installer_mise_a_jour. That step downloads the package into memory,
 * checks its signature and then its signed version, and only after both writes it to the downloads
 * folder (Debian copy) or starts the installer. The HTTP client created for the query is kept by
 * verifier and reused for the download. Failures travel up as text in std::expected, and verifier
 * decides whether to show them.
 */
#include "mise_a_jour/verification.hpp"

#include "caracteres/caracteres.hpp"
#include "mise_a_jour/installeur.hpp"
#include "mise_a_jour/requete.hpp"
#include "mise_a_jour/signature.hpp"

namespace mise_a_jour {

namespace {

// Montre un dialogue et attend sa fermeture ; vrai seulement s'il est accepté.
bool montrer(const Contexte& contexte, coquille::Dialogue dialogue) {
    // The dialog is moved into the call and the answer comes back later through get(), which
    // blocks. A failure while waiting counts as a refusal, so a lost dialog cannot start an
    // installation.
    auto reponse = contexte.dialogues->montrer(std::move(dialogue));
    try {
        return reponse.get();
    } catch (const std::exception&) {
        return false; // dialogue perdu : rien n'est accepté
    }
}

// A notice with a single button: the answer from montrer is dropped because there is nothing to
// choose. The call still waits until the dialog is closed.
void signaler(const Contexte& contexte, std::string message) {
    montrer(contexte, {"Mise à jour impossible", std::move(message),
                       coquille::GenreDialogue::avertissement, "OK", std::nullopt});
}

// Construit l'adresse (variables laissées en place) et interroge le serveur ; le
// client créé sert ensuite au téléchargement.
std::expected<std::optional<MiseAJour>, std::string>
interroger_serveur(const Contexte& contexte, const url::Url& serveur, const Cible& cible,
                   std::unique_ptr<http::Client>& client) {
    const auto adresse =
        url::parse(serveur.href() + "api/bureau/mise-a-jour/{{target}}/{{arch}}/{{bundle_type}}/"
                                    "{{current_version}}");
    if (!adresse) {
        return std::unexpected(std::string("the updater endpoint is not a valid URL"));
    }
    auto nouveau = contexte.fabrique_client();
    if (!nouveau) {
        return std::unexpected(nouveau.error());
    }
    // Ownership goes to the caller's pointer before the query, because the client must outlive
    // this function to serve the download. When an error is returned above this line, the pointer
    // stays null.
    client = std::move(*nouveau);
    return interroger(*client, *adresse, cible);
}

// Une copie installée par un paquet Debian appartient au gestionnaire de paquets du
// système et tourne sans droits d'administrateur : le paquet vérifié est remis à
// l'utilisateur, qui l'installe par apt (ou son service informatique).
bool copie_debian(const Contexte& contexte) {
    // This one test chooses the wording of the offer, the failure texts and the final step, so
    // those three places agree on what a Debian copy is.
    return contexte.type_paquet == "deb";
}

// Wraps the text in single quotes so that the shell takes it as one literal argument. A quote
// inside must close the string, add an escaped quote and reopen it: l'a becomes 'l'\''a'.
std::string citer_shell(const std::string& texte) {
    std::string resultat = "'";
    for (const char c : texte) {
        resultat += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return resultat + "'";
}

// Debian ending of installer_mise_a_jour: it stores bytes the caller has already checked, then
// shows the command to type. Nothing is installed here, and success means that the file was
// written, whatever the user does next.
std::expected<void, std::string> deposer(const Contexte& contexte, std::string_view paquet,
                                         const MiseAJour& mise_a_jour) {
    const auto dossier = contexte.dossiers->telechargements();
    if (!dossier) {
        return std::unexpected(std::string("le dossier des téléchargements est introuvable"));
    }
    const auto chemin = deposer_paquet_debian(paquet, mise_a_jour.version, *dossier);
    if (!chemin) {
        return std::unexpected(chemin.error());
    }
    const std::string texte = caracteres::utf8_du_chemin(*chemin);
    // Le chemin n'est donné que dans la commande, qui ne se coupe pas et se copie.
    const auto& nom = contexte.nom_produit;
    // French elision before the product name: "Atlas" gives " d'Atlas", "Planivo" gives " de
    // Planivo". The empty test must come first, as it guards nom[0].
    const bool voyelle =
        !nom.empty() && std::string_view("AEIOUYaeiouy").find(nom[0]) != std::string_view::npos;
    montrer(contexte,
            {"Mise à jour téléchargée",
             "La version " + mise_a_jour.version + (voyelle ? " d'" : " de ") + nom +
                 " a été vérifiée et enregistrée dans vos téléchargements.\n\nPour l'installer, "
                 "tapez dans un terminal la commande ci-dessous, ou demandez-le à votre service "
                 "informatique, puis redémarrez " +
                 nom + ".",
             coquille::GenreDialogue::information, "OK", std::nullopt,
             "sudo apt install " + citer_shell(texte)});
    return {};
}

// L'erreur est le texte du dialogue d'échec : sous Debian, l'étape qui a échoué ;
// ailleurs, « L'installation a échoué : » quelle que soit l'étape.
std::expected<void, std::string> installer_mise_a_jour(const Contexte& contexte,
                                                       http::Client& client,
                                                       const MiseAJour& mise_a_jour) {
    const bool debian = copie_debian(contexte);
    // Builds the failure text for both kinds of copy. For a failed download, a Debian copy reads
    // "Le téléchargement a échoué : …", while any other reads "L'installation a échoué : …"
    // followed by the same detail.
    const auto echec = [&](const char* etape_debian, const std::string& erreur) {
        return std::unexpected((debian ? etape_debian : "L'installation a échoué : ") + erreur);
    };
    const auto paquet = telecharger(client, mise_a_jour);
    if (!paquet) {
        return echec("Le téléchargement a échoué : ", paquet.error());
    }
    // Le paquet reste en mémoire tant qu'il n'est pas vérifié.
    const auto commentaire =
        verifier_signature(*paquet, mise_a_jour.signature, contexte.cle_publique);
    // The order matters: the comment holding the signed version is returned by the signature
    // check, so the version check below can only run on a comment that passed it.
    if (!commentaire) {
        return echec("La vérification du paquet téléchargé a échoué : ", commentaire.error());
    }
    if (auto v = verifier_version_signee(*commentaire, mise_a_jour.version,
                                         contexte.version_signee_requise);
        !v) {
        return echec("La vérification du paquet téléchargé a échoué : ", v.error());
    }
    // The Debian branch returns before installer is reached, so contexte.terminer is not passed on
    // and the application keeps running.
    if (debian) {
        if (auto depose = deposer(contexte, *paquet, mise_a_jour); !depose) {
            return echec("Le paquet vérifié n'a pas pu être enregistré : ", depose.error());
        }
        return {};
    }
    if (auto installe =
            installer(*paquet, {*contexte.environnement, *contexte.dossiers, *contexte.lanceur,
                                contexte.arguments, contexte.terminer});
        !installe) {
        // The Debian label is empty because this line is reached only when debian is false; the
        // fixed prefix is the one used.
        return echec("", installe.error());
    }
    return {};
}

} // namespace

// The interactif flag silences only the first two outcomes, a failed query and no update. Once an
// update is found, the offer is shown in both modes, and so is a failure after acceptance.
void verifier(const Contexte& contexte, const url::Url& serveur, bool interactif) {
    const auto cible = cible_courante(contexte.type_paquet, contexte.version);
    std::unique_ptr<http::Client> client;
    const auto resultat = interroger_serveur(contexte, serveur, cible, client);
    if (!resultat) {
        if (interactif) {
            signaler(contexte, "Le serveur n'a pas pu être interrogé : " + resultat.error());
        }
        return;
    }
    // Two levels are unwrapped: the expected tells whether the query worked, the optional inside
    // it whether there is an update. The first must be tested before the second is read.
    if (!*resultat) {
        if (interactif) {
            montrer(contexte, {"Aucune mise à jour",
                               "Vous avez la dernière version (" + contexte.version + ").",
                               coquille::GenreDialogue::information, "OK", std::nullopt});
        }
        return;
    }
    // A reference into resultat, which therefore has to live until the installation call at the
    // end.
    const auto& mise_a_jour = **resultat;
    const bool debian = copie_debian(contexte);
    const std::string offre = "La version " + mise_a_jour.version + " de " + contexte.nom_produit +
                              " est disponible (vous avez la version " +
                              mise_a_jour.version_courante + ").\n\n";
    const bool accepte =
        debian
            ? montrer(contexte, {"Mise à jour disponible",
                                 offre + "Le paquet sera vérifié puis enregistré dans vos "
                                         "téléchargements ; son installation demande les "
                                         "droits d'administrateur.",
                                 coquille::GenreDialogue::information, "Télécharger", "Plus tard"})
            : montrer(contexte,
                      {"Mise à jour disponible",
                       offre + "L'application redémarrera après l'installation.",
                       coquille::GenreDialogue::information, "Installer maintenant", "Plus tard"});
    // False covers both the "Plus tard" button and a dialog that was lost.
    if (!accepte) {
        return;
    }
    if (auto installe = installer_mise_a_jour(contexte, *client, mise_a_jour); !installe) {
        signaler(contexte, installe.error());
    }
}

} // namespace mise_a_jour
