#!/usr/bin/env bash
# Les fichiers Windows livrés, signés par outils/publier/signer_windows.py avec un
# certificat jetable fait ici : planivo.exe et ombrelis-reglages.exe (certificat et clé
# PEM, mot de passe par la variable d'environnement), le programme d'installation et le
# paquet Windows Installer (PKCS#12, mot de passe dans un fichier). Chaque signature est
# vérifiée par osslsigncode verify ; un octet changé après la signature la fait refuser ;
# un paquet signé garde les premiers octets que la mise à jour reconnaît. La construction,
# elle, ne signe rien sans certificat. Le paquet livré porte planivo.exe marqué « msi ».
# Usage : essai_signature.sh <dossier de travail> planivo.exe ombrelis-reglages.exe
#                            <setup.exe> <paquet.msi>
set -euo pipefail
ici=$(dirname "$0")
# shellcheck source=tests/windows/certificat_signature.sh
source "$ici/certificat_signature.sh"
racine=$(cd "$ici/../.." && pwd)
travail=$1
shift
for outil in osslsigncode msiextract msiinfo openssl; do
    command -v "$outil" >/dev/null || { echo "essai sauté : $outil manque"; exit 77; }
done
echec() { echo "ÉCHEC : $*" >&2; exit 1; }
signer=("$racine/outils/publier/signer_windows.py")
verifier() { osslsigncode verify -CAfile "$travail/cert.pem" -in "$1" >"$travail/verification.log" 2>&1; }

rm -rf "$travail"
mkdir -p "$travail/signes" "$travail/extrait"
certificat_signature "$travail" || echec "certificat d'essai"
for f in "$@"; do
    verifier "$f" && echec "$(basename "$f") est signé par la construction"
    cp "$f" "$travail/signes/"
done
cd "$travail/signes"
planivo=planivo.exe reglages=ombrelis-reglages.exe setup=$(basename "$3") msi=$(basename "$4")

# Le paquet livré : ses fichiers, le programme marqué « msi », le raccourci identifié.
msiextract -C "$travail/extrait" "$msi" >/dev/null
for f in planivo.exe ombrelis-reglages.exe WebView2Loader.dll; do
    [ -n "$(find "$travail/extrait" -name "$f")" ] || echec "$f absent du paquet"
done
[ "$(python3 "$racine/outils/windows/marquer.py" --lire "$(find "$travail/extrait" -name planivo.exe)")" = msi ] ||
    echec "planivo.exe du paquet n'est pas marqué « msi »"
[ "$(python3 "$racine/outils/windows/marquer.py" --lire "$1")" = nsis ] ||
    echec "planivo.exe du programme d'installation n'est pas marqué « nsis »"
msiinfo export "$msi" MsiShortcutProperty | grep -qP '^\w+\tRaccourci\tSystem\.AppUserModel\.ID\tfr\.velmor\.ombrelis' ||
    echec "raccourci sans identifiant d'application"

# Le mot de passe n'est jamais un argument : un mauvais mot de passe échoue et laisse
# le fichier tel quel.
cp "$planivo" mauvais.exe
OMBRELIS_MOT_DE_PASSE_SIGNATURE=faux python3 "${signer[@]}" --certificat "$travail/cert.pem" \
    --cle "$travail/cle.pem" mauvais.exe 2>"$travail/refus.log" && echec "signé avec un faux mot de passe"
grep -q "osslsigncode a échoué" "$travail/refus.log" || echec "refus : $(cat "$travail/refus.log")"
cmp -s "$planivo" mauvais.exe || echec "un échec de signature a touché le fichier"

OMBRELIS_MOT_DE_PASSE_SIGNATURE=$(cat "$travail/mot-de-passe.txt") python3 "${signer[@]}" \
    --certificat "$travail/cert.pem" --cle "$travail/cle.pem" "$planivo" "$reglages"
python3 "${signer[@]}" --certificat "$travail/cert.p12" \
    --mot-de-passe-fichier "$travail/mot-de-passe.txt" "$setup" "$msi"
for f in "$planivo" "$reglages" "$setup" "$msi"; do
    verifier "$f" || echec "signature de $f refusée : $(cat "$travail/verification.log")"
done
[ "$(head -c 2 "$setup")" = MZ ] || echec "le programme d'installation signé ne commence plus par MZ"
[ "$(head -c 8 "$msi" | od -An -tx1 | tr -d ' \n')" = d0cf11e0a1b11ae1 ] ||
    echec "le paquet signé n'a plus la signature des fichiers composés"

# Un octet changé après la signature : au milieu d'un programme, dans l'archive
# (secteur qui commence par « MSCF ») d'un paquet.
retoucher() { # fichier position
    python3 - "$1" "$2" <<'EOF'
import sys
chemin, position = sys.argv[1], int(sys.argv[2])
with open(chemin, "r+b") as f:
    f.seek(position)
    octet = f.read(1)[0]
    f.seek(position)
    f.write(bytes([octet ^ 0x01]))
EOF
}
refuse() { # refusé parce que l'empreinte ne correspond plus
    ! verifier "$1" || echec "$1 passe la vérification"
    grep -q MISMATCH "$travail/verification.log" || echec "$1 : $(cat "$travail/verification.log")"
}
for f in "$planivo" "$setup"; do
    cp "$f" "retouche-$f"
    retoucher "retouche-$f" $(($(stat -c %s "$f") / 2))
    refuse "retouche-$f"
done
archive=$(grep -obUaP 'MSCF\x00\x00\x00\x00' "$msi" | head -1 | cut -d: -f1)
[ -n "$archive" ] && [ $((archive % 512)) -eq 0 ] || echec "archive du paquet introuvable"
cp "$msi" "retouche-$msi"
retoucher "retouche-$msi" $((archive + 100))
refuse "retouche-$msi"
echo "signature : quatre fichiers signés et vérifiés, trois retouches refusées : réussi"
