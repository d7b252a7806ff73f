#!/usr/bin/env bash
# Construit pour Windows 64 bits (MinGW-w64), depuis les paquets source de Debian, les
# bibliothèques dont le cœur a besoin : ICU (bibliothèque commune, données réduites à la
# table UTS #46), libsodium, le décodeur Brotli et GoogleTest. Tout va dans un cache hors
# de l'arbre de travail, une racine par jeu de versions : un second appel ne coûte rien.
# Écrit la racine sur la sortie standard (le reste va sur la sortie d'erreur).
#
# Les versions sont celles des paquets de développement installés pour Linux
# (outils/dependances.sh) : Linux et Windows sont construits sur les mêmes sources.
set -euo pipefail

cache=${OMBRELIS_CACHE_WINDOWS:-${XDG_CACHE_HOME:-$HOME/.cache}/ombrelis-windows}
version_webview2=1.0.4314.35
# Debian ne fournit pas dotnet : sans lui, échouer tout de suite plutôt qu'après les
# bibliothèques (le SDK déjà restauré dans le cache s'en passe).
if [ ! -f "$cache/webview2-$version_webview2/.complet" ] && ! command -v dotnet >/dev/null 2>&1; then
    echo "dependances-windows.sh : la commande dotnet manque (SDK .NET 10, dont le client NuGet" \
        "restaure le SDK WebView2 $version_webview2). Debian ne la fournit pas : installez le" \
        "SDK .NET de Microsoft (voir docs/windows.md), puis relancez." >&2
    exit 1
fi
travaux=${OMBRELIS_TRAVAUX:-$(nproc)}
cc=x86_64-w64-mingw32-gcc-posix
cxx=x86_64-w64-mingw32-g++-posix
ar=x86_64-w64-mingw32-ar
racine_depot=$(cd "$(dirname "$0")/.." && pwd)
# À changer quand la façon de construire change : la racine change avec elle.
recette=2

version_source() { # paquet binaire installé → « paquet_source version_source »
    dpkg-query -W -f='${source:Package} ${source:Version}' "$1"
}
read -r src_icu v_icu <<<"$(version_source libicu-dev)"
read -r src_sodium v_sodium <<<"$(version_source libsodium-dev)"
read -r src_brotli v_brotli <<<"$(version_source libbrotli-dev)"
v_gtest=$(dpkg-query -W -f='${Version}' googletest)
v_mingw=$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)
cle="recette=$recette mingw=$v_mingw $src_icu=$v_icu $src_sodium=$v_sodium $src_brotli=$v_brotli googletest=$v_gtest"
prefixe=$cache/$(printf '%s' "$cle" | sha256sum | cut -c1-16)


# --- SDK de Microsoft Edge WebView2 (paquet NuGet, version épinglée), restauré par le
# client NuGet de dotnet dans le cache ; la racine des dépendances y mène par « webview2 ».
sdk_webview2() { # racine
    local sdk=$cache/webview2-$version_webview2
    if [ ! -f "$sdk/.complet" ]; then
        echo "=== SDK WebView2 $version_webview2" >&2
        local projet
        projet=$(mktemp -d "$cache/webview2.XXXXXX")
        cat >"$projet/restaurer.csproj" <<EOF
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup><TargetFramework>net10.0</TargetFramework></PropertyGroup>
  <ItemGroup><PackageReference Include="Microsoft.Web.WebView2" Version="$version_webview2" /></ItemGroup>
</Project>
EOF
        DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_CLI_HOME=$projet \
            dotnet restore "$projet/restaurer.csproj" --packages "$projet/paquets" >&2
        rm -rf "$sdk"
        mv "$projet/paquets/microsoft.web.webview2/$version_webview2" "$sdk"
        rm -rf "$projet"
        touch "$sdk/.complet"
    fi
    ln -sfn "$sdk" "$1/webview2"
}

mkdir -p "$cache"
# Deux constructions en même temps (deux arbres de travail) : la seconde attend la première.
exec 9>"$cache/.verrou"
flock 9
if [ -f "$prefixe/.complet" ]; then
    sdk_webview2 "$prefixe"
    echo "$prefixe"
    exit 0
fi

