#!/usr/bin/env bash
# clang-tidy over the tool's own code (.clang-tidy; the tests have their
# own settings in tests/.clang-tidy), every finding an error. Needs a build
# directory whose compile_commands.json it reads (default: build). With
# --all, the tests too (several minutes more).
#
#   .ci/tidy.sh [--all] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

pattern='^(main|page|slots|soundfiles|ownfiles|wav|patch|common|platform|sample)/'
if [[ "${1:-}" == --all ]]; then
  pattern='^(main|page|slots|soundfiles|ownfiles|wav|patch|common|platform|sample|tests)/'
  shift
fi
build=${1:-build}
[[ -f "$build/compile_commands.json" ]] || { echo "no $build/compile_commands.json: configure first" >&2; exit 1; }
# The Windows side is not compiled here: its compile command is missing.
mapfile -t files < <(git ls-files '*.cpp' | grep -E "$pattern" | grep -v '_win\.cpp$')
echo "clang-tidy: ${#files[@]} files"
# clang-tidy exits non-zero for a finding: the log decides.
printf '%s\n' "${files[@]}" | xargs -P2 -n4 clang-tidy -p "$build" --quiet >"$build/tidy.log" 2>/dev/null || true
if grep -E '(warning|error):' "$build/tidy.log"; then
  echo "clang-tidy found the above" >&2
  exit 1
fi
echo "clang-tidy: clean"
