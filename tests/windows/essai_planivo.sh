#!/usr/bin/env bash
# planivo.exe sous Wine, qui n'a pas de moteur WebView2 : le démarrage échoue avec 101 et
# le message qui dit quoi installer, avant toute fenêtre et sans toucher à la mémoire des
# fenêtres ; de même sans WebView2Loader.dll à côté du programme.
# Usage : essai_planivo.sh <planivo.exe> <dossier de travail>
set -euo pipefail
programme=$1
travail=$2
wine=/usr/lib/wine/wine64
rm -rf "$travail"
mkdir -p "$travail/seul"
export WINEPREFIX=$travail/prefixe WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
echec() { echo "ÉCHEC : $*" >&2; exit 1; }
# Serveur Wine gardé jusqu'à la fin (celui de Debian s'arrête dès que le dernier programme
# finit, et chaque commande suivante en redémarrait un) ; ses sorties dans un fichier, pas
# dans le tube de CTest. 2 : un serveur tient déjà le verrou du préfixe.
mkdir -p "$WINEPREFIX"
code=0
/usr/lib/wine/wineserver -p300 </dev/null >/dev/null 2>"$travail/serveur-wine.log" || code=$?
[ "$code" -eq 0 ] || [ "$code" -eq 2 ] ||
    echec "le serveur Wine n'a pas démarré (code $code) : $(cat "$travail/serveur-wine.log")"
"$wine" wineboot -i </dev/null >/dev/null 2>"$travail/wineboot.log" ||
    echec "wineboot : $(cat "$travail/wineboot.log")"
cp "$programme" "$travail/seul/planivo.exe"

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
