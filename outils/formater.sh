#!/usr/bin/env bash
# Met le C++ du dépôt en forme selon .clang-format, avec le clang-format de Debian que le
# projet fixe (une autre version met en forme autrement : toujours celle-ci).
#   outils/formater.sh [fichiers…]              réécrit les fichiers (tous ceux suivis par git)
#   outils/formater.sh --verifier [fichiers…]   ne touche à rien ; liste les fichiers qui
#                                               diffèrent et finit en erreur s'il y en a
set -euo pipefail
racine=$(cd "$(dirname "$0")/.." && pwd)
cd "$racine"
clang_format=clang-format-19

verifier=false
if [ "${1:-}" = --verifier ]; then
    verifier=true
    shift
fi
case "${1:-}" in
    -*) echo "usage : $0 [--verifier] [fichiers…]" >&2; exit 2 ;;
esac
command -v "$clang_format" >/dev/null 2>&1 ||
    { echo "$clang_format manque (outils/dependances.sh l'installe)" >&2; exit 2; }

fichiers=("$@")
if [ ${#fichiers[@]} -eq 0 ]; then
    mapfile -d '' fichiers < <(git ls-files -z -- '*.cpp' '*.hpp' '*.h' '*.cc')
fi
[ ${#fichiers[@]} -gt 0 ] || exit 0

if ! $verifier; then
    printf '%s\0' "${fichiers[@]}" | xargs -0 -n 16 -P "$(nproc)" "$clang_format" -i --style=file
    exit 0
fi

# Chaque fichier comparé à sa mise en forme ; les noms de ceux qui diffèrent, triés.
differents=$(
    printf '%s\0' "${fichiers[@]}" | xargs -0 -n 1 -P "$(nproc)" sh -c '
        "$1" --style=file "$2" | cmp -s - "$2" || printf "%s\n" "$2"' verifier "$clang_format" |
        sort
)
if [ -n "$differents" ]; then
    echo "Fichiers pas mis en forme par $clang_format (outils/formater.sh les réécrit) :" >&2
    sed 's/^/  /' <<<"$differents" >&2
    exit 1
fi
echo "mise en forme : ${#fichiers[@]} fichiers conformes à .clang-format"
