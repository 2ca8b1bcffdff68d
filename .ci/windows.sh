#!/usr/bin/env bash
# CI for the Windows build: cross-builds a static brevalt.exe with MinGW-w64,
# packs it with README.md into a zip, and runs the end-to-end tests (the
# Linux-built gtest binary) against brevalt.exe under Wine.
# Needs: cmake g++ make libgtest-dev libgmock-dev sox
#        g++-mingw-w64-x86-64-posix wine wine64
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=2

# 1. brevalt.exe and the Windows zip.
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DBREVALT_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=Release
cmake --build build-win -j"$jobs" --target brevalt windows_zip
# Statically linked: nothing beyond the system DLLs.
if x86_64-w64-mingw32-objdump -p build-win/brevalt.exe | grep 'DLL Name' |
    grep -viE 'kernel32|msvcrt|user32|advapi32'; then
  echo "brevalt.exe needs DLLs that Windows does not have" >&2
  exit 1
fi
zip_file=$(echo build-win/brevalt-*-win64.zip)
listing=$(cd build-win && cmake -E tar tf "$(basename "$zip_file")")
[[ "$listing" == $'brevalt.exe\nREADME.md' ]] || { echo "unexpected zip contents: $listing" >&2; exit 1; }
echo "package: $zip_file"

# 2. The test binaries, built for Linux.
cmake -S . -B build-win-tests
cmake --build build-win-tests -j"$jobs" --target brevalt_e2e_tests

# 3. A private Wine prefix with one wineserver kept alive for the whole run,
#    so each start of brevalt.exe takes a fraction of a second. (No DLL
#    overrides: without mshtml Wine's desktop fails to start, and the first
#    console key press then waits 10 seconds for it.)
work=$(mktemp -d)
export WINEPREFIX="$work/prefix"
export WINEDEBUG=-all
unset DISPLAY
cleanup() {
  wineserver -k 2>/dev/null || true  # this run's own server: WINEPREFIX is ours
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$WINEPREFIX"
wineserver -p
wineboot -i >/dev/null 2>&1

# 4. The end-to-end tests against brevalt.exe.
BREVALT_TEST_BINARY="$PWD/build-win/brevalt.exe" BREVALT_TEST_WINE=wine \
  timeout 600 build-win-tests/tests/brevalt_e2e_tests --gtest_color=no