echo "=== Dépendances Windows : $cle" >&2
debut=$(date +%s)
travail=$(mktemp -d "$cache/travail.XXXXXX")
trap 'rm -rf "$travail"' EXIT
cible=$travail/racine
mkdir -p "$cible/include" "$cible/lib/pkgconfig"

# --- Sources : configuration apt privée, rien n'est touché dans /etc.
apt_d=$travail/apt
mkdir -p "$apt_d/lists/partial" "$apt_d/cache/archives/partial"
# Les dépôts que le poste connaît déjà (deb822 et sources.list), en version source.
mkdir -p "$apt_d/sources.list.d"
for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && { sed -E 's/^Types:.*/Types: deb-src/' "$f"; echo; }
done >"$apt_d/sources.list.d/depots.sources"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && sed -nE 's/^deb([[:space:]])/deb-src\1/p' "$f"
done >"$apt_d/sources.list"
apt_opts=(-q -o Dir::Etc::SourceList="$apt_d/sources.list" -o Dir::Etc::SourceParts="$apt_d/sources.list.d"
    -o Dir::State::Lists="$apt_d/lists" -o Dir::Cache="$apt_d/cache" -o Dir::State::Status=/var/lib/dpkg/status)
[ "$(id -u)" -eq 0 ] && apt_opts+=(-o APT::Sandbox::User=root)
apt-get "${apt_opts[@]}" update >&2

