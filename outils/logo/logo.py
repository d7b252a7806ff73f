#!/usr/bin/python3
"""Produit interface/logo.svg : carré violet arrondi, O capital blanc de DejaVu Sans.

Le contour de la lettre est extrait de la fonte installée par fonts-dejavu-core,
mis à l'échelle pour que les capitales mesurent 57,6 unités, et centré sur (48, 48).
"""
import sys
from pathlib import Path

from fontTools.pens.boundsPen import BoundsPen
from fontTools.pens.svgPathPen import SVGPathPen
from fontTools.pens.transformPen import TransformPen
from fontTools.ttLib import TTFont

FONTE = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
TAILLE = 96
HAUTEUR_CAPITALES = 57.6


def hauteur_capitales(fonte: TTFont, glyphes) -> float:
    """Hauteur des capitales : celle de l'OS/2 si la table la donne, sinon le haut du H."""
    hauteur = getattr(fonte["OS/2"], "sCapHeight", 0)
    if hauteur:
        return hauteur
    boite = BoundsPen(glyphes)
    glyphes[fonte.getBestCmap()[ord("H")]].draw(boite)
    return boite.bounds[3]


def contour_o(fonte: TTFont) -> str:
    glyphes = fonte.getGlyphSet()
    nom = fonte.getBestCmap()[ord("O")]
    hauteur = hauteur_capitales(fonte, glyphes)
    echelle = HAUTEUR_CAPITALES / hauteur

    boite = BoundsPen(glyphes)
    glyphes[nom].draw(boite)
    x0, y0, x1, y1 = boite.bounds
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    # Repère SVG : y vers le bas, d'où l'échelle négative en y.
    transformation = (echelle, 0, 0, -echelle, TAILLE / 2 - cx * echelle, TAILLE / 2 + cy * echelle)

    chemin = SVGPathPen(glyphes, ntos=lambda v: f"{v:.2f}".rstrip("0").rstrip("."))
    glyphes[nom].draw(TransformPen(chemin, transformation))
    return chemin.getCommands()


def main() -> None:
    sortie = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parents[2] / "interface" / "logo.svg"
    d = contour_o(TTFont(FONTE))
    sortie.write_text(
        '<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96">\n'
        '<rect width="96" height="96" rx="20" fill="#5b3fbf"/>\n'
        f'<path fill="#ffffff" d="{d}"/>\n'
        "</svg>\n",
        encoding="utf-8",
    )


if __name__ == "__main__":
    main()
