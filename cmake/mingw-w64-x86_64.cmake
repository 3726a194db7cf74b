# Cross build for 64-bit Windows with mingw-w64 (Debian's
# g++-mingw-w64-x86-64-posix and binutils-mingw-w64-x86-64).
#
# The -posix compilers use winpthreads for the C++ threading support. Every
# binary links the compiler's runtime (libgcc, libstdc++, winpthread)
# statically, so that Quorline.p and the programs need nothing beyond the
# system DLLs: no mingw DLL has to travel beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QL_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QL_MINGW_TRIPLET}-windres)

# Headers and libraries come from the mingw-w64 tree only; build tools from
# the machine. Host-side header-only libraries are staged separately (see
# cmake/CrossDependencies.cmake), never through /usr/include.
set(CMAKE_FIND_ROOT_PATH /usr/${QL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

