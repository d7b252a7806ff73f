#!/usr/bin/env bash
# L'installeur NSIS sous Wine, avec un programme témoin à la place de planivo.exe (il
# écrit ses arguments dans « planivo.exe.txt ») : installation silencieuse, mise à jour
# passive qui relance le programme avec exactement ses arguments, désinstallation
# silencieuse qui laisse les données de l'utilisateur.
# Usage : essai_installeur.sh <ecrire_arguments.exe> <dossier de travail>
set -euo pipefail
# shellcheck source=tests/windows/serveur_wine.sh
source "$(dirname "$0")/serveur_wine.sh"
racine=$(cd "$(dirname "$0")/../.." && pwd)
temoin=$1
travail=$2
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
command -v makensis >/dev/null || { echo "essai sauté : makensis manque"; exit 77; }
[ -x "$wine" ] || { echo "essai sauté : wine64 manque"; exit 77; }

rm -rf "$travail"
mkdir -p "$travail"
printf 'chargeur témoin' >"$travail/WebView2Loader.dll"
makensis -V1 -DPROGRAMME="$temoin" -DCHARGEUR="$travail/WebView2Loader.dll" \
    -DICONE="$racine/icons/icon.ico" -DVERSION=1.0.5 -DSORTIE="$travail/essai-setup.exe" \
    -DDIAGNOSTIC="$travail/WebView2Loader.dll" "$racine/outils/windows/ombrelis.nsi"

export WINEPREFIX=$travail/prefixe WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
trap '"$wineserver" -k 2>/dev/null || true' EXIT
mkdir -p "$WINEPREFIX"
serveur_wine "$wineserver" "$travail/serveur-wine.log" &&
    initialiser_prefixe "$wine" "$travail/wineboot.log" || exit 1
utilisateur=$("$wine" cmd /c 'echo %USERNAME%' 2>/dev/null | tr -d '\r')
profil=$WINEPREFIX/drive_c/users/$utilisateur
installe=$profil/AppData/Local/Programs/Ombrelis
cle='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\fr.velmor.ombrelis'

echec() { echo "ÉCHEC : $*" >&2; exit 1; }
attendre() { # condition (commande), 90 s au plus (machine chargée)
    for _ in $(seq 450); do "$@" && return 0; sleep 0.2; done
    return 1
}

# 1. Installation silencieuse : programme, chargeur, diagnostic, désinstalleur, raccourci,
#    entrée.
"$wine" "$travail/essai-setup.exe" /S
for f in planivo.exe WebView2Loader.dll ombrelis-reglages.exe desinstaller.exe; do
    [ -f "$installe/$f" ] || echec "$f n'est pas installé"
done
cmp -s "$temoin" "$installe/planivo.exe" || echec "planivo.exe n'est pas le programme livré"
[ -f "$profil/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Ombrelis.lnk" ] ||
    echec "raccourci du menu Démarrer absent"
entree=$("$wine" reg query "$cle" 2>/dev/null | tr -d '\r')
for attendu in 'DisplayName    REG_SZ    Ombrelis' 'DisplayVersion    REG_SZ    1.0.5' \
    'Publisher    REG_SZ    Velmor' 'QuietUninstallString    REG_SZ    "C:\users\'; do
    grep -qF "$attendu" <<<"$entree" || echec "entrée de désinstallation sans « $attendu »"
done
[ ! -e "$installe/planivo.exe.txt" ] || echec "l'installation silencieuse a lancé le programme"

# 2. Mise à jour passive, telle que le programme la lance : relance avec ses arguments.
"$wine" "$travail/essai-setup.exe" /P /UPDATE /R /ARGS --un "deux mots" é
attendre test -f "$installe/planivo.exe.txt" || echec "le programme n'a pas été relancé"
printf -- '--un\ndeux mots\né\n' | cmp -s - "$installe/planivo.exe.txt" ||
    echec "arguments reçus : $(cat -A "$installe/planivo.exe.txt")"

# 3. Désinstallation silencieuse ; les données de l'utilisateur restent.
donnees=$profil/AppData/Roaming/fr.velmor.ombrelis
mkdir -p "$donnees"
printf '{"serveur": "https://a.exemple/"}' >"$donnees/serveur.json"
"$wine" "$installe/desinstaller.exe" /S
# Le désinstalleur travaille depuis une copie de lui-même : on attend sa fin.
entree_absente() { ! "$wine" reg query "$cle" >/dev/null 2>&1; }
attendre entree_absente || echec "l'entrée de désinstallation reste"
for f in planivo.exe WebView2Loader.dll ombrelis-reglages.exe desinstaller.exe; do
    [ ! -e "$installe/$f" ] || echec "$f reste après la désinstallation"
done
[ -f "$donnees/serveur.json" ] || echec "les données de l'utilisateur ont disparu"
echo "installeur : installation, mise à jour passive, désinstallation : réussi"
