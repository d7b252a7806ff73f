#!/usr/bin/env bash
# Le paquet Debian de bout en bout : construit par CPack (marque « deb »), passé à
# lintian, installé dans une racine jetable (chroot Debian 12), planivo lancé là sous
# Xvfb sur le serveur de démonstration, puis le paquet retiré. Jamais rien n'est
# installé sur la machine elle-même.
#
# La racine de base (debootstrap, outils de l'essai, dépendances du paquet) est gardée
# hors de l'arbre de travail, sous une clé faite de tout ce qui la définit : elle n'est
# refaite que quand cela change. Chaque essai en prend une copie jetable.
#
# Variables : OMBRELIS_CONSTRUCTION_PAQUET (dossier de construction, build/paquet),
# OMBRELIS_CACHE_RACINES (/var/cache/ombrelis/racines), OMBRELIS_TACHES (nproc).
set -euo pipefail
projet=$(cd "$(dirname "$0")/../.." && pwd)
construction=${OMBRELIS_CONSTRUCTION_PAQUET:-$projet/build/paquet}
cache=${OMBRELIS_CACHE_RACINES:-/var/cache/ombrelis/racines}
taches=${OMBRELIS_TACHES:-$(nproc)}
suite=bookworm
# Ce que l'essai lance dans la racine, en plus des dépendances du paquet.
outils_essai="xvfb xauth python3 dbus fonts-dejavu-core"
# Change quand la façon de faire la racine change : la clé du cache en dépend.
recette=1

# Code 77 : sauté (outils/tester.sh le dit dans son bilan).
if [ "$(id -u)" -ne 0 ]; then
    echo "essai du paquet Debian : il faut être root (chroot, montages) ; sauté"
    exit 77
fi

debut=$(date +%s)
etape() { echo "=== Paquet Debian : $* ($(( $(date +%s) - debut )) s)"; }

# --- construction ----------------------------------------------------------------
etape "construction"
# Les drapeaux de durcissement de Debian, comme pour un paquet de l'archive.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
# En Release (-O3 -DNDEBUG), ce que le paquet livre : cette construction-ci est aussi celle
# qui montre à chaque passage que le type Release se construit.
cmake -S "$projet" -B "$construction" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOMBRELIS_TESTS=OFF \
    -DOMBRELIS_TYPE_PAQUET=deb -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$construction" -j "$taches" >/dev/null
rm -f "$construction"/ombrelis_*.deb
(cd "$construction" && cpack -G DEB >/dev/null)
deb=$(ls "$construction"/ombrelis_*_amd64.deb)
echo "paquet : $deb"
dpkg-deb -f "$deb" Package Version Architecture Depends

# --- lintian ---------------------------------------------------------------------
etape "lintian"
# Les étiquettes d'information sont montrées ; erreurs et avertissements font échouer.
# (Les étiquettes qui restent sont expliquées dans docs/administration.md.)
statut=0
lintian --display-info --pedantic --fail-on error,warning "$deb" >"$construction/lintian.txt" 2>&1 || statut=$?
grep -v '^running with root privileges' "$construction/lintian.txt" || true
if [ "$statut" -ne 0 ]; then
    echo "lintian refuse le paquet (code $statut)" >&2
    exit 1
fi

# Entrée de bureau et métadonnées AppStream, par leurs validateurs.
# Les indications comptent aussi (deux catégories principales : l'entrée paraît deux fois).
validation=$(desktop-file-validate "$projet/outils/bureau/fr.velmor.ombrelis.desktop" 2>&1) &&
    [ -z "$validation" ] || { echo "$validation" >&2; exit 1; }
appstreamcli validate --no-net --pedantic "$projet/outils/paquet/fr.velmor.ombrelis.metainfo.xml"

# --- racine de base, en cache ----------------------------------------------------
# Le miroir Debian est celui d'apt sur cette machine.
miroir=$(
    { cat /etc/apt/sources.list.d/*.sources 2>/dev/null || true; } |
        awk -v s="$suite" 'BEGIN{RS=""} $0 ~ "Suites:[^\n]*(^| )" s "( |\n|$)" && /Types:[^\n]*deb( |\n|$)/ {
            if (match($0, /URIs: *[^ \n]+/)) { u = substr($0, RSTART, RLENGTH); sub(/URIs: */, "", u); print u; exit } }'
)
if [ -z "$miroir" ]; then
    miroir=$(awk -v s="$suite" '$1 == "deb" && $0 ~ " " s " " { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' \
        /etc/apt/sources.list 2>/dev/null || true)
fi
[ -n "$miroir" ] || { echo "aucun miroir Debian $suite dans la configuration d'apt" >&2; exit 1; }

