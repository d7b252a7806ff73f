#!/usr/bin/env bash
# Construit le paquet Windows Installer d'Ombrelis (outils/windows/ombrelis.wxs) par wixl,
# puis complète ce que wixl ne sait pas écrire (msibuild, de msitools) :
# - l'ancienne version est retirée juste après InstallInitialize, avant que la nouvelle ne
#   s'installe et dans la même transaction : un échec (élévation refusée, disque plein…)
#   rend l'ancienne intacte. wixl place RemoveExistingProducts après InstallFinalize, où
#   des fichiers de même version seraient gardés puis effacés avec l'ancienne ;
# - l'identifiant d'application du raccourci (System.AppUserModel.ID), table
#   MsiShortcutProperty.
# Le programme donné doit déjà porter la marque « msi » (outils/windows/marquer.py).
# Usage : faire_msi.sh <version> <planivo.exe> <ombrelis-reglages.exe> <WebView2Loader.dll>
#                      <icon.ico> <actions_msi.dll> <sortie.msi>
set -euo pipefail
[ $# -eq 7 ] || { sed -n '/^# Usage/,/^set/p' "$0" | sed '$d' >&2; exit 2; }
source=$(cd "$(dirname "$0")" && pwd)/ombrelis.wxs
version=$1 sortie=$7
travail=$(mktemp -d "${TMPDIR:-/tmp}/ombrelis-msi.XXXXXX")
trap 'rm -rf "$travail"' EXIT
# wixl ne prend que des chemins relatifs au dossier courant.
cp "$2" "$travail/planivo.exe"
cp "$3" "$travail/ombrelis-reglages.exe"
cp "$4" "$travail/WebView2Loader.dll"
cp "$5" "$travail/icon.ico"
cp "$6" "$travail/actions_msi.dll"
cd "$travail"
# wixl dit « unimplemented » pour Platform, que son élément Package n'a pas.
wixl -a x64 -D Version="$version" -D Programme=planivo.exe -D Diagnostic=ombrelis-reglages.exe \
    -D Chargeur=WebView2Loader.dll -D Icone=icon.ico -D Actions=actions_msi.dll \
    -o paquet.msi "$source" 2>wixl.log || { cat wixl.log >&2; exit 1; }
msibuild paquet.msi -q "UPDATE \`InstallExecuteSequence\` SET \`Sequence\` = 1501 WHERE \`Action\` = 'RemoveExistingProducts'"
{
    printf 'MsiShortcutProperty\tShortcut_\tPropertyKey\tPropVariantValue\n'
    printf 's72\ts72\ts255\ts255\n'
    printf 'MsiShortcutProperty\tMsiShortcutProperty\n'
    printf 'IdentifiantApplication\tRaccourci\tSystem.AppUserModel.ID\tfr.velmor.ombrelis\n'
} >MsiShortcutProperty.idt
msibuild paquet.msi -i MsiShortcutProperty.idt
sequence=$(msiinfo export paquet.msi InstallExecuteSequence | tr -d '\r' |
    awk -F'\t' '$1 == "RemoveExistingProducts" { print $3 }')
[ "$sequence" = 1501 ] || { echo "faire_msi : RemoveExistingProducts non déplacé" >&2; exit 1; }
cd - >/dev/null
mv "$travail/paquet.msi" "$sortie.part"
mv "$sortie.part" "$sortie"
