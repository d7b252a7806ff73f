# Chaîne de compilation croisée vers Windows 64 bits (MinGW-w64, fils POSIX) :
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DOMBRELIS_DEPENDANCES_WINDOWS=$(outils/dependances-windows.sh) …
# Les bibliothèques construites par outils/dependances-windows.sh (ICU, libsodium,
# Brotli, GoogleTest) sont cherchées dans cette racine, pkg-config compris.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
# Les essais de compilation de CMake doivent voir la même racine.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES OMBRELIS_DEPENDANCES_WINDOWS)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${OMBRELIS_DEPENDANCES_WINDOWS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Les paquets sans binaire (nlohmann_json) viennent de l'hôte.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
if(OMBRELIS_DEPENDANCES_WINDOWS)
    # Jamais les .pc de l'hôte : ils décrivent des bibliothèques Linux.
    set(ENV{PKG_CONFIG_LIBDIR} ${OMBRELIS_DEPENDANCES_WINDOWS}/lib/pkgconfig)
    set(ENV{PKG_CONFIG_PATH} "")
endif()
