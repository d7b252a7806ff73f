#!/usr/bin/env bash
# L'étage Windows des essais : dépendances croisées (cache hors de l'arbre), outils Linux
# dont la construction croisée a besoin, construction MinGW-w64 du cœur et de ses essais,
# puis tous les essais sous Wine par CTest. Usage : etage.sh [travaux]
set -euo pipefail
racine=$(cd "$(dirname "$0")/../.." && pwd)
cd "$racine"
travaux=${1:-$(nproc)}

dependances=$(OMBRELIS_TRAVAUX=$travaux outils/dependances-windows.sh)

echo "=== Outils Linux de la construction Windows"
cmake -S . -B build/windows-hote -G Ninja -DOMBRELIS_MODULES="url;systeme;http;configuration" \
    >/dev/null
cmake --build build/windows-hote -j "$travaux" --target ombrelis_embarquer serveur_essai

echo "=== Construction windows"
# Tables de lignes seules (-g1) : le code est le même qu'en -g, l'édition des liens
# statiques d'un quart moins chère. Les informations de débogage ne changent pas le code :
# à -O2, les sections chargées sont les mêmes octet pour octet avec ou sans -g ; l'adresse
# d'un plantage (rapport de winedbg) se lit donc ici par x86_64-w64-mingw32-addr2line.
cmake -S . -B build/windows -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$racine/cmake/mingw-w64-x86_64.cmake" \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
    -DOMBRELIS_DEPENDANCES_WINDOWS="$dependances" \
    -DOMBRELIS_OUTILS_HOTE="$racine/build/windows-hote/outils-hote" >/dev/null
cmake --build build/windows -j "$travaux"

echo "=== Tests windows (Wine)"
ctest --test-dir build/windows --output-on-failure --no-tests=error -j "$travaux"
