; Installeur d'Ombrelis pour Windows 64 bits (NSIS 3, Unicode).
;
; Par utilisateur, sans élévation : la mise à jour lance cet installeur en mode passif,
; sans personne pour répondre à une demande d'élévation ; installé pour l'utilisateur,
; il remplace le programme sans droits d'administrateur.
;
; Ligne de commande (celle que le programme donne à sa mise à jour) :
;   /P        passif : aucune page, seulement la progression, fermeture seule
;   /UPDATE   mise à jour : attend que l'ancien programme soit fermé
;   /R        relance le programme installé à la fin
;   /ARGS …   tout ce qui suit, tel quel, va au programme relancé
;   /S        silencieux (administrateurs)
;
; makensis -DPROGRAMME=planivo.exe -DCHARGEUR=WebView2Loader.dll -DICONE=icon.ico
;          -DVERSION=1.0.5 -DSORTIE=Ombrelis-1.0.5-setup.exe [-DDIAGNOSTIC=ombrelis-reglages.exe]
;          ombrelis.nsi

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!ifndef PROGRAMME | CHARGEUR | ICONE | VERSION | SORTIE
  !error "PROGRAMME, CHARGEUR, ICONE, VERSION et SORTIE sont à donner par -D"
!endif
!define NOM "Ombrelis"
!define EDITEUR "Velmor"
!define IDENTIFIANT "fr.velmor.ombrelis"
!define CLE_DESINSTALLATION "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIANT}"
; Le runtime Microsoft Edge WebView2 (client Edge Update).
!define CLIENT_WEBVIEW2 "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"

Name "${NOM}"
OutFile "${SORTIE}"
InstallDir "$LOCALAPPDATA\Programs\${NOM}"
InstallDirRegKey HKCU "${CLE_DESINSTALLATION}" "InstallLocation"
BrandingText "${NOM} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${NOM}"
VIAddVersionKey /LANG=0 "CompanyName" "${EDITEUR}"
VIAddVersionKey /LANG=0 "FileDescription" "Installation d'${NOM}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "© ${EDITEUR}"

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh

Var Passif
Var MiseAJour
Var Relancer
Var ArgumentsProgramme

!define MUI_ICON "${ICONE}"
!define MUI_UNICON "${ICONE}"
!define MUI_ABORTWARNING
!define MUI_PAGE_CUSTOMFUNCTION_PRE SauterSiPassif
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_PRE SauterSiPassif
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SauterSiPassif
!define MUI_FINISHPAGE_RUN "$INSTDIR\planivo.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Lancer ${NOM}"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "French"

Function SauterSiPassif
  ${If} $Passif == 1
    Abort
  ${EndIf}
FunctionEnd

; Cherche « /ARGS » comme mot de la ligne : $0 = ligne ; rend en $1 ce qui précède et
; en $2 ce qui suit (vide sans /ARGS).
Function CouperArguments
  StrCpy $1 $0
  StrCpy $2 ""
  StrLen $3 $0
  StrCpy $4 0
  ${DoWhile} $4 < $3
    StrCpy $5 $0 5 $4
    ${If} $5 == "/ARGS"
      IntOp $6 $4 - 1
      StrCpy $7 " "
      ${If} $4 > 0
        StrCpy $7 $0 1 $6
      ${EndIf}
      IntOp $8 $4 + 5
      StrCpy $9 $0 1 $8
      ${If} $9 == ""
        StrCpy $9 " " ; « /ARGS » en fin de ligne
      ${EndIf}
      ${If} $7 == " "
      ${AndIf} $9 == " "
        StrCpy $1 $0 $4
        IntOp $8 $8 + 1
        StrCpy $2 $0 "" $8
        Return
      ${EndIf}
    ${EndIf}
    IntOp $4 $4 + 1
  ${Loop}
FunctionEnd

!macro OPTION ligne nom variable
  ClearErrors
  ${GetOptions} "${ligne}" "${nom}" $R9
  ${IfNot} ${Errors}
    StrCpy ${variable} 1
  ${EndIf}
!macroend

Function .onInit
  SetShellVarContext current
  StrCpy $Passif 0
  StrCpy $MiseAJour 0
  StrCpy $Relancer 0
  ${GetParameters} $0
  Call CouperArguments
  StrCpy $ArgumentsProgramme $2
  !insertmacro OPTION $1 "/P" $Passif
  !insertmacro OPTION $1 "/UPDATE" $MiseAJour
  !insertmacro OPTION $1 "/R" $Relancer
  ${If} $Passif == 1
    SetAutoClose true
  ${EndIf}
  Call VerifierWebView2
FunctionEnd

