#!/usr/bin/env bash
# CI for the Windows build: cross-builds the sound libraries for --convert
# (.ci/windows-deps.sh, which keeps its result and builds again only when its
# sources or the compiler change), brevalt.exe with MinGW-w64 and its zip;
# checks what the zip holds, which DLLs each program in it needs and which
# Windows functions they import; runs the platform layer's tests built for
# Windows under Wine; and runs the end-to-end tests (the Linux-built gtest
# binary) under Wine against the brevalt.exe unpacked from the zip, with the
# DLLs beside it.
#
# The libraries go to $BREVALT_WIN_DEPS, else ~/.cache/brevalt-win-deps.
# Needs: cmake g++ make libgtest-dev libgmock-dev googletest sox libsox-fmt-all
#        g++-mingw-w64-x86-64-posix wine wine64 dpkg-dev (for apt-get source),
#        and the network to Debian's archive (windows-deps.sh reads its source
#        package lists on every run).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=2
# Wine takes Unix file names and arguments in the locale's character set;
# the tests use names in several scripts.
export LC_ALL=C.UTF-8
host=x86_64-w64-mingw32

work=$(mktemp -d)
wine_prefix=
cleanup() {
  # Only this run's own server, once there is one.
  if [[ -n $wine_prefix ]]; then WINEPREFIX=$wine_prefix wineserver -k 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "windows: $*" >&2; exit 1; }
# Runs a command with its output in a log; on failure shows the log's end.
q() {
  local rc=0
  "$@" >"$work/step.log" 2>&1 || rc=$?
  if ((rc != 0)); then
    echo "windows: '$*' failed with exit code $rc; the end of its log:" >&2
    tail -n 60 "$work/step.log" >&2
    exit "$rc"
  fi
}

# 1. The libraries: the prefix is the last line that the script writes.
deps=$(.ci/windows-deps.sh | tail -n 1)
[[ -d $deps/bin && -d $deps/licenses ]] || fail "windows-deps.sh gave no prefix ($deps)"

# 2. brevalt.exe with --convert, and the Windows zip.
q cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DBREVALT_WIN_DEPS="$deps" -DBREVALT_CONVERT=ON -DBREVALT_GTEST_SOURCE=/usr/src/googletest
rm -f build-win/brevalt-*-win64.zip  # so that the one zip there is this build's
q cmake --build build-win -j"$jobs" --target brevalt windows_zip brevalt_platform_tests brevalt_hold_file

