#!/usr/bin/env bash
# Joue la recette « Essayer tout le chemin sur un poste de test » de
# docs/administration.md telle qu'elle y est écrite, depuis un clone neuf de la révision
# courante, dans un dossier, un profil (HOME, XDG_*, dossier d'exécution) et un espace de
# montage jetables. Trois choses seulement y sont remplacées : le port 8443 par un port
# libre ; la fenêtre de la copie d'essai (qui attend quelqu'un) par une vérification faite
# au même endroit — sous le même compte, avec les mêmes autorités — de ce qu'elle
# ferait : requête de mise à jour, téléchargement du paquet, signature ; et, en root sans
# sudo (intégration continue, conteneur), sudo par la commande elle-même. Ensuite, hors de
# l'espace de montage de l'essai, la même adresse doit être refusée : le magasin
# d'autorités du poste n'a pas changé.
# En root (unshare --mount). Code 77 : sauté, faute de root. Usage : outils/essai_recette.sh
set -euo pipefail
racine=$(cd "$(dirname "$0")/.." && pwd)

if [ "$(id -u)" -ne 0 ] && ! sudo -n true 2>/dev/null; then
    echo "recette de publication : il faut root ou sudo sans mot de passe (unshare --mount) ; sautée"
    exit 77
fi

travail=$(mktemp -d "${TMPDIR:-/tmp}/ombrelis-recette.XXXXXX")
trap 'rm -rf "$travail"' EXIT
git clone -q "$racine" "$travail/clone"

# Le bloc de la recette, tel quel.
awk '/<!-- recette : essai-publication/ { dans = 1; next }
     dans && /^```sh$/ { bloc = 1; next }
     bloc && /^```$/ { exit }
     bloc' "$travail/clone/docs/administration.md" >"$travail/recette.sh"
fenetre=build/essai/src/programme/planivo
for attendu in 8443 "$fenetre" 'sudo unshare'; do
    grep -qF -- "$attendu" "$travail/recette.sh" ||
        { echo "la recette de docs/administration.md ne contient plus « $attendu »" >&2; exit 1; }
done
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

cat >"$travail/verifier.sh" <<EOF
#!/bin/sh
# À la place de la fenêtre : ce que la copie d'essai ferait, là où elle tournerait.
set -eu
essai=\$(dirname "\$HOME")
adresse=https://127.0.0.1:$port
[ "\$(id -u)" = "$(id -u)" ] || { echo "pas sous le compte de qui lance la recette" >&2; exit 1; }
# Le serveur démarre à peine : il répond, ou curl dit qu'il ne fait pas confiance (60).
n=0
until curl -sS -o /dev/null "\$adresse/" 2>/dev/null; do
    code=0; curl -s -o /dev/null "\$adresse/" || code=\$?
    [ "\$code" -ne 60 ] || { echo "la copie d'essai ne fait pas confiance au serveur" >&2; exit 1; }
    n=\$((n + 1)); [ "\$n" -lt 200 ] || { echo "le serveur de démonstration ne répond pas" >&2; exit 1; }
    sleep 0.1
done
curl -sSf "\$adresse/api/bureau/mise-a-jour/linux/x86_64/deb/1.0.5" -o "\$essai/manifeste.json"
python3 - "\$essai" <<'PY'
import base64, json, sys
essai = sys.argv[1]
m = json.load(open(essai + "/manifeste.json"))
p = m["platforms"]["linux-x86_64-deb"]
assert m["version"] == "1.0.6", m
open(essai + "/url", "w").write(p["url"])
open(essai + "/paquet.minisig", "wb").write(base64.b64decode(p["signature"]))
PY
curl -sSf "\$(cat "\$essai/url")" -o "\$essai/paquet.deb"
minisign -Vq -p "\$essai/essai.pub" -m "\$essai/paquet.deb" -x "\$essai/paquet.minisig"
[ -d "\$HOME/Downloads" ] && [ -d "\$XDG_RUNTIME_DIR" ] && [ "\$XDG_RUNTIME_DIR" = "\$essai/execution" ]
echo "recette : requête, paquet et signature vus par la copie d'essai"
EOF
chmod +x "$travail/verifier.sh"

{
    # Le serveur lancé en tâche de fond par la recette s'arrête avec elle.
    echo 'trap '\''kill $(jobs -p) 2>/dev/null || true; [ -z "${essai:-}" ] || rm -rf "$essai"'\'' EXIT'
    sed -e "s/8443/$port/g" -e "s|$fenetre|'$travail/verifier.sh'|" "$travail/recette.sh"
    # Hors de l'espace de montage de l'essai, le poste ne fait pas confiance à son autorité.
    cat <<EOF
code=0
curl -s -o /dev/null https://127.0.0.1:$port/ || code=\$?
[ "\$code" -eq 60 ] || { echo "hors de l'essai, la requête donne le code \$code, pas 60 : l'autorité de l'essai a rejoint le poste" >&2; exit 1; }
echo "recette : hors de l'essai, l'autorité de test n'est pas reconnue"
EOF
} >"$travail/joue.sh"

# Un profil jetable pour toute la recette ; en root sans sudo, sudo est la commande même.
mkdir -p "$travail/maison" "$travail/bin" && mkdir -m 700 "$travail/execution"
if [ "$(id -u)" -eq 0 ] && ! command -v sudo >/dev/null 2>&1; then
    printf '#!/bin/sh\nexec "$@"\n' >"$travail/bin/sudo"
    chmod +x "$travail/bin/sudo"
fi
cd "$travail/clone"
env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
    PATH="$travail/bin:$PATH" HOME="$travail/maison" XDG_CONFIG_HOME="$travail/maison/.config" \
    XDG_DATA_HOME="$travail/maison/.local/share" XDG_CACHE_HOME="$travail/maison/.cache" \
    XDG_RUNTIME_DIR="$travail/execution" DISPLAY= \
    CMAKE_BUILD_PARALLEL_LEVEL="${OMBRELIS_TACHES:-$(nproc)}" \
    bash -e "$travail/joue.sh" >"$travail/journal" 2>&1 || { cat "$travail/journal"; exit 1; }
grep '^recette : ' "$travail/journal"