; Le programme a besoin du runtime WebView2 ; l'installation continue sans lui, mais
; l'utilisateur qui installe est prévenu (jamais en mode passif ou silencieux).
Function VerifierWebView2
  SetRegView 64
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${CLIENT_WEBVIEW2}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKLM "SOFTWARE\${CLIENT_WEBVIEW2}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\${CLIENT_WEBVIEW2}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
  ${AndIf} $Passif != 1
    MessageBox MB_OK|MB_ICONINFORMATION "${NOM} a besoin du moteur Microsoft Edge WebView2, absent de cet ordinateur.$\r$\n$\r$\nInstallez le « Runtime Microsoft Edge WebView2 » (Microsoft), puis lancez ${NOM}." /SD IDOK
  ${EndIf}
FunctionEnd

; Le raccourci porte l'identifiant de l'application (System.AppUserModel.ID) : les
; notifications et la barre des tâches la reconnaissent.
Function IdentifierRaccourci
  System::Call 'shell32::SHGetPropertyStoreFromParsingName(w "$SMPROGRAMS\${NOM}.lnk", p 0, i 2, g "{886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}", *p .r1) i .r2'
  ${If} $2 = 0
    System::Call '*(&g16 "{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}", i 5) p .r3'
    System::Call '*(&w64 "${IDENTIFIANT}") p .r5'
    System::Call '*(&i2 31, &i2 0, &i2 0, &i2 0, p r5, p 0) p .r4'
    System::Call '$1->6(p r3, p r4) i .r2'
    System::Call '$1->7() i .r2'
    System::Call '$1->2()'
    System::Free $3
    System::Free $4
    System::Free $5
  ${EndIf}
FunctionEnd

Section
  SetOutPath "$INSTDIR"
  ${If} $MiseAJour == 1
    ; L'ancien programme finit juste après avoir lancé la mise à jour : on attend qu'il
    ; lâche son fichier, 30 s au plus.
    StrCpy $0 0
    ${DoWhile} $0 < 150
      ClearErrors
      FileOpen $1 "$INSTDIR\planivo.exe" a
      ${IfNot} ${Errors}
        FileClose $1
        ${Break}
      ${EndIf}
      ${IfNot} ${FileExists} "$INSTDIR\planivo.exe"
        ${Break}
      ${EndIf}
      Sleep 200
      IntOp $0 $0 + 1
    ${Loop}
  ${EndIf}
  File "/oname=planivo.exe" "${PROGRAMME}"
  File "/oname=WebView2Loader.dll" "${CHARGEUR}"
!ifdef DIAGNOSTIC
  ; Le diagnostic des réglages, pour l'administrateur (en console).
  File "/oname=ombrelis-reglages.exe" "${DIAGNOSTIC}"
!endif
  WriteUninstaller "$INSTDIR\desinstaller.exe"
  CreateShortcut "$SMPROGRAMS\${NOM}.lnk" "$INSTDIR\planivo.exe"
  Call IdentifierRaccourci

  WriteRegStr HKCU "${CLE_DESINSTALLATION}" "DisplayName" "${NOM}"
  WriteRegStr HKCU "${CLE_DESINSTALLATION}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${CLE_DESINSTALLATION}" "Publisher" "${EDITEUR}"
  WriteRegStr HKCU "${CLE_DESINSTALLATION}" "DisplayIcon" "$INSTDIR\planivo.exe"
  WriteRegStr HKCU "${CLE_DESINSTALLATION}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${CLE_DESINSTALLATION}" "UninstallString" '"$INSTDIR\desinstaller.exe"'
  WriteRegStr HKCU "${CLE_DESINSTALLATION}" "QuietUninstallString" '"$INSTDIR\desinstaller.exe" /S'
  WriteRegDWORD HKCU "${CLE_DESINSTALLATION}" "NoModify" 1
  WriteRegDWORD HKCU "${CLE_DESINSTALLATION}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${CLE_DESINSTALLATION}" "EstimatedSize" $0

  ${If} $Relancer == 1
    ; Relancé comme il l'avait été : ses propres arguments, tels quels.
    Exec '"$INSTDIR\planivo.exe" $ArgumentsProgramme'
  ${EndIf}
SectionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

; Les données de l'utilisateur (adresse du serveur, place des fenêtres, profil de la vue
; web) restent : une réinstallation les retrouve.
Section "Uninstall"
  Delete "$INSTDIR\planivo.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\ombrelis-reglages.exe"
  Delete "$INSTDIR\desinstaller.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${NOM}.lnk"
  DeleteRegKey HKCU "${CLE_DESINSTALLATION}"
SectionEnd
