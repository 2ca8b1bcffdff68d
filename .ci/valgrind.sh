#!/usr/bin/env bash
# The end-to-end tests with every run of the tool under valgrind's memcheck:
# any invalid access, use of uninitialised memory or leak makes that run
# exit 99, so its test fails. Uses the normal build in build/ (or $1).
# Needs valgrind.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-build}"
cmake -S . -B "$build" -DBREVALT_TESTS=ON
cmake --build "$build" -j2 --target brevalt brevalt_e2e_tests
# libsndfile leaves libvorbis's state behind when it gives up on a damaged
# Ogg file: not ours to mend, so leaks inside those libraries do not count.
suppressions=$(mktemp)
trap 'rm -f "$suppressions"' EXIT
for library in libvorbis libogg libsndfile; do
  printf '{\n   %s\n   Memcheck:Leak\n   ...\n   obj:*/%s.so*\n}\n' "$library-leak" "$library" >>"$suppressions"
done
export BREVALT_TEST_WRAPPER="valgrind --leak-check=full --error-exitcode=99 -q --suppressions=$suppressions"
"$build/tests/brevalt_e2e_tests"
