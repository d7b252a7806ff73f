#!/usr/bin/env bash
# Installe ce qui manque, construit planivo (et ce que cmake --install pose) et le lance.
#   outils/lancer.sh              sur le serveur de démonstration (127.0.0.1), avec
#                                 un profil temporaire dont le fichier du poste le désigne ;
#   outils/lancer.sh --sans-demo  l'application seule, sur le profil de l'utilisateur.
# À lancer sous son propre compte : seule l'installation des paquets demande root, et
# dependances.sh passe alors par sudo. Un moteur web ne tourne pas en root par sudo.
set -euo pipefail

racine=$(cd "$(dirname "$0")/.." && pwd)
construction=$racine/build/lancer

case "${1:-}" in
    "" | --sans-demo) ;;
    *) echo "usage : $0 [--sans-demo]" >&2; exit 2 ;;
esac

if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
    echo "Lancez outils/lancer.sh sans sudo, sous votre compte ($SUDO_USER) : seule" \
        "l'installation des paquets demande root, et outils/dependances.sh demande alors sudo" \
        "lui-même." >&2
    exit 1
fi

"$racine/outils/dependances.sh"
cmake -S "$racine" -B "$construction" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBRELIS_TESTS=OFF >/dev/null
# Tout ce que cmake --install build/lancer pose (planivo, ombrelis-reglages, manuels…).
cmake --build "$construction"
programme=$construction/src/programme/planivo

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "Aucun affichage (ni DISPLAY ni WAYLAND_DISPLAY) : lancez depuis une session graphique." >&2
    exit 1
fi

if [ "${1:-}" = --sans-demo ]; then
    exec "$programme"
fi

profil=$(mktemp -d "${TMPDIR:-/tmp}/ombrelis-demo.XXXXXX")
serveur_pid=
nettoyer() {
    [ -n "$serveur_pid" ] && kill "$serveur_pid" 2>/dev/null || true
    rm -rf "$profil"
}
trap nettoyer EXIT

mkdir -p "$profil/maison/Downloads" "$profil/config" "$profil/machine/Tessarin/Planivo"
mkdir -m 700 "$profil/execution"

python3 "$racine/outils/demo/serveur_demo.py" --port 0 --fichier-ports "$profil/ports" &
serveur_pid=$!
for _ in $(seq 100); do
    [ -s "$profil/ports" ] && break
    sleep 0.1
done
read -r port autre_port <"$profil/ports"

cat >"$profil/machine/Tessarin/Planivo/configuration.json" <<JSON
{ "serveur": "http://127.0.0.1:$port/", "misesAJour": false }
JSON
# Un fichier du même nom attend déjà : le téléchargement prendra « rapport (2).pdf ».
printf 'ancien rapport\n' >"$profil/maison/Downloads/rapport.pdf"

echo "Serveur de démonstration : http://127.0.0.1:$port/ (autre port : $autre_port)"
echo "Profil temporaire : $profil (effacé à la fin)"

# Le dossier d'exécution change : un affichage Wayland doit alors être nommé en entier.
if [ -n "${WAYLAND_DISPLAY:-}" ] && [ "${WAYLAND_DISPLAY#/}" = "$WAYLAND_DISPLAY" ] && [ -n "${XDG_RUNTIME_DIR:-}" ]; then
    export WAYLAND_DISPLAY="$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY"
fi

statut=0
HOME="$profil/maison" \
XDG_CONFIG_HOME="$profil/config" \
XDG_DATA_HOME="$profil/maison/.local/share" \
XDG_CACHE_HOME="$profil/maison/.cache" \
XDG_DOWNLOAD_DIR="$profil/maison/Downloads" \
XDG_RUNTIME_DIR="$profil/execution" \
ProgramData="$profil/machine" \
    "$programme" || statut=$?
exit "$statut"
