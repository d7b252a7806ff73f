# Paquet Debian par CPack : exécutables, entrée de bureau, icônes hicolor, métadonnées
# AppStream, pages de manuel ; dépendances tirées des binaires (dpkg-shlibdeps).
# À construire avec -DOMBRELIS_TYPE_PAQUET=deb : la marque dit à planivo comment il a
# été livré (ce que fait une mise à jour en dépend).

include(GNUInstallDirs)

set(_paquet ${PROJECT_SOURCE_DIR}/outils/paquet)
set(_doc ${CMAKE_INSTALL_DATADIR}/doc/ombrelis)
install(FILES ${_paquet}/fr.velmor.ombrelis.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${_paquet}/copyright DESTINATION ${_doc})

# Debian veut le journal des changements et les manuels compressés, sans date (gzip -n).
find_program(OMBRELIS_GZIP gzip REQUIRED)
set(_compresses "")
foreach(source changelog planivo.1 ombrelis-reglages.1)
    set(sortie ${CMAKE_CURRENT_BINARY_DIR}/paquet/${source}.gz)
    if(source STREQUAL "changelog")
        set(sortie ${CMAKE_CURRENT_BINARY_DIR}/paquet/changelog.gz)
    endif()
    add_custom_command(OUTPUT ${sortie}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/paquet
        COMMAND ${OMBRELIS_GZIP} -9nc ${_paquet}/${source} > ${sortie}
        DEPENDS ${_paquet}/${source} VERBATIM)
    list(APPEND _compresses ${sortie})
endforeach()
add_custom_target(ombrelis_paquet_fichiers ALL DEPENDS ${_compresses})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/paquet/changelog.gz DESTINATION ${_doc})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/paquet/planivo.1.gz
              ${CMAKE_CURRENT_BINARY_DIR}/paquet/ombrelis-reglages.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ombrelis)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Velmor)
set(CPACK_PACKAGE_CONTACT "Velmor <paquets@velmor.fr>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "application de bureau du serveur Planivo de l'organisation
Ombrelis est le client de bureau par lequel le personnel d'une organisation
utilise le serveur de gestion des ressources de cette organisation : il vérifie
l'adresse du serveur, affiche ses pages dans ses propres fenêtres, et ajoute un
menu dans la zone de notification, des téléchargements notifiés, l'impression
et des mises à jour signées par l'organisation.
.
ombrelis-reglages montre aux administrateurs d'où viennent les réglages.")
include(CPack)
