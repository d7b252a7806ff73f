// Fichier de l'état des fenêtres : lire → écrire → lire est stable, et la restauration ne
// demande à la plateforme qu'une taille que ses écrans peuvent montrer.

#include "coquille/etat_fenetres.hpp"

#include "commun.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Stands in for a real window so that restoring saved states can be checked without a display. The
// fuzz entry parses the input, checks the round trip through text, then through a file, and
// finally replays each entry on a fresh instance of this window. Getters return fixed values, and
// most setters do nothing: redimensionner alone checks what it is asked.
struct Fenetre final : coquille::GeometrieFenetre {
    std::vector<coquille::Moniteur> ecrans{{0, 0, 1920, 1080}, {1920, -200, 2560, 1440}};
    std::vector<coquille::Moniteur> moniteurs() const override { return ecrans; }
    std::pair<std::int32_t, std::int32_t> position() const override { return {0, 0}; }
    std::pair<std::uint32_t, std::uint32_t> taille() const override { return {1280, 820}; }
    bool agrandie() const override { return false; }
    bool plein_ecran() const override { return false; }
    bool decoree() const override { return true; }
    bool visible() const override { return true; }
    void placer(std::int32_t, std::int32_t) override {}
    void redimensionner(std::uint32_t l, std::uint32_t h) override {
        // The limits are the dimensions of the larger screen, and a zero width or height is
        // refused too.
        EXIGER(l > 0 && h > 0 && l <= 2560 && h <= 1440);
    }
    void agrandir() override {}
    void mettre_plein_ecran(bool) override {}
    void decorer(bool) override {}
    void montrer() override {}
    void montrer_et_focaliser() override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    const auto lues = coquille::lire_etats(fuzz::texte(donnees, taille));
    if (!lues) {
        return 0;
    }
    const std::string ecrit = coquille::ecrire_etats(*lues);
    const auto relues = coquille::lire_etats(ecrit);
    EXIGER(relues.has_value() && *relues == *lues);
    EXIGER(coquille::ecrire_etats(*relues) == ecrit);
    // La restauration de chaque entrée, par le vrai fichier.
    static const auto fichier = std::filesystem::temp_directory_path() /
                                ("ombrelis-fuzz-" + std::to_string(::getpid()) + ".json");
    // The temporary stream closes at the end of this statement, so the content is on file before
    // MemoireFenetres opens it.
    std::ofstream(fichier, std::ios::binary) << ecrit;
    coquille::MemoireFenetres memoire(fichier);
    std::filesystem::remove(fichier);
    // The file is already gone here, so the entries must have been loaded by the constructor.
    EXIGER(memoire.entrees() == *lues);
    for (const auto& paire : *lues) {
        // A new window per entry, so no restoration depends on the previous one.
        Fenetre f;
        memoire.fenetre_creee(paire.first, f);
    }
    return 0;
}
