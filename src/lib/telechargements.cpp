#include "lib/noyau.hpp"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <system_error>

namespace lib {

namespace {

constexpr std::string_view nom_de_secours = "telechargement";

// Dernier composant d'un nom, sans jamais sortir du dossier des téléchargements :
// séparateurs des deux familles de systèmes, « . », « .. », NUL refusés.
std::optional<std::string> composant_sur(std::string_view nom) {
    if (const auto separateur = nom.find_last_of("/\\"); separateur != std::string_view::npos) {
        nom.remove_prefix(separateur + 1);
    }
    if (nom.empty() || nom == "." || nom == ".." || nom.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(nom);
}

// Remplace les suites d'octets qui ne sont pas de l'UTF-8 valide par U+FFFD.
std::string utf8_valide(std::string_view texte) {
    std::string sortie;
    std::size_t i = 0;
    while (i < texte.size()) {
        const auto c = static_cast<unsigned char>(texte[i]);
        std::size_t longueur = c < 0x80           ? 1
                               : (c >> 5) == 0x6  ? 2
                               : (c >> 4) == 0xE  ? 3
                               : (c >> 3) == 0x1E ? 4
                                                  : 0;
        bool valide = longueur != 0 && i + longueur <= texte.size();
        char32_t point = longueur == 1   ? c
                         : longueur == 2 ? (c & 0x1F)
                         : longueur == 3 ? (c & 0x0F)
                                         : (c & 0x07);
        for (std::size_t k = 1; valide && k < longueur; ++k) {
            const auto suite = static_cast<unsigned char>(texte[i + k]);
            valide = (suite & 0xC0) == 0x80;
            point = (point << 6) | (suite & 0x3F);
        }
        // Formes trop longues, surrogats et valeurs hors de l'Unicode sont invalides.
        constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        valide = valide && point >= minimum[longueur] && point <= 0x10FFFF &&
                 !(point >= 0xD800 && point <= 0xDFFF);
        if (valide) {
            sortie.append(texte.substr(i, longueur));
            i += longueur;
        } else {
            sortie.append("\xEF\xBF\xBD");
            ++i;
        }
    }
    return sortie;
}

struct Fermeture {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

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
    std::unique_ptr<std::FILE, Fermeture> fichier(std::fopen(chemin.string().c_str(), "wbx"));
    if (fichier) {
        return Reservation::faite;
    }
    // Un autre l'a créé entre le test et la création.
    return std::filesystem::exists(std::filesystem::symlink_status(chemin, erreur))
               ? Reservation::prise
               : Reservation::impossible;
}

} // namespace

std::string nom_telechargement(const std::filesystem::path& proposee, std::string_view texte_url) {
    const std::string propose = proposee.filename().string();
    if (!propose.empty()) {
        return composant_sur(propose).value_or(std::string(nom_de_secours));
    }
    if (const auto adresse = url::parse(texte_url); adresse && !adresse->has_opaque_path()) {
        const auto& segments = adresse->path_segments();
        if (!segments.empty()) {
            if (auto nom = composant_sur(segments.back())) {
                return *nom;
            }
        }
    }
    return std::string(nom_de_secours);
}

std::filesystem::path choisir_destination(const std::filesystem::path& dossier,
                                          std::string_view nom) {
    const std::filesystem::path simple = dossier / std::filesystem::path(std::string(nom));
    const Reservation premiere = reserver(simple);
    if (premiere != Reservation::prise) {
        return simple;
    }
    // Radical et extension : un nom sans point, ou dont le seul point est en tête
    // (« .config »), n'a pas d'extension.
    const auto point = nom.rfind('.');
    const bool extension = point != std::string_view::npos && point != 0;
    const std::string radical = utf8_valide(extension ? nom.substr(0, point) : nom);
    const std::string suffixe = extension ? utf8_valide(nom.substr(point)) : std::string();
    // Au-delà de 999 la numérotation continue : reprendre le nom simple écraserait le
    // fichier qui le porte déjà. Le dossier est fini, la boucle aussi.
    for (std::uint64_t i = 2;; ++i) {
        const std::filesystem::path candidat =
            dossier / (radical + " (" + std::to_string(i) + ")" + suffixe);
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
    return choisir_destination(*dossier, nom_telechargement(d.destination, d.url));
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
