#!/usr/bin/env bash
# Le paquet Windows Installer sous Wine, dans son propre préfixe, avec un programme témoin
# à la place de planivo.exe (il écrit ses arguments dans « planivo.exe.txt ») :
# 1. installation silencieuse par machine : fichiers, raccourci, entrée de désinstallation ;
# 2. mise à jour d'une copie marquée « msi » (test_msi_windows.exe) : manifeste écrit par
#    outils/publier avec le programme d'installation et le paquet, signés Authenticode
#    puis minisign ; l'application choisit le paquet et le passe à msiexec, qui remplace
#    la version installée et relance le programme avec ses arguments intacts ; sans
#    msiexec, le dialogue d'échec d'installation, et l'application continue ;
# 3. désinstallation silencieuse : le programme part, les données de l'utilisateur restent ;
# 4. interface complète : l'absence du moteur WebView2 est signalée.
# Usage : essai_msi.sh <ecrire_arguments.exe> <actions_msi.dll> <test_msi_windows.exe>
#                      <programme d'installation d'essai> <dossier de travail>
set -euo pipefail
ici=$(dirname "$0")
# shellcheck source=tests/windows/serveur_wine.sh
source "$ici/serveur_wine.sh"
# shellcheck source=tests/windows/certificat_signature.sh
source "$ici/certificat_signature.sh"
racine=$(cd "$ici/../.." && pwd)
temoin=$1 action=$2 essai=$3 setup=$4 travail=$5
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
for outil in wixl msibuild msiinfo osslsigncode minisign; do
    command -v "$outil" >/dev/null || { echo "essai sauté : $outil manque"; exit 77; }
done
[ -x "$wine" ] || { echo "essai sauté : wine64 manque"; exit 77; }

echec() { echo "ÉCHEC : $*" >&2; exit 1; }
attendre() { # condition (commande), 120 s au plus (machine chargée)
    for _ in $(seq 600); do "$@" && return 0; sleep 0.2; done
    return 1
}

rm -rf "$travail"
mkdir -p "$travail/publication"
pub=$travail/publication

# Deux versions du paquet ; le chargeur témoin dit de laquelle il vient.
for v in 1.0.5 1.0.6; do
    printf 'chargeur %s' "$v" >"$travail/chargeur-$v.dll"
    "$racine/outils/windows/faire_msi.sh" "$v" "$temoin" "$temoin" "$travail/chargeur-$v.dll" \
        "$racine/icons/icon.ico" "$action" "$travail/Ombrelis-$v.msi"
