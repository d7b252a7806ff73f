#!/usr/bin/env bash
# Fiabilité de la suite sous charge : l'étage asan de outils/tester.sh, N fois de suite
# (20 par défaut) à -j $(nproc), sur une copie figée de la révision courante, pendant
# qu'une construction complète recommencée sans cesse (-j 6) charge la machine.
# Une ligne par passe (statut, durée, charge, essais en échec) ; code 0 si toutes passent.
# Usage : outils/vingt_passes.sh [passes] [dossier de travail, build/vingt-passes par défaut]
set -euo pipefail
racine=$(cd "$(dirname "$0")/.." && pwd)
passes=${1:-20}
travail=$(realpath -m "${2:-$racine/build/vingt-passes}")
coeurs=$(nproc)

rm -rf "$travail"
mkdir -p "$travail/src" "$travail/charge"
revision=$(git -C "$racine" rev-parse --short HEAD)
git -C "$racine" archive HEAD | tar -x -C "$travail/src"
git -C "$racine" archive HEAD | tar -x -C "$travail/charge"
# Les essais de conformité lisent ../shared/wpt depuis la racine des sources.
ln -s "$(realpath -m "$racine/../shared")" "$travail/shared"
if [ -f "$travail/src/tests/accueil/package-lock.json" ]; then
    (cd "$travail/src/tests/accueil" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi

echo "=== Révision $revision : construction asan (comme outils/tester.sh)"
cmake -S "$travail/src" -B "$travail/src/build/asan" -G Ninja -DOMBRELIS_SANITISEURS=ON \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" >/dev/null
cmake --build "$travail/src/build/asan" -j "$coeurs" >"$travail/construction.log" 2>&1 ||
    { tail -20 "$travail/construction.log"; exit 1; }

# La charge : une construction complète, recommencée de zéro tant que les passes tournent,
# dans son propre groupe de processus pour être arrêtée entière.
setsid bash -c '
    while :; do
        rm -rf "$1/build"
        cmake -S "$1" -B "$1/build" -G Ninja >/dev/null 2>&1 || true
        cmake --build "$1/build" -j 6 >/dev/null 2>&1 || true
    done' charge "$travail/charge" &
charge=$!
trap 'kill -- -"$charge" 2>/dev/null || true' EXIT

source_=$travail/src
reussies=0
for i in $(seq 1 "$passes"); do
    avant=$(cut -d' ' -f1 /proc/loadavg)
    debut=$(date +%s)
    code=0
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions="$source_/tests/ubsan.supp" \
    LSAN_OPTIONS=suppressions="$source_/tests/lsan.supp" \
        ctest --test-dir "$source_/build/asan" --output-on-failure --no-tests=error -j "$coeurs" \
        -E '^accueil_navigateur$' >"$travail/passe-$i.log" 2>&1 || code=$?
    duree=$(($(date +%s) - debut))
    resume=$(grep -E 'tests passed' "$travail/passe-$i.log" || echo "pas de résumé")
    echecs=$(grep -E '^\s+[0-9]+ - .*\((Failed|Timeout|Subprocess|SEGFAULT|Exception)' "$travail/passe-$i.log" |
        sed -E 's/^\s+[0-9]+ - //' | paste -sd ' ' - || true)
    [ "$code" -eq 0 ] && reussies=$((reussies + 1))
    echo "passe $i : statut $code, ${duree} s, charge $avant → $(cut -d' ' -f1 /proc/loadavg) ; $resume${echecs:+ ; $echecs}"
done
echo "=== $reussies passes réussies sur $passes (révision $revision, $coeurs cœurs)"
[ "$reussies" -eq "$passes" ]
