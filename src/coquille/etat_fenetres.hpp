#pragma once
// Mémoire des fenêtres : taille, position, agrandissement, plein écran, cadre et
// visibilité de chaque fenêtre, par étiquette, dans « .window-state.json ».
// Partie portable : les règles et le fichier. La coquille de plateforme fournit
// la géométrie de chaque fenêtre et appelle les quatre événements ci-dessous sur
// le fil d'interface.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace coquille {

struct EntreeFenetre {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t prev_x = 0;
    std::int32_t prev_y = 0;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;

    // L'entrée vierge : rien n'a encore été retenu.
    bool vierge() const { return *this == EntreeFenetre{}; }
    friend bool operator==(const EntreeFenetre&, const EntreeFenetre&) = default;
};

// Rectangle d'un écran, en pixels physiques.
struct Moniteur {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t largeur = 0;
    std::uint32_t hauteur = 0;
};

// Ce que la coquille de plateforme sait lire et régler sur une fenêtre (pixels
// physiques, taille intérieure).
class GeometrieFenetre {
public:
    virtual ~GeometrieFenetre() = default;
    virtual std::vector<Moniteur> moniteurs() const = 0;
    virtual std::pair<std::int32_t, std::int32_t> position() const = 0;
    virtual std::pair<std::uint32_t, std::uint32_t> taille() const = 0;
    virtual bool agrandie() const = 0;
    virtual bool plein_ecran() const = 0;
    virtual bool decoree() const = 0;
    virtual bool visible() const = 0;

    virtual void placer(std::int32_t x, std::int32_t y) = 0;
    virtual void redimensionner(std::uint32_t largeur, std::uint32_t hauteur) = 0;
    virtual void agrandir() = 0;
    virtual void mettre_plein_ecran(bool plein) = 0;
    virtual void decorer(bool decoree) = 0;
    virtual void montrer() = 0;
    virtual void montrer_et_focaliser() = 0;
};

using Entrees = std::map<std::string, EntreeFenetre, std::less<>>;

// Le fichier : un objet par étiquette, dix champs dans l'ordre, indenté.
std::string ecrire_etats(const Entrees& entrees);
// Un fichier illisible (JSON invalide, champ manquant ou hors bornes) ne rend rien.
std::expected<Entrees, std::string> lire_etats(std::string_view texte);

class MemoireFenetres {
public:
    // Lit le fichier s'il existe ; absent ou illisible : mémoire vide.
    explicit MemoireFenetres(std::filesystem::path fichier);

    // Fenêtre créée : la replace d'après son entrée, ou retient son état et la
    // montre quand il n'y a rien (ou seulement une entrée vierge). Elle est
    // toujours montrée ; une entrée « visible » la fait aussi passer au premier plan.
    void fenetre_creee(std::string_view label, GeometrieFenetre& fenetre);
    // Fenêtre déplacée : nouvelle position, l'ancienne passe dans prev_x/prev_y.
    void fenetre_deplacee(std::string_view label, GeometrieFenetre& fenetre);
    // Fenêtre qu'on demande de fermer : retient tout son état.
    void fenetre_fermee(std::string_view label, GeometrieFenetre& fenetre);
    // Sortie ordonnée : retient les fenêtres encore ouvertes puis écrit tout le
    // fichier (entrées des exécutions précédentes comprises), par fichier
    // temporaire et renommage. Un échec d'écriture est silencieux.
    void sortie(const std::vector<std::pair<std::string, GeometrieFenetre*>>& ouvertes);

    Entrees entrees() const;

private:
    // `visible` : ce qu'on sait de la visibilité mieux que la fenêtre elle-même
    // (une fenêtre qu'on va montrer).
    void retenir(std::string_view label, const GeometrieFenetre& fenetre,
                 std::optional<bool> visible = std::nullopt);

    std::filesystem::path fichier_;
    mutable std::mutex verrou_;
    Entrees entrees_;
};

} // namespace coquille