done
code_produit() { msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductCode" { print $2 }'; }
ancien=$(code_produit "$travail/Ombrelis-1.0.5.msi")
nouveau=$(code_produit "$travail/Ombrelis-1.0.6.msi")
[ -n "$ancien" ] && [ -n "$nouveau" ] && [ "$ancien" != "$nouveau" ] ||
    echec "codes de produit : « $ancien », « $nouveau »"

# La publication de 1.0.6 : signature Authenticode (certificat jetable), puis minisign et
# manifeste, pour le programme d'installation comme pour le paquet.
certificat_signature "$travail" || echec "certificat d'essai"
cp "$travail/Ombrelis-1.0.6.msi" "$pub/Ombrelis-1.0.6.msi"
cp "$setup" "$pub/Ombrelis-1.0.6-setup.exe"
python3 "$racine/outils/publier/signer_windows.py" --certificat "$travail/cert.p12" \
    --mot-de-passe-fichier "$travail/mot-de-passe.txt" "$pub/Ombrelis-1.0.6.msi" \
    "$pub/Ombrelis-1.0.6-setup.exe"
for f in "$pub/Ombrelis-1.0.6.msi" "$pub/Ombrelis-1.0.6-setup.exe"; do
    osslsigncode verify -CAfile "$travail/cert.pem" -in "$f" >"$travail/verification.log" 2>&1 ||
        echec "signature de $f : $(cat "$travail/verification.log")"
done
minisign -G -W -p "$travail/cle.pub" -s "$travail/cle.sec" >/dev/null
base64 -w0 "$travail/cle.pub" >"$pub/cle.pub.b64"
for f in Ombrelis-1.0.6-setup.exe Ombrelis-1.0.6.msi; do
    python3 "$racine/outils/publier/publier.py" --paquet "$pub/$f" --version 1.0.6 \
        --cle "$travail/cle.sec" --url "https://s.fr/paquets/$f" \
        --manifeste "$pub/manifeste.json" --signature "$travail/$f.minisig" >/dev/null
done

export WINEPREFIX=$travail/prefixe WINEDEBUG=-all LANG=C.UTF-8 LC_ALL=C.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
trap '"$wineserver" -k 2>/dev/null || true' EXIT
mkdir -p "$WINEPREFIX"
serveur_wine "$wineserver" "$travail/serveur-wine.log" &&
    initialiser_prefixe "$wine" "$travail/wineboot.log" || exit 1
# Un chemin absolu de l'hôte vu de Wine (lecteur Z:), sans lancer winepath à chaque fois.
windows() { printf 'Z:%s' "${1//\//\\}"; }
installe="$WINEPREFIX/drive_c/Program Files/Ombrelis"
cle_entree='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
# Le texte de l'entrée de désinstallation du produit $1 ; code 1 sans entrée (reg écrit
# alors son message d'erreur sur la sortie standard).
entree() {
    local texte
    texte=$("$wine" reg query "$cle_entree\\$1" 2>/dev/null) || return 1
    tr -d '\r' <<<"$texte"
}

# 1. Installation silencieuse par machine.
"$wine" msiexec /i "$(windows "$travail/Ombrelis-1.0.5.msi")" /qn ||
    echec "msiexec /i /qn a échoué ($?)"
for f in planivo.exe WebView2Loader.dll ombrelis-reglages.exe; do
    [ -f "$installe/$f" ] || echec "$f n'est pas installé sous Program Files"
done
cmp -s "$temoin" "$installe/planivo.exe" || echec "planivo.exe n'est pas le programme livré"
[ "$(cat "$installe/WebView2Loader.dll")" = "chargeur 1.0.5" ] || echec "chargeur installé"
# Windows le pose dans le menu de tous les utilisateurs ; Wine 8, dans celui de
# l'utilisateur qui installe.
raccourcis=("$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Ombrelis.lnk"
    "$WINEPREFIX/drive_c/users/"*"/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Ombrelis.lnk")
raccourci_present() { for r in "${raccourcis[@]}"; do [ -f "$r" ] && return 0; done; return 1; }
raccourci_present || echec "raccourci du menu Démarrer absent"
texte=$(entree "$ancien") || echec "pas d'entrée de désinstallation pour $ancien"
for attendu in 'DisplayName    REG_SZ    Ombrelis' 'DisplayVersion    REG_SZ    1.0.5' \
    'Publisher    REG_SZ    Velmor' 'UninstallString    REG_EXPAND_SZ    MsiExec.exe /X'; do
    grep -qiF "$attendu" <<<"$texte" || echec "entrée de désinstallation sans « $attendu » : $texte"
done
[ ! -e "$installe/planivo.exe.txt" ] || echec "l'installation silencieuse a lancé le programme"

# 2. Mise à jour par l'application : la commande exacte est vérifiée par le programme
#    d'essai, la suite ici.
OMBRELIS_ESSAI_MSI=$(windows "$pub") "$wine" "$essai" >"$travail/essai.log" 2>&1 ||
    echec "mise à jour de la copie « msi » : $(cat "$travail/essai.log")"
grep -q '\[  PASSED  \] 2 tests' "$travail/essai.log" || echec "rapport : $(cat "$travail/essai.log")"
attendre test -f "$installe/planivo.exe.txt" || echec "le programme n'a pas été relancé"
printf -- '--un\ndeux mots\né\na"b\n50%%22\n' | cmp -s - "$installe/planivo.exe.txt" ||
    echec "arguments reçus à la relance : $(cat -A "$installe/planivo.exe.txt")"
[ "$(cat "$installe/WebView2Loader.dll")" = "chargeur 1.0.6" ] || echec "fichiers non remplacés"
grep -qF 'DisplayVersion    REG_SZ    1.0.6' <<<"$(entree "$nouveau")" ||
    echec "entrée de désinstallation de 1.0.6 absente"
! entree "$ancien" >/dev/null || echec "l'entrée de 1.0.5 reste après la mise à niveau"

# 3. Désinstallation silencieuse ; les données de l'utilisateur restent.
utilisateur=$("$wine" cmd /c 'echo %USERNAME%' 2>/dev/null | tr -d '\r')
profil=$WINEPREFIX/drive_c/users/$utilisateur/AppData
mkdir -p "$profil/Roaming/fr.velmor.ombrelis" "$profil/Local/fr.velmor.ombrelis"
printf '{"serveur": "https://a.exemple/"}' >"$profil/Roaming/fr.velmor.ombrelis/serveur.json"
printf 'profil' >"$profil/Local/fr.velmor.ombrelis/vue"
"$wine" msiexec /x "$nouveau" /qn || echec "msiexec /x /qn a échoué ($?)"
for f in planivo.exe WebView2Loader.dll ombrelis-reglages.exe; do
    [ ! -e "$installe/$f" ] || echec "$f reste après la désinstallation"
done
! raccourci_present || echec "le raccourci reste après la désinstallation"
! entree "$nouveau" >/dev/null || echec "l'entrée de désinstallation reste"
[ -f "$profil/Roaming/fr.velmor.ombrelis/serveur.json" ] && [ -f "$profil/Local/fr.velmor.ombrelis/vue" ] ||
    echec "les données de l'utilisateur ont disparu"
# 4. Installation avec interface complète : le moteur WebView2 absent est signalé (les
#    étapes passives et silencieuses ci-dessus n'ont rien montré : une fenêtre les aurait
#    bloquées), présent, l'installation se fait sans un mot.
cle_webview2='HKLM\SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
fenetre() { xdotool search --onlyvisible --name 'Windows Installer' >/dev/null 2>&1; }
desinstaller() { "$wine" msiexec /x "$ancien" /qn; } # 1618 tant qu'une autre tourne
"$wine" reg add "$cle_webview2" /v pv /d 120.0.2210.91 /f >/dev/null 2>&1
"$wine" msiexec /i "$(windows "$travail/Ombrelis-1.0.5.msi")" || echec "msiexec /i a échoué ($?)"
attendre entree "$ancien" >/dev/null || echec "l'installation avec le moteur présent n'a pas fini"
fenetre && echec "une fenêtre s'est ouverte alors que le moteur WebView2 est présent"
attendre desinstaller || echec "désinstallation"
"$wine" reg delete "$cle_webview2" /f >/dev/null 2>&1
"$wine" msiexec /i "$(windows "$travail/Ombrelis-1.0.5.msi")" </dev/null >/dev/null 2>&1 &
attendre fenetre || echec "l'absence du moteur WebView2 n'a pas été signalée"
echo "paquet msi : installation, mise à jour signée et relance, désinstallation, moteur WebView2 signalé : réussi"
