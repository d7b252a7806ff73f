#!/usr/bin/env bash
# Construit la couche système Windows avec MinGW-w64 et l'essaie sous Wine, dans un
# préfixe Wine neuf et sans affichage. Usage : essai_wine.sh [dossier de construction]
# Code 77 (essai sauté) si la chaîne croisée, Wine ou les sources de GoogleTest manquent.
set -euo pipefail

racine=$(cd "$(dirname "$0")/../.." && pwd)
construction=${1:-$racine/build/windows}
googletest=/usr/src/googletest

wine=$(command -v wine64 || true)
[ -n "$wine" ] || wine=/usr/lib/wine/wine64
manque=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || manque+=(g++-mingw-w64-x86-64-posix)
[ -x "$wine" ] || manque+=(wine64)
[ -f "$googletest/CMakeLists.txt" ] || manque+=(googletest)
if [ ${#manque[@]} -gt 0 ]; then
    echo "essai sauté, il manque : ${manque[*]}"
    exit 77
fi

generateur=()
command -v ninja >/dev/null && generateur=(-G Ninja)
cmake -S "$racine/tests/windows" -B "$construction" "${generateur[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$racine/cmake/mingw-w64-x86_64.cmake" \
    -DGOOGLETEST_SOURCES="$googletest" >/dev/null
cmake --build "$construction"

# Préfixe jetable ; le serveur Wine de ce préfixe est arrêté à la sortie.
export WINEPREFIX
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/ombrelis-wine.XXXXXX")
wineserver=$(dirname "$(readlink -f "$wine")")/wineserver
[ -x "$wineserver" ] || wineserver=wineserver
nettoyer() {
    "$wineserver" -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
}
trap nettoyer EXIT
# Ni Mono, ni Gecko, ni entrées de menu dans le dossier personnel.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d" LANG=C.UTF-8 LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY

"$wine" wineboot -i >/dev/null 2>&1

ajouter() { # clé, nom, type, donnée, [vue]
    "$wine" reg add "HKLM\\$1" /v "$2" /t "$3" /d "$4" "/reg:${5:-64}" /f >/dev/null
}
p='SOFTWARE\Policies\Tessarin\Planivo'
e='SOFTWARE\Tessarin\Planivo'
ajouter "$p" Serveur REG_SZ 'https://Exemple.fr:8443/chemin'
ajouter "$p" Accents REG_SZ 'Données é€😀'
ajouter "$p" Vide REG_SZ ''
ajouter "$p" Blanc REG_SZ '   '
ajouter "$p" Extensible REG_EXPAND_SZ '%ProgramData%\Tessarin'
ajouter "$p" Multiple REG_MULTI_SZ 'a\0b c\0d'
ajouter "$p" Long REG_SZ "$(printf 'x%.0s' $(seq 5000))"
ajouter "$p" VerrouillerServeur REG_DWORD 1
ajouter "$p" Zero REG_DWORD 0
ajouter "$p" OctetHaut REG_DWORD 0x01000000
ajouter "$p" GrosBoutiste REG_DWORD_BIG_ENDIAN 1
ajouter "$p" GrosBoutisteZero REG_DWORD_BIG_ENDIAN 0
ajouter "$p" Binaire2 REG_BINARY 0100
ajouter "$p" Binaire4 REG_BINARY 01000000
ajouter "$p" Quadruple REG_QWORD 1
ajouter "$e" Serveur REG_DWORD 5
ajouter "$e" VerrouillerServeur REG_SZ 1
ajouter 'SOFTWARE\Tessarin\Vue32' Serveur REG_SZ 'https://a.fr' 32
"$wine" reg add 'HKCU\SOFTWARE\Tessarin\Utilisateur' /v Serveur /t REG_SZ /d 'https://a.fr' /f >/dev/null

export OMBRELIS_ESSAI='é €'
"$wine" "$construction/test_systeme_windows.exe"