# 3. What the zip holds: one folder with the stripped program, the user's
#    guide in CRLF lines, the project's licence, the four DLLs as the prefix
#    has them, every licence text of the prefix in licenses/, and xxHash's
#    (compiled into brevalt.exe) in licenses/xxhash/.
zips=(build-win/brevalt-*-win64.zip)
((${#zips[@]} == 1)) || fail "expected one zip in build-win, found: ${zips[*]}"
zip_file=${zips[0]}
folder=$(basename "$zip_file" .zip)
dir=$work/zip/$folder
dlls=(libmp3lame-0.dll libmpg123-0.dll libsndfile-1.dll libsoxr.dll)
mkdir "$work/zip"
(cd "$work/zip" && cmake -E tar xf "$OLDPWD/$zip_file")
listing=$(cd "$work/zip" && find . -mindepth 1 | sort)
expected=$(
  {
    printf './%s\n' "$folder"
    printf "./$folder/%s\n" brevalt.exe README.txt LICENSE "${dlls[@]}"
    (cd "$deps" && find licenses) | sed "s|^|./$folder/|"
    printf "./$folder/%s\n" licenses/xxhash licenses/xxhash/LICENSE
  } | sort -u
)
if [[ $listing != "$expected" ]]; then
  diff <(echo "$expected") <(echo "$listing") >&2 || true
  fail "unexpected zip contents (< expected, > found)"
fi
for dll in "${dlls[@]}"; do
  cmp -s "$dir/$dll" "$deps/bin/$dll" || fail "$dll in the zip differs from $deps/bin/$dll"
done
diff -r -x xxhash "$dir/licenses" "$deps/licenses" >/dev/null || fail "licenses/ in the zip differs from $deps/licenses"
cmp -s "$dir/licenses/xxhash/LICENSE" third_party/xxhash/LICENSE || fail "xxHash's licence is not in the zip"
cmp -s "$dir/LICENSE" LICENSE || fail "LICENSE in the zip differs from the project's"
if "$host-objdump" -h "$dir/brevalt.exe" | grep -q '\.debug'; then
  fail "brevalt.exe in the zip is not stripped"
fi
if [[ $(grep -c $'\r$' "$dir/README.txt") != $(wc -l <"$dir/README.txt") ]]; then
  fail "README.txt in the zip does not have CRLF line ends"
fi

# 4. The DLLs each program needs: brevalt.exe has the C and C++ runtimes in
#    it and needs Windows' own DLLs alone: it loads the two LGPL libraries it
#    calls by name, beside it, when a run converts, so it must not import
#    them (a run without --convert would load them, and brevalt.exe would
#    not start without them); each DLL needs Windows' own DLLs and the other
#    DLLs of the zip; and each DLL of the zip is needed.
system_dlls='kernel32|msvcrt|user32|advapi32|shell32|ws2_32|shlwapi|ole32|oleaut32|gdi32|winmm|bcrypt|api-ms-win-[a-z0-9-]+'
needs() { "$host-objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '[:upper:]' '[:lower:]' | sort; }
only() {  # file, then the DLLs besides Windows' own that it may need
  local allowed bad
  allowed=$(printf '%s\n' "$system_dlls" "${@:2}" | sed 's/\./\\./g' | paste -sd'|')
  bad=$(needs "$1" | grep -vxE "($allowed)(\\.dll)?" || true)
  [[ -z $bad ]] || fail "${1##*/} needs DLLs that are neither Windows' nor in the zip: ${bad//$'\n'/ }"
}
needed=$(needs "$dir/brevalt.exe")
for dll in libsndfile-1.dll libsoxr.dll; do
  if grep -qx "$dll" <<<"$needed"; then fail "brevalt.exe imports $dll, which it is to load only when a run converts"; fi
  grep -qaF "$dll" "$dir/brevalt.exe" || fail "brevalt.exe does not name $dll, which it loads: built without --convert?"
  needed+=$'\n'$dll
done
only "$dir/brevalt.exe"
for dll in "${dlls[@]}"; do
  mapfile -t others < <(printf '%s\n' "${dlls[@]}" | grep -vx "$dll")
  only "$dir/$dll" "${others[@]}"
  needed+=$'\n'$(needs "$dir/$dll")
done
for dll in "${dlls[@]}"; do
  grep -qx "$dll" <<<"$needed" || fail "$dll is in the zip but nothing needs it"
done

# 5. The Windows functions that brevalt.exe and the DLLs import: each must be
#    in .ci/windows-imports.txt, the list of those checked to be in Windows 7
#    (the build declares Windows 7, but a library may call further). Wine
#    answers as Windows 10 would, so the tests below would not catch one
#    that Windows 7 lacks.
imports() {
  "$host-objdump" -p "$1" |
    awk '/^\tDLL Name:/ {dll = tolower($3); next} /^\t[0-9a-f]+\t +[0-9]+  [A-Za-z_]/ {print dll, $3}'
}
zip_dlls=$(printf '%s\n' "${dlls[@]}" | sed 's/\./\\./g' | paste -sd'|')
imported=$(for file in "$dir/brevalt.exe" "${dlls[@]/#/$dir/}"; do imports "$file"; done |
  grep -vE "^($zip_dlls) " | sort -u)
[[ -n $imported ]] || fail "found no imports in brevalt.exe: has objdump's output changed?"
unchecked=$(comm -23 <(echo "$imported") <(grep -v '^#' .ci/windows-imports.txt | sed '/^$/d' | sort -u))
if [[ -n $unchecked ]]; then
  fail "imports that are not in .ci/windows-imports.txt: ${unchecked//$'\n'/, }; check that Windows 7 has each, then add it"
fi
unused=$(comm -13 <(echo "$imported") <(grep -v '^#' .ci/windows-imports.txt | sed '/^$/d' | sort -u))
[[ -z $unused ]] || echo "windows: note: no longer imported, may leave .ci/windows-imports.txt: ${unused//$'\n'/, }"
echo "windows: package $zip_file ($(stat -c %s "$zip_file") bytes) checked"

# 6. The test binaries, built for Linux.
q cmake -S . -B build-win-tests -DBREVALT_TESTS=ON
q cmake --build build-win-tests -j"$jobs" --target brevalt_e2e_tests

# 7. A private Wine prefix with one wineserver kept alive for the whole run,
#    so each start of brevalt.exe takes a fraction of a second. (No DLL
#    overrides: without mshtml Wine's desktop fails to start, and the first
#    console key press then waits 10 seconds for it.)
export WINEDEBUG=-all
unset DISPLAY
wine_prefix=$work/prefix
mkdir -p "$wine_prefix"
export WINEPREFIX=$wine_prefix
wineserver -p >/dev/null 2>&1 </dev/null
wineboot -i >/dev/null 2>&1 </dev/null

# 8. The platform layer's own tests, built for Windows.
timeout 300 wine build-win/brevalt_platform_tests.exe --gtest_color=no --gtest_brief=1

# 9. The end-to-end tests against the brevalt.exe of the zip; a program
#    that holds a file open as the running game does, for the tests of a
#    game's file in use.
BREVALT_TEST_BINARY="$dir/brevalt.exe" BREVALT_TEST_WINE=wine \
  BREVALT_TEST_HOLD_FILE="$PWD/build-win/brevalt_hold_file.exe" \
  timeout 900 build-win-tests/tests/brevalt_e2e_tests --gtest_color=no --gtest_brief=1