# Récupère et dépaquette un paquet source dans $travail/<paquet>. La version installée
# d'abord ; si l'archive ne la sert plus, la plus récente de la même version amont.
source_debian() { # paquet version
    local paquet=$1 version=$2 dossier=$travail/sources/$1
    mkdir -p "$dossier"
    local essais=("$version")
    mapfile -t -O 1 essais < <(apt-cache "${apt_opts[@]}" showsrc "$paquet" |
        sed -n 's/^Version: //p' | grep -F "${version%%-*}-" | sort -urV)
    local v
    for v in "${essais[@]}"; do
        rm -f "$dossier"/*
        if (cd "$dossier" && apt-get "${apt_opts[@]}" source --download-only "$paquet=$v" >&2); then
            dpkg-source -x "$dossier/${paquet}_${v#*:}.dsc" "$travail/$paquet" >&2
            echo "$paquet $v" >>"$cible/versions.txt"
            return 0
        fi
    done
    echo "paquet source introuvable : $paquet $version" >&2
    return 1
}
source_debian "$src_icu" "$v_icu"
source_debian "$src_sodium" "$v_sodium"
source_debian "$src_brotli" "$v_brotli"

# --- ICU : la bibliothèque commune (les propriétés des caractères et la normalisation NFC
# y sont compilées) et un paquet de données qui ne contient que uts46.nrm. Les outils
# hôtes (icupkg, genccode) sont ceux d'icu-devtools, de la même version.
icu=$travail/$src_icu/source
echo "=== ICU" >&2
version_icu=$(sed -n 's/^#define U_ICU_VERSION_MAJOR_NUM \([0-9]*\).*/\1/p' "$icu/common/unicode/uvernum.h")
nom_donnees=icudt${version_icu}l
echo uts46.nrm >"$travail/donnees.lst"
icupkg -tl -s "$icu/data/in" -a "$travail/donnees.lst" new "$travail/$nom_donnees.dat"
genccode -d "$travail" "$travail/$nom_donnees.dat" >&2
# ICU cherche le point d'entrée icudtNN_dat ; genccode nomme son tableau d'après le fichier.
sed -i "s/\b${nom_donnees}_dat\b/icudt${version_icu}_dat/" "$travail/${nom_donnees}_dat.c"
grep -q "icudt${version_icu}_dat" "$travail/${nom_donnees}_dat.c"
mkdir -p "$travail/icu-objets"
(
    cd "$travail/icu-objets"
    drapeaux=(-O2 -std=gnu++17 -DU_COMMON_IMPLEMENTATION -DU_STATIC_IMPLEMENTATION
        -DU_ATTRIBUTE_DEPRECATED= -DUCONFIG_NO_FILE_IO=0 -I"$icu/common")
    printf '%s\n' "$icu"/common/*.cpp |
        xargs -P "$travaux" -I{} sh -c '"$0" "$@" -c "{}" -o "$(basename "{}" .cpp).o"' \
            "$cxx" "${drapeaux[@]}"
    "$cc" -O2 -I"$icu/common" -c "$travail/${nom_donnees}_dat.c" -o donnees.o
    "$ar" rcs "$cible/lib/libicuuc.a" ./*.o
)
mkdir -p "$cible/include/unicode"
cp "$icu"/common/unicode/*.h "$cible/include/unicode/"
# Bibliothèque statique : ses en-têtes ne doivent pas déclarer d'importation de DLL.
sed -i '0,/^#define __UCONFIG_H__/s//&\n#ifndef U_STATIC_IMPLEMENTATION\n#define U_STATIC_IMPLEMENTATION\n#endif/' \
    "$cible/include/unicode/uconfig.h"
grep -q '^#define U_STATIC_IMPLEMENTATION' "$cible/include/unicode/uconfig.h"

# --- libsodium : autotools régénérés (le paquet ne livre pas de configure).
echo "=== libsodium" >&2
(
    cd "$travail/$src_sodium"
    autoreconf -fi >&2 2>/dev/null || autoreconf -fi >&2
    ./configure --host=x86_64-w64-mingw32 CC="$cc" --prefix="$cible" --disable-shared \
        --enable-static --disable-ssp --disable-dependency-tracking >&2
    make -j "$travaux" >&2
    make install >&2
)
# Sans SODIUM_STATIC, les en-têtes déclarent des importations de DLL.
sed -i 's/^Cflags: .*/& -DSODIUM_STATIC/' "$cible/lib/pkgconfig/libsodium.pc"

# --- Brotli : le décodeur seul (c/common et c/dec).
echo "=== Brotli" >&2
brotli=$travail/$src_brotli/c
mkdir -p "$travail/brotli-objets" "$cible/include/brotli"
(
    cd "$travail/brotli-objets"
    for f in "$brotli"/common/*.c "$brotli"/dec/*.c; do
        "$cc" -O2 -I"$brotli/include" -c "$f" -o "$(basename "$(dirname "$f")")_$(basename "$f" .c).o"
    done
    "$ar" rcs "$cible/lib/libbrotlicommon.a" common_*.o
    "$ar" rcs "$cible/lib/libbrotlidec.a" dec_*.o
)
cp "$brotli"/include/brotli/{decode.h,port.h,types.h} "$cible/include/brotli/"
version_brotli=${v_brotli%%-*}
cat >"$cible/lib/pkgconfig/libbrotlicommon.pc" <<EOF
prefix=$prefixe
Name: libbrotlicommon
Description: Brotli (commun), MinGW-w64
Version: $version_brotli
Libs: -L\${prefix}/lib -lbrotlicommon
Cflags: -I\${prefix}/include
EOF
cat >"$cible/lib/pkgconfig/libbrotlidec.pc" <<EOF
prefix=$prefixe
Name: libbrotlidec
Description: Brotli (décodeur), MinGW-w64
Version: $version_brotli
Requires.private: libbrotlicommon
Libs: -L\${prefix}/lib -lbrotlidec -lbrotlicommon
Cflags: -I\${prefix}/include
EOF

# --- GoogleTest et GoogleMock, des sources que Debian installe (paquet googletest).
echo "=== GoogleTest" >&2
cmake -S /usr/src/googletest -B "$travail/googletest" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$racine_depot/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$cible" -DINSTALL_GTEST=ON >&2
cmake --build "$travail/googletest" -j "$travaux" >&2
cmake --install "$travail/googletest" >&2

# Le .pc de libsodium vise la racine de travail : il doit viser la racine finale.
sed -i "s|$cible|$prefixe|g" "$cible"/lib/pkgconfig/*.pc
find "$cible/lib/cmake" -type f -exec sed -i "s|$cible|$prefixe|g" {} +

echo "$cle" >"$cible/cle.txt"
rm -rf "$prefixe"
mv "$cible" "$prefixe"
touch "$prefixe/.complet"
sdk_webview2 "$prefixe"
echo "=== Dépendances Windows prêtes en $(($(date +%s) - debut)) s : $prefixe" >&2
echo "$prefixe"
