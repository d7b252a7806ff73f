#!/usr/bin/env bash
# Installe ce qui manque, construit et lance tous les tests :
# construction normale, un module seul, paquet Debian, puis AddressSanitizer+UBSan, puis
# ThreadSanitizer, fuzz, enfin le cœur construit pour Windows et ses essais sous Wine.
# Finit par le bilan de chaque étage (réussi, ÉCHEC, SAUTÉ, INTERROMPU).
set -euo pipefail
racine=$(cd "$(dirname "$0")/.." && pwd)
cd "$racine"

outils/dependances.sh
# La mise en forme du C++ (.clang-format, clang-format-19) : une différence est un échec.
outils/formater.sh --verifier

if [ -f tests/accueil/package-lock.json ]; then
    (cd tests/accueil && npm ci --no-audit --no-fund --loglevel=error)
fi

coeurs=$(nproc)
echec=0
# Le bilan, étage par étage, est la dernière chose écrite, même après un arrêt en route :
# un étage sauté ou interrompu s'y lit.
bilan=()
etage= # l'étage en cours, tant que son issue n'est pas notée
noter() { bilan+=("  $1 : $2"); etage=; }

# Les bibliothèques croisées pour Windows (une fois par machine, une douzaine de minutes
# sur deux cœurs la première fois) se construisent en tâche de fond, au plus bas de la
# priorité : elles prennent le processeur que les essais laissent libre en attendant.
# L'étage Windows attend sa fin (verrou du cache) et refait ce qui aurait échoué.
# Dans son propre groupe de processus : un arrêt en route l'arrête entière, compilateurs
# compris (le verrou du cache tombe avec elle, et le prochain passage refait le travail).
mkdir -p build
OMBRELIS_TRAVAUX="${coeurs}" setsid nice -n 19 outils/dependances-windows.sh \
    >build/dependances-windows.log 2>&1 &
fond=$!
fin() {
    local code=$?
    [ -n "$etage" ] && noter "$etage" "INTERROMPU (code $code)"
    if kill -0 "$fond" 2>/dev/null; then
        kill -TERM -- "-$fond" 2>/dev/null || true
        noter "dépendances Windows" "ARRÊTÉES (passage interrompu)"
    fi
    wait "$fond" 2>/dev/null || true
    echo "=== Bilan"
    printf '%s\n' "${bilan[@]}"
}
trap fin EXIT
# construire_et_tester nom [options de cmake…] -- [options de ctest…]
construire_et_tester() {
    local nom=$1; shift
    local options=()
    while [ "$1" != -- ]; do options+=("$1"); shift; done
    shift
    etage=$nom
    echo "=== Construction ${nom}"
    cmake -S . -B "build/${nom}" -G Ninja "${options[@]}" >/dev/null
    cmake --build "build/${nom}" -j "${coeurs}"
    echo "=== Tests ${nom}"
    # Aucun essai trouvé est un échec, pas un étage réussi.
    if ctest --test-dir "build/${nom}" --output-on-failure --no-tests=error -j "${coeurs}" "$@"; then
        noter "$nom" "réussi"
    else
        noter "$nom" "ÉCHEC"
        echec=1
    fi
}
# etape nom commande… : un étage qui n'est pas une construction suivie de ctest ; le code
# 77 veut dire « sauté » (la commande a dit pourquoi).
etape() {
    local nom=$1 code=0
    shift
    etage=$nom
    "$@" || code=$?
    case $code in
        0) noter "$nom" "réussi" ;;
        77) noter "$nom" "SAUTÉ" ;;
        *) noter "$nom" "ÉCHEC (code $code)"; echec=1 ;;
    esac
}

construire_et_tester normal --
# Un module seul, avec ce qu'il tire (OMBRELIS_MODULES) : une vingtaine de secondes.
construire_et_tester un-module -DOMBRELIS_MODULES=serveur --
# Le banc de démarrage en fumée, sur la construction normale : un essai, chiffres affichés
# sans être exigés ; un essai manqué le fait échouer, il ne casse plus en silence.
echo "=== Banc de démarrage (un essai)"
etape "banc de démarrage (fumée)" benchmarks/demarrage/banc.py --essais 1 --fenetres 1
# Le paquet Debian : construit (en Release), passé à lintian, installé dans une racine
# jetable, lancé, retiré. Sa racine de base est gardée hors de l'arbre
# (/var/cache/ombrelis/racines).
echo "=== Paquet Debian"
OMBRELIS_TACHES="${coeurs}" etape "paquet Debian" outils/paquet/essai_paquet.sh
# La recette de publication de docs/administration.md, jouée telle qu'écrite depuis un
# clone neuf (une vingtaine de secondes, sa construction comprise).
echo "=== Recette de publication"
OMBRELIS_TACHES="${coeurs}" etape "recette de publication" outils/essai_recette.sh
# Les constructions instrumentées en -O1 et tables de lignes seules (-g1) : ce que les
# sanitiseurs recommandent, les piles restent nommées ligne à ligne, et la construction
# coûte bien moins qu'en -O2 -g (27 s au lieu de 47 pour le fichier le plus lourd).
instrumente=("-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
# Le navigateur des essais de la page n'a rien d'instrumenté ; le bout en bout, si.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions="${racine}/tests/ubsan.supp" \
    LSAN_OPTIONS=suppressions="${racine}/tests/lsan.supp" \
    construire_et_tester asan -DOMBRELIS_SANITISEURS=ON "${instrumente[@]}" -- -E '^accueil_navigateur$'
# GTK et WebKit ne sont pas instrumentés pour ThreadSanitizer : le bout en bout reste dehors.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    construire_et_tester tsan -DOMBRELIS_TSAN=ON "${instrumente[@]}" -- -LE bout_en_bout -E '^accueil_navigateur$'

# Fuzz en fumée : chaque cible 20 s (corpus de départ et régressions rejoués), échec sur
# toute trouvaille.
echo "=== Construction fuzz"
etage=fuzz
CC=clang-19 CXX=clang++-19 cmake -S . -B build/fuzz -G Ninja -DOMBRELIS_FUZZ=ON -DOMBRELIS_TESTS=OFF "${instrumente[@]}" \
    "-DOMBRELIS_MODULES=url;systeme;http;configuration;serveur;coquille;mise_a_jour" >/dev/null
cmake --build build/fuzz -j "${coeurs}"
echo "=== Fuzz (20 s par cible)"
etape fuzz fuzz/lancer.sh build/fuzz 20 "${coeurs}"

# Le cœur pour Windows (MinGW-w64), essayé sous Wine ; les bibliothèques croisées sont
# construites une fois par machine, dans un cache hors de l'arbre.
echo "=== Étage Windows"
etape windows tests/windows/etage.sh "${coeurs}"

exit "${echec}"
