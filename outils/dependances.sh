#!/usr/bin/env bash
# Installe les paquets Debian nécessaires à la construction et aux tests.
# Idempotent : ne touche à apt que s'il manque quelque chose.
set -euo pipefail

paquets=(
    # construction
    build-essential cmake ninja-build pkg-config git ca-certificates
    libgtest-dev libgmock-dev libbenchmark-dev
    nlohmann-json3-dev libicu-dev libcurl4-openssl-dev libsodium-dev libssl-dev libbrotli-dev libasio-dev
    libxml2-dev
    libwebkit2gtk-4.1-dev libgtk-3-dev libdbusmenu-glib-dev libnotify-dev
    # tests
    openssl minisign python3 xvfb xauth xdotool dbus dbus-x11 at-spi2-core python3-pyatspi
    python3-dbus x11-utils xdg-utils
    python3-gi gir1.2-gtk-3.0 gir1.2-webkit2-4.1 openbox chromium nodejs npm surf
    # zone de notification XEmbed seule (repli de l'icône sans gardien StatusNotifierWatcher)
    trayer
    # cibles de fuzz (libFuzzer, clang 19 : C++23 avec libstdc++)
    clang-19 libclang-rt-19-dev
    # mise en forme du C++ (outils/formater.sh), de la même version que clang
    clang-format-19
    # bancs de mesure (benchmarks/demarrage : lien retardé entre espaces de noms réseau)
    iproute2 vde-switch vde-wirefilter
    # compilation croisée du code Windows (cmake/mingw-w64-x86_64.cmake), essais sous Wine ;
    # outils/dependances-windows.sh reconstruit ICU, libsodium, Brotli et GoogleTest.
    # wine64-preloader (seulement suggéré par wine64) : sans lui, un lancement sous Wine sur
    # quelques milliers s'arrête avant le programme (cmake/Windows.cmake)
    g++-mingw-w64-x86-64-posix wine64 wine64-preloader nsis dpkg-dev autoconf automake libtool
    icu-devtools googletest
    # paquet Windows Installer (wixl, msibuild, msiinfo, msiextract) et signature
    # Authenticode des fichiers Windows
    wixl msitools osslsigncode
    # paquet Debian : racine jetable, contrôles du paquet, de l'entrée de bureau et d'AppStream
    debootstrap lintian desktop-file-utils appstream
    # outils de génération (logo, icônes)
    fonts-dejavu-core python3-fonttools librsvg2-bin imagemagick icnsutils
)

manquants=()
for p in "${paquets[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        manquants+=("$p")
    fi
done
# npm vient parfois d'ailleurs que de Debian : on ne l'exige que s'il manque.
if command -v npm >/dev/null 2>&1; then
    manquants=("${manquants[@]/npm/}")
fi
if command -v node >/dev/null 2>&1; then
    manquants=("${manquants[@]/nodejs/}")
fi
manquants=($(printf '%s\n' "${manquants[@]}" | grep -v '^$' || true))

if [ ${#manquants[@]} -gt 0 ]; then
    sudo_si_besoin=()
    [ "$(id -u)" -ne 0 ] && sudo_si_besoin=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_si_besoin[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q
    "${sudo_si_besoin[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${manquants[@]}"
fi
