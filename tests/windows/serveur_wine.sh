# À sourcer par les scripts d'essai sous Wine : le serveur et l'initialisation du préfixe
# WINEPREFIX, qui doit exister.
#
# Le script wineserver de Debian lance le vrai serveur avec -p0 : il s'arrête dès que le
# dernier programme du préfixe finit, et Wine en redémarre un au programme suivant, qui
# attend la fin de l'ancien. serveur_wine le démarre d'avance et le garde cinq minutes
# après son dernier programme (il s'en va seul si l'essai est interrompu) ; la fin de
# l'essai l'arrête par wineserver -k. Les sorties du serveur, comme celles de wineboot et
# des processus qu'il laisse, vont dans un journal et jamais dans le tube d'un essai : un
# démon qui le tiendrait ferait attendre CTest. Les descripteurs 8 et 9 des scripts
# (tubes, verrou) ne leur sont pas transmis.

# serveur_wine wineserver journal : 0 si le serveur tourne (2 : un serveur tenait déjà le
# verrou du préfixe), sinon la cause sur la sortie d'erreur et 1. serveur_wine_neuf vaut 1
# si ce serveur vient de démarrer : les services du préfixe (services.exe…) ne tournent
# pas encore, et le premier programme les lancerait, tenant le tube de son essai.
serveur_wine() {
    local code=0
    serveur_wine_neuf=0
    "$1" -p300 </dev/null >/dev/null 2>>"$2" 8>&- 9>&- || code=$?
    [ "$code" -eq 0 ] && serveur_wine_neuf=1
    [ "$code" -eq 0 ] || [ "$code" -eq 2 ] && return 0
    echo "${0##*/} : le serveur Wine n'a pas démarré (code $code) : $(cat "$2")" >&2
    return 1
}

# initialiser_prefixe wine journal : wineboot -i, sa sortie d'erreur montrée s'il échoue.
initialiser_prefixe() {
    "$1" wineboot -i </dev/null >/dev/null 2>"$2" 8>&- 9>&- && return 0
    echo "${0##*/} : wineboot a échoué : $(cat "$2")" >&2
    return 1
}
