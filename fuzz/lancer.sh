#!/usr/bin/env bash
# Lance les cibles de fuzz construites dans DOSSIER (cmake -DOMBRELIS_FUZZ=ON), chacune
# SECONDES secondes, PARALLELES à la fois (1 par défaut), et échoue sur toute trouvaille.
#   fuzz/lancer.sh DOSSIER SECONDES [PARALLELES] [CIBLE…]
# Le corpus grandit dans DOSSIER/corpus-fuzz/<cible> (d'un lancement à l'autre) ; chaque
# cible part aussi de fuzz/corpus/<cible> et rejoue fuzz/regressions/<cible>. Une trouvaille
# est gardée dans DOSSIER/trouvailles/<cible>/.
set -euo pipefail
ici=$(cd "$(dirname "$0")" && pwd)
construction=$(cd "$1" && pwd)
secondes=$2
paralleles=${3:-1}
shift 2
[ $# -gt 0 ] && shift
cibles=("$@")
if [ ${#cibles[@]} -eq 0 ]; then
    for f in "${construction}"/fuzz/fuzz_*; do
        cibles+=("$(basename "$f" | sed 's/^fuzz_//')")
    done
fi

lancer_une() {
    local nom=$1
    local corpus="${construction}/corpus-fuzz/${nom}"
    local trouvailles="${construction}/trouvailles/${nom}"
    local journal="${construction}/trouvailles/${nom}.journal"
    mkdir -p "${corpus}" "${trouvailles}"
    local issue=0
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    # Les régressions d'abord, chacune une fois (hors du corpus : elles peuvent être grandes).
    if [ -d "${ici}/regressions/${nom}" ]; then
        "${construction}/fuzz/fuzz_${nom}" -timeout=10 -rss_limit_mb=2048 \
            -artifact_prefix="${trouvailles}/" "${ici}/regressions/${nom}"/* \
            >"${journal}.regressions" 2>&1 || issue=$?
    fi
    if [ "${issue}" -eq 0 ]; then
        "${construction}/fuzz/fuzz_${nom}" -max_total_time="${secondes}" -timeout=10 \
            -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="${trouvailles}/" \
            "${corpus}" "${ici}/corpus/${nom}" >"${journal}" 2>&1 || issue=$?
    else
        cp "${journal}.regressions" "${journal}"
    fi
    local execs cov ft
    execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "${journal}" | grep -o '[0-9]*$' || echo "?")
    cov=$(grep -o 'cov: [0-9]*' "${journal}" | tail -1 | grep -o '[0-9]*$' || echo "?")
    ft=$(grep -o 'ft: [0-9]*' "${journal}" | tail -1 | grep -o '[0-9]*$' || echo "?")
    local n
    n=$(find "${trouvailles}" -type f | wc -l)
    printf '%-16s exécutions %-10s couverture %-6s traits %-6s corpus %-6s trouvailles %s\n' \
        "${nom}" "${execs}" "${cov}" "${ft}" "$(find "${corpus}" -type f | wc -l)" "${n}"
    if [ "${issue}" -ne 0 ] || [ "${n}" -ne 0 ]; then
        echo "--- ${nom} : trouvaille (journal ${journal})"
        grep -E 'ERROR|invariant|SUMMARY|Test unit written' "${journal}" | head -20
        return 1
    fi
}
export -f lancer_une
export ici construction secondes

printf '%s\n' "${cibles[@]}" | xargs -P "${paralleles}" -I{} bash -c 'lancer_une "$@"' _ {}
