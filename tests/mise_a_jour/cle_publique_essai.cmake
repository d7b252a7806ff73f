# cmake -DCLE=<Base64> -P cle_publique_essai.cmake : finit en erreur si la clé est refusée.
include(${CMAKE_CURRENT_LIST_DIR}/../../src/configuration/cle_publique.cmake)
_ombrelis_verifier_cle("${CLE}")
