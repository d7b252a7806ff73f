#include "caracteres/caracteres.hpp"
#include "lib/noyau.hpp"
#include "systeme/fichiers.hpp"

#include <cstdint>
#include <system_error>

namespace lib {

namespace {

constexpr std::string_view nom_de_secours = "telechargement";

using caracteres::chemin_utf8;

// Dernier composant d'un nom, sans jamais sortir du dossier des téléchargements :
// séparateurs des deux familles de systèmes, « . », « .. », NUL refusés.
std::optional<std::string> composant_sur(std::string_view nom, systeme::NomsDeFichiers regles) {
    if (const auto separateur = nom.find_last_of("/\\"); separateur != std::string_view::npos) {
        nom.remove_prefix(separateur + 1);
    }
    if (nom.empty() || nom == "." || nom == ".." || nom.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    if (regles == systeme::NomsDeFichiers::windows) {
        return nom_pour_windows(nom);
    }
    return std::string(nom);
}

enum class Reservation { faite, prise, impossible };

// Crée le fichier en exclusivité : deux téléchargements simultanés ne peuvent pas
// retenir le même nom.
Reservation reserver(const std::filesystem::path& chemin) {
    std::error_code erreur;
    const auto type = std::filesystem::symlink_status(chemin, erreur).type();
    // Un chemin qu'on ne peut même pas examiner (nom trop long, dossier interdit)
    // n'est pas « pris » : le compter comme tel ferait chercher sans fin.
    if (type == std::filesystem::file_type::none) {
        return Reservation::impossible;
    }
    if (type != std::filesystem::file_type::not_found) {
        return Reservation::prise;
    }
    if (systeme::creer_fichier_neuf(chemin)) {
        return Reservation::faite;
    }
    // Un autre l'a créé entre le test et la création.
    return std::filesystem::exists(std::filesystem::symlink_status(chemin, erreur))
               ? Reservation::prise
               : Reservation::impossible;
}

} // namespace

// Ce que Windows ferait du nom, et qui mènerait ailleurs que dans un fichier neuf du
// dossier : « : » ouvrirait un flux de données secondaire d'un autre fichier (a.pdf:flux),
// les points et espaces finaux seraient retirés (a.pdf. écrirait a.pdf), un nom de
// périphérique (CON, NUL, COM1, aux.txt…) n'écrirait aucun fichier.
std::optional<std::string> nom_pour_windows(std::string_view propose) {
    std::string nom = caracteres::utf8_repare(propose); // Windows ne nomme qu'en Unicode
    for (char& c : nom) {
        if (static_cast<unsigned char>(c) < 0x20 ||
            std::string_view("<>:\"|?*").find(c) != std::string_view::npos) {
            c = '_';
        }
    }
    while (!nom.empty() && (nom.back() == '.' || nom.back() == ' ')) {
        nom.pop_back();
    }
    if (nom.empty()) {
        return std::nullopt;
    }
    // Le périphérique se reconnaît au radical (avant le premier point, espaces finaux
    // ôtés), quelle que soit la casse ; ¹ ² ³ comptent comme chiffres.
    std::string radical = caracteres::minuscules_ascii(nom.substr(0, nom.find('.')));
    while (!radical.empty() && radical.back() == ' ') {
        radical.pop_back();
    }
    const auto numerote = [&](std::string_view prefixe) {
        if (!radical.starts_with(prefixe)) {
            return false;
        }
        const std::string_view chiffre = std::string_view(radical).substr(prefixe.size());
        return (chiffre.size() == 1 && chiffre[0] >= '1' && chiffre[0] <= '9') ||
               chiffre == "\xC2\xB9" || chiffre == "\xC2\xB2" || chiffre == "\xC2\xB3";
    };
    if (radical == "con" || radical == "prn" || radical == "aux" || radical == "nul" ||
        radical == "conin$" || radical == "conout$" || numerote("com") || numerote("lpt")) {
        nom.insert(nom.begin(), '_');
    }
    return nom;
}

std::string nom_telechargement(const std::filesystem::path& proposee, std::string_view texte_url,
                               systeme::NomsDeFichiers regles) {
    const std::string propose = caracteres::utf8_du_chemin(proposee.filename());
    if (!propose.empty()) {
        return composant_sur(propose, regles).value_or(std::string(nom_de_secours));
    }
    if (const auto adresse = url::parse(texte_url); adresse && !adresse->has_opaque_path()) {
        const auto& segments = adresse->path_segments();
        if (!segments.empty()) {
            if (auto nom = composant_sur(segments.back(), regles)) {
                return *nom;
            }
        }
    }
    return std::string(nom_de_secours);
}

std::filesystem::path choisir_destination(const std::filesystem::path& dossier,
                                          std::string_view nom) {
    const std::filesystem::path simple = dossier / chemin_utf8(nom);
    const Reservation premiere = reserver(simple);
    if (premiere != Reservation::prise) {
        return simple;
    }
    // Radical et extension : un nom sans point, ou dont le seul point est en tête
    // (« .config »), n'a pas d'extension.
    const auto point = nom.rfind('.');
    const bool extension = point != std::string_view::npos && point != 0;
    const std::string radical = caracteres::utf8_repare(extension ? nom.substr(0, point) : nom);
    const std::string suffixe =
        extension ? caracteres::utf8_repare(nom.substr(point)) : std::string();
    // Au-delà de 999 la numérotation continue : reprendre le nom simple écraserait le
    // fichier qui le porte déjà. Le dossier est fini, la boucle aussi.
    for (std::uint64_t i = 2;; ++i) {
        const std::filesystem::path candidat =
            dossier / chemin_utf8(radical + " (" + std::to_string(i) + ")" + suffixe);
        if (reserver(candidat) != Reservation::prise) {
            return candidat;
        }
    }
}

std::filesystem::path destination_telechargement(const Application& app,
                                                 const coquille::DemandeTelechargement& d) {
    const auto dossier = app.services.systeme.dossiers
                             ? app.services.systeme.dossiers->telechargements()
                             : std::nullopt;
    if (!dossier) {
        return d.destination;
    }
    // Un compte neuf ou réduit n'a pas toujours ce dossier : créé, parents compris, avant
    // d'y réserver un nom. Un échec se voit à la réservation.
    (void)systeme::creer_dossiers(*dossier);
    return choisir_destination(*dossier,
                               nom_telechargement(d.destination, d.url, app.services.systeme.noms));
}

void fin_telechargement(const Application& app, const coquille::FinTelechargement& fin) {
    if (fin.reussi) {
        app.coquille.notifications().notifier("Téléchargement terminé",
                                              "Le fichier est dans votre dossier Téléchargements.");
    } else {
        app.coquille.notifications().notifier("Téléchargement interrompu",
                                              "Le fichier n'a pas pu être enregistré.");
    }
}

} // namespace lib
