# Construction croisée vers Windows 64 bits (cmake/mingw-w64-x86_64.cmake), essais sous Wine.
#
# - Les bibliothèques (ICU, libsodium, Brotli, GoogleTest) viennent de la racine que
#   outils/dependances-windows.sh construit : OMBRELIS_DEPENDANCES_WINDOWS.
# - Les outils qui tournent pendant la construction ou à côté des essais sont des
#   programmes Linux, construits à part : OMBRELIS_OUTILS_HOTE (ombrelis_embarquer,
#   serveur_essai ; voir tests/windows/etage.sh).
# - Chaque essai tourne sous Wine par tests/windows/sous_wine.sh (l'émulateur de CTest) :
#   préfixe privé de la course, filtre des plantages, serveurs d'essai Linux.

set(OMBRELIS_DEPENDANCES_WINDOWS "" CACHE PATH
    "Racine des bibliothèques Windows construites par outils/dependances-windows.sh")
set(OMBRELIS_OUTILS_HOTE "" CACHE PATH
    "Dossier des outils Linux : ombrelis_embarquer et serveur_essai")
if(NOT EXISTS "${OMBRELIS_DEPENDANCES_WINDOWS}/.complet")
    message(FATAL_ERROR "OMBRELIS_DEPENDANCES_WINDOWS : lancer outils/dependances-windows.sh et "
                        "passer la racine qu'il écrit")
endif()
foreach(outil ombrelis_embarquer serveur_essai)
    if(NOT EXISTS "${OMBRELIS_OUTILS_HOTE}/${outil}")
        message(FATAL_ERROR "OMBRELIS_OUTILS_HOTE : ${outil} introuvable dans « ${OMBRELIS_OUTILS_HOTE} »")
    endif()
endforeach()

# Le programme livré pour Windows est celui de l'installeur NSIS.
set(OMBRELIS_TYPE_PAQUET "nsis" CACHE STRING "Marque du type de paquet")

# Les constantes de configuration.hpp (nom du produit, identifiant, description…) en
# variables OMBRELIS_*, pour les ressources ; et le manifeste d'application de tous nos
# programmes (planivo.exe, ombrelis-reglages.exe) : page de codes UTF-8, contrôles
# communs v6, DPI par écran, asInvoker.
file(STRINGS ${PROJECT_SOURCE_DIR}/src/configuration/configuration.hpp _constantes
     REGEX "inline constexpr std::string_view [a-z_]+ = \"")
foreach(_ligne IN LISTS _constantes)
    string(REGEX MATCH "string_view ([a-z_]+) = \"([^\"]*)\"" _ "${_ligne}")
    string(TOUPPER "${CMAKE_MATCH_1}" _nom)
    set(OMBRELIS_${_nom} "${CMAKE_MATCH_2}")
endforeach()
set(OMBRELIS_MANIFESTE ${CMAKE_BINARY_DIR}/ombrelis.manifest)
configure_file(${PROJECT_SOURCE_DIR}/src/programme/windows/planivo.manifest.in ${OMBRELIS_MANIFESTE}
               @ONLY)
set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} --codepage=65001")

# Des exécutables autonomes : ni les DLL de MinGW ni les nôtres ne sont à livrer.
add_link_options(-static)

# Bibliothèques d'en-têtes seuls de Debian (nlohmann_json, Asio) : liens vers leurs
# dossiers, jamais /usr/include entier, qui masquerait les en-têtes de MinGW.
set(_entetes_hote ${CMAKE_BINARY_DIR}/entetes-hote)
file(MAKE_DIRECTORY ${_entetes_hote})
foreach(entete nlohmann asio asio.hpp)
    if(NOT EXISTS ${_entetes_hote}/${entete})
        file(CREATE_LINK /usr/include/${entete} ${_entetes_hote}/${entete} SYMBOLIC)
    endif()
endforeach()
include_directories(SYSTEM ${_entetes_hote})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)

add_executable(ombrelis_embarquer IMPORTED)
set_target_properties(ombrelis_embarquer PROPERTIES
    IMPORTED_LOCATION ${OMBRELIS_OUTILS_HOTE}/ombrelis_embarquer)

# Sans son préchargeur, Wine ne réserve ses plages d'adresses qu'après avoir chargé ses
# bibliothèques ; le tas (brk), que Linux place au hasard dans le gigaoctet qui suit
# wine64, couvre parfois la page des données partagées (0x7ffe0000) : le programme
# s'arrête alors avec le code 1 avant sa première ligne, sans un mot sous WINEDEBUG=-all
# (« failed to map the shared user data ») : quelques lancements sur dix mille
# (outils/lancements_wine.sh).
if(EXISTS /usr/lib/wine/wine64 AND NOT EXISTS /usr/lib/wine/wine64-preloader)
    message(FATAL_ERROR "wine64-preloader manque (outils/dependances.sh l'installe)")
endif()

# Chaque essai sous Wine ; tous portent l'étiquette windows en plus de celle de leur module.
set(OMBRELIS_WINE ${CMAKE_BINARY_DIR}/wine)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tests/windows/sous_wine.sh ${OMBRELIS_WINE})
set_property(DIRECTORY PROPERTY LABELS windows)
