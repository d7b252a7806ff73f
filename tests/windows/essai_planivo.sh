#!/usr/bin/env bash
# planivo.exe sous Wine, qui n'a pas de moteur WebView2 : le démarrage échoue avec 101 et
# le message qui dit quoi installer, avant toute fenêtre et sans toucher à la mémoire des
# fenêtres ; de même sans WebView2Loader.dll à côté du programme.
# Usage : essai_planivo.sh <planivo.exe> <dossier de travail>
set -euo pipefail
# shellcheck source=tests/windows/serveur_wine.sh
source "$(dirname "$0")/serveur_wine.sh"
programme=$1
travail=$2
wine=/usr/lib/wine/wine64
rm -rf "$travail"
mkdir -p "$travail/seul"
export WINEPREFIX=$travail/prefixe WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
mkdir -p "$WINEPREFIX"
serveur_wine /usr/lib/wine/wineserver "$travail/serveur-wine.log" &&
    initialiser_prefixe "$wine" "$travail/wineboot.log" || exit 1
cp "$programme" "$travail/seul/planivo.exe"

echec() { echo "ÉCHEC : $*" >&2; exit 1; }
essayer() { # programme, fin attendue du message
    local code=0
    "$wine" "$1" --un "deux mots" 2>"$travail/erreur.txt" || code=$?
    [ "$code" -eq 101 ] || echec "statut $code au lieu de 101 ($1)"
    grep -qF "l'application n'a pas pu démarrer: Ombrelis a besoin du moteur Microsoft Edge WebView2" \
        "$travail/erreur.txt" || echec "message : $(cat "$travail/erreur.txt")"
    grep -qF "$2" "$travail/erreur.txt" || echec "motif absent : $2"
}
essayer "$programme" "(moteur absent, 0x80070002)"
essayer "$travail/seul/planivo.exe" "(WebView2Loader.dll introuvable à côté de planivo.exe)"
if find "$WINEPREFIX/drive_c/users" -name .window-state.json | grep -q .; then
    echec "la mémoire des fenêtres a été écrite"
fi
echo "planivo.exe sans WebView2 : 101 et son message"
