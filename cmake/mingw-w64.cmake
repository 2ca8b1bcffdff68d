# Cross build of a Windows brevalt.exe with MinGW-w64 (x86_64, posix thread
# model), for example:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DBREVALT_TESTS=OFF
# The executable is linked statically: the C and C++ runtimes are in it. A
# build with --convert (-DBREVALT_WIN_DEPS=PREFIX of .ci/windows-deps.sh) reads
# the DLL names of libsndfile and libsoxr from their import libraries and loads
# those DLLs when a run converts; they (and the ones they need) go beside
# brevalt.exe: the build copies them there, and into the zip.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BREVALT_MINGW_PREFIX x86_64-w64-mingw32)
find_program(CMAKE_CXX_COMPILER NAMES ${BREVALT_MINGW_PREFIX}-g++-posix ${BREVALT_MINGW_PREFIX}-g++
             REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${BREVALT_MINGW_PREFIX}-gcc-posix ${BREVALT_MINGW_PREFIX}-gcc)
find_program(CMAKE_RC_COMPILER NAMES ${BREVALT_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${BREVALT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Lets a Linux host run the cross-built programs, e.g. under ctest.
find_program(BREVALT_WINE NAMES wine wine64)
if(BREVALT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BREVALT_WINE})
endif()
