# Réglages de construction de la configuration, vérifiés dès la configuration CMake.

set(OMBRELIS_TYPE_PAQUET "none" CACHE STRING
    "Type du paquet livré : deb, rpm, appimage, msi, nsis ou none")
set(_types_paquet deb rpm appimage msi nsis none)
set_property(CACHE OMBRELIS_TYPE_PAQUET PROPERTY STRINGS ${_types_paquet})
if(NOT OMBRELIS_TYPE_PAQUET IN_LIST _types_paquet)
    message(FATAL_ERROR "OMBRELIS_TYPE_PAQUET « ${OMBRELIS_TYPE_PAQUET} » : attendu l'un de ${_types_paquet}")
endif()

# Clé publique de signature des mises à jour (outils/cle/ombrelis.pub en Base64) ;
# l'organisation qui signe les paquets y met la sienne.
set(OMBRELIS_CLE_PUBLIQUE
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNDM4RjBDNzEwMjM5QjZBClJXUnFteU1ReC9BNEJFRkpLaWRPdTNqcVVhRElvTCtjQnVrRk1VUmVnazJ2ODFDTEJsQUpDZTRLCg=="
    CACHE STRING "Clé publique minisign des mises à jour, en Base64 (le fichier .pub entier)")

include(${CMAKE_CURRENT_LIST_DIR}/cle_publique.cmake)
_ombrelis_verifier_cle("${OMBRELIS_CLE_PUBLIQUE}")
