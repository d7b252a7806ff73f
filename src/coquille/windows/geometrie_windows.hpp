#pragma once
// La géométrie d'une fenêtre Win32 pour la mémoire des fenêtres : pixels physiques
// (le processus est « per monitor » par son manifeste), taille intérieure, placement
// par Get/SetWindowPlacement, écrans par MonitorFromRect.

#include "coquille/etat_fenetres.hpp"
#include "coquille/windows/win32.hpp"

namespace coquille::windows {

// Pixels physiques d'une longueur logique au DPI de la fenêtre.
int physiques(HWND fenetre, int logiques);
// Taille extérieure d'une fenêtre dont l'intérieur mesure largeur × hauteur (physiques).
SIZE exterieur(HWND fenetre, int largeur, int hauteur);

class GeometrieWindows final : public GeometrieFenetre {
public:
    explicit GeometrieWindows(HWND fenetre) : fenetre_(fenetre) {}

    std::vector<Moniteur> moniteurs() const override;
    std::pair<std::int32_t, std::int32_t> position() const override;
    std::pair<std::uint32_t, std::uint32_t> taille() const override;
    bool agrandie() const override;
    bool plein_ecran() const override { return plein_ecran_; }
    bool decoree() const override;
    bool visible() const override;

    void placer(std::int32_t x, std::int32_t y) override;
    void redimensionner(std::uint32_t largeur, std::uint32_t hauteur) override;
    void agrandir() override;
    void mettre_plein_ecran(bool plein) override;
    void decorer(bool decoree) override;
    void montrer() override;
    void montrer_et_focaliser() override;

private:
    RECT rectangle_normal() const; // coordonnées d'écran, même réduite ou agrandie

    HWND fenetre_;
    bool plein_ecran_ = false;
    LONG_PTR style_avant_plein_ecran_ = 0;
    WINDOWPLACEMENT placement_avant_plein_ecran_{};
};

} // namespace coquille::windows
