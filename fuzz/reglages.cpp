// lire_reglages sur de vrais fichiers : « configuration.json » du poste et « serveur.json »
// personnel (l'entrée, coupée en deux par l'octet 0x1E). Jamais d'échec ni d'exception ;
// l'adresse retenue est canonique ; verrouillée, elle vient du poste.

#include "serveur/reglages.hpp"

#include "commun.hpp"
#include "configuration/configuration.hpp"
#include "serveur/adresse.hpp"

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Stands in for the system's known folders, deriving the roaming and machine paths from racine at
// each call. The other two report nullopt, so code under test sees them as unavailable.
class Dossiers final : public systeme::DossiersConnus {
public:
    fs::path racine;
    std::optional<fs::path> donnees_itinerantes() const override { return racine / "itinerant"; }
    std::optional<fs::path> telechargements() const override { return std::nullopt; }
    std::optional<fs::path> donnees_machine() const override { return racine / "machine"; }
    std::optional<fs::path> temporaire() const override { return std::nullopt; }
};

// Un dossier par processus (plusieurs peuvent tourner en même temps), vidé à la sortie.
const std::shared_ptr<Dossiers>& dossiers() {
    // The initialiser runs once per process, on the first input; later inputs reuse the same
    // folders, so only the files in them change between runs.
    static const std::shared_ptr<Dossiers> d = [] {
        auto nouveau = std::make_shared<Dossiers>();
        nouveau->racine =
            fs::temp_directory_path() / ("ombrelis-fuzz-" + std::to_string(::getpid()));
        // Both parents must exist before ecrire runs, because opening an ofstream creates a file
        // but not its missing directories.
        fs::create_directories(nouveau->racine / "machine" / "Tessarin" / "Planivo");
        fs::create_directories(nouveau->racine / "itinerant" /
                               std::string(configuration::identifiant));
        std::atexit([] {
            std::error_code e;
            fs::remove_all(dossiers()->racine, e);
        });
        return nouveau;
    }();
    return d;
}

// Removing the old file first keeps one input's content from reaching the next. nullopt therefore
// means no file at all, while an empty view still creates an empty file.
void ecrire(const fs::path& chemin, std::optional<std::string_view> contenu) {
    std::error_code e;
    fs::remove(chemin, e);
    if (contenu) {
        std::ofstream(chemin, std::ios::binary)
            .write(contenu->data(), static_cast<std::streamsize>(contenu->size()));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    const auto morceaux = fuzz::parties(fuzz::texte(donnees, taille), 2);
    const auto& d = dossiers();
    // Reading morceaux[0] unchecked relies on parties returning at least one piece, even for empty
    // input.
    ecrire(d->racine / "machine" / "Tessarin" / "Planivo" / "configuration.json", morceaux[0]);
    // With A, 0x1E, B as input, A becomes the machine file and B the personal one; without a
    // separator, serveur.json is absent.
    ecrire(d->racine / "itinerant" / std::string(configuration::identifiant) / "serveur.json",
           morceaux.size() == 2 ? std::optional(morceaux[1]) : std::nullopt);

    systeme::Systeme systeme;
    systeme.dossiers = d;
    const auto reglages = serveur::lire_reglages(systeme);
    if (reglages.serveur) {
        const auto href = reglages.serveur->href();
        // An accepted address must be a fixed point: checking its href again has to succeed and
        // give the same text.
        const auto encore = serveur::verifier_adresse(href);
        EXIGER(encore.has_value() && encore->href() == href);
    }
    // This is an implication: unlocked settings pass with or without an address, but locked ones
    // with no address fail.
    EXIGER(!reglages.verrouille || reglages.serveur.has_value());
    return 0;
}
