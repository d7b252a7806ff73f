#!/usr/bin/env bash
# Émulateur de CTest pour la construction Windows (cmake/Windows.cmake) :
#   sous_wine.sh <dossier d'état> programme.exe [arguments…]   lance un programme d'essai
#   sous_wine.sh <dossier d'état> --fin                         arrête et efface le préfixe
# Le premier programme d'une course prépare le préfixe Wine privé de la course (sans
# affichage, ni Mono ni Gecko) et ses autorités de test : « poste », posée dans le magasin
# Root de la machine du préfixe, et « inconnue », posée nulle part ; la chaîne du serveur
# « poste » est vérifiée avant le premier essai. Le serveur Wine du préfixe est démarré
# ici et gardé pour la course (serveur_wine.sh). Chaque programme a ses serveurs d'essai,
# un serveur_essai Linux à lui. Un programme qui plante rend un code non nul (5 pour une
# faute de page) ; un programme GoogleTest qui rend 0 sans avoir écrit son rapport s'est
# aussi arrêté avant la fin : il compte comme planté.
set -uo pipefail

etat=$(realpath -m "$1") # Wine veut un préfixe absolu
shift
# shellcheck source=/dev/null
source "$etat/reglages.sh" # serveur_essai, installer_ac
# shellcheck source=tests/windows/serveur_wine.sh
source "$(dirname "$0")/serveur_wine.sh"

wine=$(command -v wine64 || true)
[ -n "$wine" ] || wine=/usr/lib/wine/wine64
wineserver=$(dirname "$(readlink -f "$wine")")/wineserver
[ -x "$wineserver" ] || wineserver=wineserver

export WINEPREFIX=$etat/prefixe
# Wine muet : les programmes lancés par les essais héritent de WINEDEBUG, et certains
# essais comparent leur sortie d'erreur à l'octet près.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
export LANG=C.UTF-8 LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
certificats=$etat/certificats

if [ "${1:-}" = --fin ]; then
    exec 9>"$etat/.verrou"
    flock 9
    [ -d "$WINEPREFIX" ] && "$wineserver" -k 2>/dev/null
    rm -rf "$WINEPREFIX" "$certificats" "$etat/serveur-wine.log" "$etat/wineboot.log"
    exit 0
fi

preparer() {
    mkdir -p "$etat"
    exec 9>"$etat/.verrou"
    flock 9
    # .pret garde la fin de validité des certificats (secondes) : relue sans autre processus.
    local fin=0
    [ -f "$WINEPREFIX/.pret" ] && read -r fin <"$WINEPREFIX/.pret"
    if [[ $fin =~ ^[0-9]+$ ]] && ((EPOCHSECONDS + 86400 < fin)); then
        serveur_wine "$wineserver" "$etat/serveur-wine.log" || return 1
        # Préfixe prêt, serveur neuf : les services démarrent ici, sorties au journal.
        [ "$serveur_wine_neuf" -eq 0 ] ||
            "$wine" wineboot </dev/null >/dev/null 2>>"$etat/serveur-wine.log" 8>&- 9>&-
        return
    fi
    # Préfixe absent, à moitié fait ou laissé par une course interrompue il y a des semaines :
    # son serveur Wine est arrêté avant l'effacement (un nouveau dossier peut reprendre le
    # même inode, donc le même serveur).
    [ -d "$WINEPREFIX" ] && "$wineserver" -k 2>/dev/null
    rm -rf "$WINEPREFIX" "$certificats" "$etat/serveur-wine.log"
    mkdir "$WINEPREFIX" && serveur_wine "$wineserver" "$etat/serveur-wine.log" &&
        initialiser_prefixe "$wine" "$etat/wineboot.log" || return 1
    # Une autorité et le certificat de 127.0.0.1 et localhost qu'elle signe, pour chacune.
    "$serveur_essai" --certificats "$certificats/poste" &&
        "$serveur_essai" --certificats "$certificats/inconnue" ||
        { echo "sous_wine : certificats non écrits" >&2; return 1; }
    local poste="Z:${certificats//\//\\}\\poste"
    "$wine" "$installer_ac" "$poste\\ac.pem" 9>&- ||
        { echo "sous_wine : autorité non posée" >&2; return 1; }
    # Vue d'un autre programme, comme les essais la verront ; la cause est écrite sinon.
    "$wine" "$installer_ac" --verifier "$poste\\serveur.pem" 9>&- ||
        { echo "sous_wine : le serveur de l'autorité « poste » n'est pas reconnu" >&2; return 1; }
    date -d "$(openssl x509 -enddate -noout -in "$certificats/poste/serveur.pem" | cut -d= -f2)" \
        +%s >"$WINEPREFIX/.pret"
}
preparer || exit 1
exec 9>&-

travail=$(mktemp -d "${TMPDIR:-/tmp}/ombrelis-sous-wine.XXXXXX")
serveur=
nettoyer() {
    # serveur_essai finit quand son entrée se ferme : aucun signal, donc aucun risque de
    # viser un numéro de processus repris par un autre.
    if [ -n "$serveur" ]; then
        exec 8>&-
        wait "$serveur" 2>/dev/null
    fi
    rm -rf "$travail"
}
trap nettoyer EXIT

# Dossiers d'essai que Linux voit aussi (minisign, openssl y lisent et écrivent).
mkdir "$travail/temp"
export OMBRELIS_TEMP_ESSAI="Z:${travail//\//\\}\\temp"
liste=0
for a in "$@"; do
    [ "$a" = --gtest_list_tests ] && liste=1
done
if [ "$liste" -eq 0 ]; then
    mkfifo "$travail/port" "$travail/fin"
    "$serveur_essai" <"$travail/fin" >"$travail/port" &
    serveur=$!
    exec 8>"$travail/fin"
    read -r port <"$travail/port" || { echo "sous_wine : serveur_essai muet" >&2; exit 1; }
    export OMBRELIS_SERVEURS_ESSAI=$port OMBRELIS_CERTIFICATS_ESSAI=$certificats
fi

# Le rapport de GoogleTest n'est écrit qu'en fin de programme : son absence trahit un plantage.
rapport=$travail/rapport.xml
export GTEST_OUTPUT=xml:Z:${rapport//\//\\}
# Sorties en fins de ligne Linux : la découverte des essais les lit ligne à ligne.
"$wine" "$@" 8>&- | tr -d '\r' 8>&-
code=${PIPESTATUS[0]}
if [ ! -s "$rapport" ]; then
    # Le code est la seule trace d'un programme arrêté avant son premier message.
    echo "sous_wine : $1 s'est arrêté sans rapport de GoogleTest (code $code)" >&2
    [ "$code" -eq 0 ] && exit 70
fi
exit "$code"
