#!/usr/bin/env bash
# Hostile input: the whole test suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, then every libFuzzer target for a bounded time.
# Needs clang and libclang-rt-14-dev (the fuzzer and sanitizer runtimes).
#
#   BREVALT_FUZZ_SECONDS  seconds per fuzz target (default 60); the targets
#                         run two at a time
#   BREVALT_FUZZ_WORK     where corpora and crash inputs go (default: a new
#                         temporary directory, kept when a target fails)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${BREVALT_FUZZ_SECONDS:-60}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

echo "== sanitizer build and test suite"
cmake -S . -B build-asan -DBREVALT_TESTS=ON -DBREVALT_SANITIZE=ON -DCMAKE_CXX_COMPILER=clang++
cmake --build build-asan -j2
ctest --test-dir build-asan --output-on-failure -j2

echo "== fuzz targets, ${seconds} s each"
cmake -S . -B build-fuzz -DBREVALT_FUZZ=ON -DBREVALT_TESTS=OFF -DCMAKE_CXX_COMPILER=clang++
cmake --build build-fuzz -j2 --target fuzz_index_reader fuzz_wav_reader fuzz_patch_list fuzz_extraction_record \
  fuzz_whole_run make_fuzz_seeds

work="${BREVALT_FUZZ_WORK:-$(mktemp -d "${TMPDIR:-/tmp}/brevalt-fuzz-work-XXXXXX")}"
mkdir -p "$work"
build-fuzz/fuzz/make_fuzz_seeds "$work/seeds"

# Runs one target; its log goes to $work/NAME.log.
run_target() {
  local name="$1"
  mkdir -p "$work/corpus/$name" "$work/crashes/$name"
  # Standard input from /dev/null: nothing the tool does may wait for it.
  "build-fuzz/fuzz/fuzz_$name" -max_total_time="$seconds" -print_final_stats=1 \
    -timeout=30 -rss_limit_mb=2048 -max_len=8192 \
    -artifact_prefix="$work/crashes/$name/" \
    "$work/corpus/$name" "$work/seeds/$name" </dev/null >"$work/$name.log" 2>&1
}

targets=(index_reader wav_reader patch_list whole_run extraction_record)
declare -A status
for ((i = 0; i < ${#targets[@]}; i += 2)); do
  pids=()
  for name in "${targets[@]:i:2}"; do
    run_target "$name" &
    pids+=("$!:$name")
  done
  for entry in "${pids[@]}"; do
    pid="${entry%%:*}"
    name="${entry#*:}"
    if wait "$pid"; then status[$name]=0; else status[$name]=$?; fi
  done
done

failed=0
for name in "${targets[@]}"; do
  runs="$(grep -o 'stat::number_of_executed_units: [0-9]*' "$work/$name.log" | grep -o '[0-9]*$' || true)"
  if [[ "${status[$name]}" -ne 0 ]] || grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|invariant broken' "$work/$name.log"; then
    echo "fuzz_$name: FAILED (exit ${status[$name]}, ${runs:-?} inputs run); log: $work/$name.log"
    tail -n 40 "$work/$name.log"
    ls -l "$work/crashes/$name" || true
    failed=1
  else
    echo "fuzz_$name: ok, ${runs:-?} inputs run in ${seconds} s"
  fi
done

if [[ "$failed" -ne 0 ]]; then
  echo "fuzzing found a fault; inputs and logs are in $work"
  exit 1
fi
[[ -n "${BREVALT_FUZZ_WORK:-}" ]] || rm -rf "$work"
echo "fuzzing: all targets passed"
