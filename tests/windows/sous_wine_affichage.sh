#!/usr/bin/env bash
# Un programme d'essai Windows qui a besoin d'un bureau : son propre préfixe Wine (pas
# celui de la course, dont le bureau serait sur un autre affichage), l'affichage que
# tests/bout_en_bout/affichage.py lui a réservé (DISPLAY), et des programmes témoins
# inscrits sous HKLM pour « https » et « mailto » (Wine ignore HKCU\Software\Classes et
# passerait sinon l'adresse au xdg-open de l'hôte : un vrai navigateur s'ouvrirait).
# Usage : sous_wine_affichage.sh <ecrire_arguments.exe> programme.exe [arguments…]
# Un programme GoogleTest qui rend 0 sans écrire son rapport s'est arrêté avant la fin.
set -uo pipefail
# shellcheck source=tests/windows/serveur_wine.sh
source "$(dirname "$0")/serveur_wine.sh"
temoin=$1
shift
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
[ -n "${DISPLAY:-}" ] || { echo "sous_wine_affichage : pas d'affichage" >&2; exit 1; }

export WINEPREFIX
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/ombrelis-wine-bureau.XXXXXX")
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
export LANG=C.UTF-8 LC_ALL=C.UTF-8
nettoyer() {
    "$wineserver" -k 2>/dev/null
    rm -rf "$WINEPREFIX"
}
trap nettoyer EXIT
serveur_wine "$wineserver" "$WINEPREFIX/serveur-wine.log" &&
    initialiser_prefixe "$wine" "$WINEPREFIX/wineboot.log" || exit 1

cp "$temoin" "$WINEPREFIX/drive_c/temoin_ouvreur.exe"
for schema in https mailto; do
    cle="HKLM\\Software\\Classes\\$schema"
    "$wine" reg add "$cle" /ve /d "URL:$schema" /f >/dev/null
    "$wine" reg add "$cle" /v "URL Protocol" /d "" /f >/dev/null
    "$wine" reg add "$cle\\shell\\open\\command" /ve /d '"C:\temoin_ouvreur.exe" "%1"' /f >/dev/null
done
export OMBRELIS_TEMOIN_OUVREUR='C:\temoin_ouvreur.exe.txt'

rapport=$WINEPREFIX/rapport.xml
"$wine" "$@" --gtest_output="xml:$(WINEPREFIX=$WINEPREFIX "$wine" winepath -w "$rapport" 2>/dev/null)"
code=$?
if [ "$code" -eq 0 ] && [ ! -s "$rapport" ]; then
    echo "sous_wine_affichage : le programme a fini sans rapport (plantage sous Wine)" >&2
    exit 1
fi
exit "$code"
