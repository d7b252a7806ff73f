# Les scripts de pont des pages, assemblés à la configuration : chaque coquille garde son
# transport (pont_page.js.in, pont_webview2.js.in) et reçoit la même table des appels en
# attente (pont_attente.js). Inclus avant les modules : la configuration hache déjà le
# script GTK dans la politique de sécurité, avant que la coquille soit configurée.
# Donne OMBRELIS_PONT_PAGE_JS et OMBRELIS_PONT_WEBVIEW2_JS, les chemins assemblés.

set(_attente ${CMAKE_CURRENT_LIST_DIR}/pont_attente.js)
file(READ ${_attente} OMBRELIS_PONT_ATTENTE)
# Sa fin de ligne est celle de la ligne qui le reçoit.
string(REGEX REPLACE "\n$" "" OMBRELIS_PONT_ATTENTE "${OMBRELIS_PONT_ATTENTE}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_attente})

set(OMBRELIS_PONT_PAGE_JS ${PROJECT_BINARY_DIR}/scripts_pont/pont_page.js)
set(OMBRELIS_PONT_WEBVIEW2_JS ${PROJECT_BINARY_DIR}/scripts_pont/pont_webview2.js)
configure_file(${CMAKE_CURRENT_LIST_DIR}/gtk/pont_page.js.in ${OMBRELIS_PONT_PAGE_JS} @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/pont_webview2.js.in ${OMBRELIS_PONT_WEBVIEW2_JS} @ONLY)
