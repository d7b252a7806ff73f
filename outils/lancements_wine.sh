#!/usr/bin/env bash
# Lancements sous Wine avec et sans son préchargeur, dans la même course : des boucles
# parallèles lancent le même programme, la moitié sans préchargeur (WINELOADERNOEXEC=1,
# comme quand wine64-preloader manque), pendant la même durée. Compte les lancements et
# les arrêts (code non nul), avec la cause que Wine écrit (WINEDEBUG=err+all).
# C'est la mesure derrière l'exigence de cmake/Windows.cmake.
# Usage : outils/lancements_wine.sh [secondes (600)] [boucles par mode (6)] [programme [arguments…]]
# (programme : « cmd /c exit 0 » par défaut ; un .exe de build/windows convient aussi)
set -euo pipefail
duree=${1:-600}
boucles=${2:-6}
shift 2 2>/dev/null || shift $#
programme=("$@")
[ ${#programme[@]} -gt 0 ] || programme=(cmd /c exit 0)
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
[ -x "$wine" ] && [ -e /usr/lib/wine/wine64-preloader ] ||
    { echo "wine64 et wine64-preloader sont nécessaires (outils/dependances.sh)" >&2; exit 1; }

travail=$(mktemp -d "${TMPDIR:-/tmp}/ombrelis-lancements.XXXXXX")
export WINEPREFIX=$travail/prefixe WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
trap '"$wineserver" -k 2>/dev/null || true; rm -rf "$travail"' EXIT
# shellcheck source=tests/windows/serveur_wine.sh
source "$(dirname "$0")/../tests/windows/serveur_wine.sh"
mkdir "$WINEPREFIX"
serveur_wine "$wineserver" "$travail/serveur.log"
WINEDEBUG=-all initialiser_prefixe "$wine" "$travail/wineboot.log"

boucle() { # mode numéro
    local fin=$((EPOCHSECONDS + duree)) n=0 e=0 code
    [ "$1" = sans ] && export WINELOADERNOEXEC=1
    while ((EPOCHSECONDS < fin)); do
        code=0
        WINEDEBUG=err+all "$wine" "${programme[@]}" </dev/null >/dev/null 2>"$travail/err.$1.$2" ||
            code=$?
        n=$((n + 1))
        if [ "$code" -ne 0 ]; then
            e=$((e + 1))
            echo "$1 : code $code : $(head -c 200 "$travail/err.$1.$2" | tr '\n' ' ')" \
                >>"$travail/echecs"
        fi
    done
    echo "$1 $n $e" >>"$travail/comptes"
}
echo "$((2 * boucles)) boucles pendant $duree s : ${programme[*]}"
for i in $(seq "$boucles"); do
    boucle sans "$i" &
    boucle avec "$i" &
done
wait
for mode in avec sans; do
    awk -v m="$mode" '$1 == m { n += $2; e += $3 }
        END { printf "%s préchargeur : %d lancements, %d arrêts\n", m, n, e }' \
        "$travail/comptes"
done
[ -f "$travail/echecs" ] && sort "$travail/echecs" | uniq -c
exit 0
