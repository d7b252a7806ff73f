# Réglages de compilation communs à tout le code d'Ombrelis.

if(OMBRELIS_SANITISEURS AND OMBRELIS_TSAN)
    message(FATAL_ERROR "OMBRELIS_SANITISEURS et OMBRELIS_TSAN s'excluent")
endif()
if(OMBRELIS_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "OMBRELIS_FUZZ demande clang (CXX=clang++-19)")
    endif()
    if(OMBRELIS_TSAN)
        message(FATAL_ERROR "OMBRELIS_FUZZ et OMBRELIS_TSAN s'excluent")
    endif()
    # Tout le code est instrumenté pour libFuzzer ; seules les cibles ont son main.
    add_compile_options(-fsanitize=fuzzer-no-link)
    set(OMBRELIS_SANITISEURS ON)
endif()
if(OMBRELIS_SANITISEURS)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
if(OMBRELIS_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

# Avertissements traités comme erreurs, pour notre code seulement.
function(ombrelis_options cible)
    target_compile_options(${cible} PRIVATE
        -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
        -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough -Werror)
endfunction()

# ombrelis_bibliotheque(nom SOURCES … [PUBLIQUES …] [PRIVEES …])
# Bibliothèque statique ombrelis_<nom>, dont les en-têtes s'incluent depuis src/.
function(ombrelis_bibliotheque nom)
    cmake_parse_arguments(B "" "" "SOURCES;PUBLIQUES;PRIVEES" ${ARGN})
    add_library(ombrelis_${nom} STATIC ${B_SOURCES})
    ombrelis_options(ombrelis_${nom})
    target_include_directories(ombrelis_${nom} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(ombrelis_${nom} PUBLIC ${B_PUBLIQUES} PRIVATE ${B_PRIVEES})
endfunction()

# ombrelis_test(nom ETIQUETTE module SOURCES … [BIBLIOTHEQUES …])
# Un exécutable GoogleTest ; chaque cas devient un test CTest portant l'étiquette du module.
function(ombrelis_test nom)
    cmake_parse_arguments(T "" "ETIQUETTE" "SOURCES;BIBLIOTHEQUES" ${ARGN})
    if(NOT T_ETIQUETTE)
        message(FATAL_ERROR "ombrelis_test(${nom}) : ETIQUETTE manquante")
    endif()
    add_executable(${nom} ${T_SOURCES})
    ombrelis_options(${nom})
    target_include_directories(${nom} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    target_compile_definitions(${nom} PRIVATE
        OMBRELIS_RACINE="${PROJECT_SOURCE_DIR}"
        OMBRELIS_CONSTRUCTION="${PROJECT_BINARY_DIR}")
    target_link_libraries(${nom} PRIVATE ${T_BIBLIOTHEQUES} GTest::gmock GTest::gtest_main)
    if(WIN32)
        # Sous Wine (cmake/Windows.cmake) : le préfixe de la course est nettoyé à la fin.
        set(_proprietes FIXTURES_REQUIRED ombrelis_wine)
    endif()
    gtest_discover_tests(${nom} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
        PROPERTIES LABELS ${T_ETIQUETTE} ${_proprietes})
endfunction()