# Dépendances du paquet, sans contraintes de version (première de chaque alternative).
dependances=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed -e 's/|.*//' -e 's/(.*)//' -e 's/ //g' | grep -v '^$' | sort -u | tr '\n' ' ')
cle=$(printf '%s\n' "$recette" "$suite" "$miroir" "$outils_essai" "$dependances" | sha256sum | cut -c1-16)
base="$cache/$suite-$cle"
mkdir -p "$cache"

# Les commandes d'une racine, dans un espace de montage et de processus à part : ses
# montages et ses processus disparaissent avec lui, quoi qu'il arrive.
dans_racine() {
    local r=$1; shift
    unshare --mount --pid --fork --propagation private /bin/bash -euc '
        r=$1; shift
        # La racine devient un point de montage : le bac à sable de WebKit (bwrap) en a besoin.
        mount --bind "$r" "$r"
        mount --rbind /dev "$r/dev"
        mount -t proc proc "$r/proc"
        mount -t sysfs -o ro sysfs "$r/sys"
        mount -t tmpfs tmpfs "$r/tmp"
        mount -t tmpfs tmpfs "$r/run"
        cp /etc/resolv.conf "$r/etc/resolv.conf"
        exec chroot "$r" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
            DEBIAN_FRONTEND=noninteractive "$@"
    ' racine "$r" "$@"
}

exec 9>"$cache/verrou"
flock 9
# Verrou pris : une racine à moitié faite ne peut venir que d'un essai interrompu.
rm -rf --one-file-system "$cache"/.neuf-*
if [ ! -e "$base/.complete" ]; then
    etape "racine de base $suite-$cle (une fois par machine et par clé)"
    neuf=$(mktemp -d "$cache/.neuf-XXXXXX")
    trap 'rm -rf --one-file-system "$neuf" "$neuf.journal"' EXIT
    debootstrap --variant=minbase "$suite" "$neuf" "$miroir" >"$neuf.journal" 2>&1 || {
        tail -20 "$neuf.journal" >&2; exit 1; }
    # Aucun service ne démarre dans la racine.
    printf '#!/bin/sh\nexit 101\n' >"$neuf/usr/sbin/policy-rc.d"
    chmod 755 "$neuf/usr/sbin/policy-rc.d"
    # shellcheck disable=SC2086
    dans_racine "$neuf" /bin/sh -c "apt-get -q update && apt-get install -y -q --no-install-recommends $outils_essai $dependances && apt-get clean" \
        >>"$neuf.journal" 2>&1 || { tail -20 "$neuf.journal" >&2; exit 1; }
    rm -rf "$neuf/var/lib/apt/lists/"*
    touch "$neuf/.complete"
    # Les racines d'autres clés ne serviront plus.
    for ancienne in "$cache/$suite-"*; do
        [ -e "$ancienne" ] && [ "$ancienne" != "$base" ] && rm -rf --one-file-system "$ancienne"
    done
    mv "$neuf" "$base"
    rm -f "$neuf.journal"
    trap - EXIT
fi

# --- copie jetable, installation, lancement, retrait -----------------------------
etape "copie jetable de la racine"
jetable=$(mktemp -d /var/tmp/ombrelis-racine-XXXXXX)
nettoyer() {
    # Les montages vivent dans l'espace de dans_racine : il n'en reste aucun ici.
    if findmnt -rn -o TARGET | grep -q "^$jetable"; then
        echo "montages restés sous $jetable : non effacé" >&2
    else
        rm -rf --one-file-system "$jetable"
    fi
}
trap nettoyer EXIT
cp -a --reflink=auto "$base" "$jetable/racine"
flock -u 9
r="$jetable/racine"
mkdir -p "$r/opt/essai"
cp "$deb" "$r/opt/essai/"
cp "$projet/outils/demo/serveur_demo.py" "$projet/outils/paquet/essai_racine.py" "$r/opt/essai/"

etape "installation, lancement sous Xvfb, retrait"
dans_racine "$r" /bin/sh -euc '
    # Dépendances déjà là, racine sans listes de paquets : apt ne télécharge rien.
    apt-get install -y -q -o APT::Sandbox::User=root "/opt/essai/$1" >/dev/null 2>&1
    dpkg -L ombrelis | grep -q "^/usr/share/metainfo/fr.velmor.ombrelis.metainfo.xml$"
    python3 /opt/essai/essai_racine.py
    apt-get purge -y -q ombrelis >/dev/null
    if dpkg -s ombrelis >/dev/null 2>&1 || [ -e /usr/bin/planivo ] || [ -e /usr/bin/ombrelis-reglages ]; then
        echo "le paquet n'\''a pas été retiré" >&2; exit 1
    fi
    echo "paquet retiré"
' essai "$(basename "$deb")"
etape "fini"
