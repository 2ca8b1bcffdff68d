#!/usr/bin/env bash
# CI for the Windows build: cross-builds a static brevalt.exe with MinGW-w64
# and its zip, checks what the zip holds, and runs the end-to-end tests (the
# Linux-built gtest binary) under Wine against the brevalt.exe unpacked from
# the zip.
# Needs: cmake g++ make libgtest-dev libgmock-dev sox
#        g++-mingw-w64-x86-64-posix wine wine64
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=2
# Wine takes Unix file names and arguments in the locale's character set;
# the tests use names in several scripts.
export LC_ALL=C.UTF-8

# 1. brevalt.exe and the Windows zip, configured with the toolchain file alone.
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release
cmake --build build-win -j"$jobs" --target brevalt windows_zip
# Statically linked: nothing beyond the system DLLs.
if x86_64-w64-mingw32-objdump -p build-win/brevalt.exe | grep 'DLL Name' |
    grep -viE 'kernel32|msvcrt|user32|advapi32|shell32'; then
  echo "brevalt.exe needs DLLs that Windows does not have" >&2
  exit 1
fi

work=$(mktemp -d)
# One folder with the stripped program and the user's guide in CRLF lines.
zip_file=$(echo build-win/brevalt-*-win64.zip)
folder=$(basename "$zip_file" .zip)
(cd "$work" && cmake -E tar xf "$OLDPWD/$zip_file")
listing=$(cd "$work" && find . -mindepth 1 | sort)
expected=$(printf './%s\n./%s/README.txt\n./%s/brevalt.exe' "$folder" "$folder" "$folder")
[[ "$listing" == "$expected" ]] || { echo "unexpected zip contents: $listing" >&2; exit 1; }
if x86_64-w64-mingw32-objdump -h "$work/$folder/brevalt.exe" | grep -q '\.debug'; then
  echo "brevalt.exe in the zip is not stripped" >&2
  exit 1
fi
if [[ $(grep -c $'\r$' "$work/$folder/README.txt") != $(wc -l <"$work/$folder/README.txt") ]]; then
  echo "README.txt in the zip does not have CRLF line ends" >&2
  exit 1
fi
echo "package: $zip_file ($(stat -c %s "$work/$folder/brevalt.exe") bytes of brevalt.exe)"

# 2. The test binaries, built for Linux.
cmake -S . -B build-win-tests -DBREVALT_TESTS=ON
cmake --build build-win-tests -j"$jobs" --target brevalt_e2e_tests

# 3. A private Wine prefix with one wineserver kept alive for the whole run,
#    so each start of brevalt.exe takes a fraction of a second. (No DLL
#    overrides: without mshtml Wine's desktop fails to start, and the first
#    console key press then waits 10 seconds for it.)
export WINEPREFIX="$work/prefix"
export WINEDEBUG=-all
unset DISPLAY
cleanup() {
  wineserver -k 2>/dev/null || true  # this run's own server: WINEPREFIX is ours
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$WINEPREFIX"
wineserver -p >/dev/null 2>&1 </dev/null
wineboot -i >/dev/null 2>&1 </dev/null

# 4. The end-to-end tests against the brevalt.exe of the zip.
BREVALT_TEST_BINARY="$work/$folder/brevalt.exe" BREVALT_TEST_WINE=wine \
  timeout 900 build-win-tests/tests/brevalt_e2e_tests --gtest_color=no
