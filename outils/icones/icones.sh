#!/usr/bin/env bash
# Produit les icônes de icons/ à partir de interface/logo.svg (outils Debian :
# librsvg2-bin, imagemagick, icnsutils). Les fichiers produits sont suivis par git,
# si bien qu'une construction n'a besoin d'aucun de ces outils.
set -euo pipefail
racine=$(cd "$(dirname "$0")/../.." && pwd)
logo="$racine/interface/logo.svg"
sortie="$racine/icons"
travail=$(mktemp -d)
trap 'rm -rf "$travail"' EXIT

rendre() { rsvg-convert -w "$1" -h "$1" "$logo" -o "$2"; }

for taille in 16 24 32 48 64 128 256 512; do
    rendre "$taille" "$travail/$taille.png"
done

# PNG en RGBA 8 bits, sans métadonnées variables (date), pour un résultat reproductible.
png() { convert "$1" -define png:color-type=6 -define png:bit-depth=8 -strip "$2"; }
png "$travail/32.png" "$sortie/32x32.png"
png "$travail/128.png" "$sortie/128x128.png"
png "$travail/256.png" "$sortie/128x128@2x.png"

# Icône Windows : six images 32 bits.
convert "$travail"/{16,24,32,48,64,256}.png -define icon:format=bmp -strip "$sortie/icon.ico"
png2icns "$sortie/icon.icns" "$travail"/{16,32,48,128,256,512}.png >/dev/null

# Icône des fenêtres : 32 × 32 pixels RGBA bruts (4 096 octets).
convert "$sortie/32x32.png" -depth 8 RGBA:"$sortie/32x32.rgba"
