#!/usr/bin/env bash
# Hostile input: the whole test suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, then every libFuzzer target for a bounded time.
# Needs clang and libclang-rt-14-dev (the fuzzer and sanitizer runtimes).
#
#   BREVALT_FUZZ_SECONDS  seconds per fuzz target (default 60); the targets
#                         run two at a time, and each one's inputs a second
#                         are printed at the end
#   BREVALT_FUZZ_WORK     where corpora and crash inputs go (default: a new
#                         temporary directory, kept when a target fails)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${BREVALT_FUZZ_SECONDS:-60}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# libsndfile leaks libvorbis's state when it gives up on a damaged Ogg file:
# not ours to mend, so leaks inside those libraries are not counted.
suppressions=$(mktemp)
printf 'leak:libvorbis.so\nleak:libsndfile.so\nleak:libogg.so\n' >"$suppressions"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$suppressions}"

echo "== sanitizer build and test suite"
cmake -S . -B build-asan -DBREVALT_TESTS=ON -DBREVALT_SANITIZE=ON -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_COMPILER=clang
cmake --build build-asan -j2
ctest --test-dir build-asan --output-on-failure -j2 -LE large

echo "== fuzz targets, ${seconds} s each"
cmake -S . -B build-fuzz -DBREVALT_FUZZ=ON -DBREVALT_TESTS=OFF -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_COMPILER=clang
cmake --build build-fuzz -j2

work="${BREVALT_FUZZ_WORK:-$(mktemp -d "${TMPDIR:-/tmp}/brevalt-fuzz-work-XXXXXX")}"
mkdir -p "$work"
build-fuzz/fuzz/make_fuzz_seeds "$work/seeds"
# Sound files of several forms for the conversion, made by sox.
mkdir -p "$work/seeds/convert"
for form in "a.wav:-r 22050 -c 1 -b 24" "b.ogg:-r 8000 -c 1" "c.flac:-r 8000 -c 2" "d.mp3:-r 8000 -c 1" \
            "e.aiff:-r 11025 -c 2 -b 8" "f.wav:-r 48000 -c 2 -e floating-point -b 32"; do
  sox -n ${form#*:} "$work/seeds/convert/${form%%:*}" synth 0.05 sine 440 2>/dev/null || true
done

# Runs one target; its log goes to $work/NAME.log.
run_target() {
  local name="$1"
  mkdir -p "$work/corpus/$name" "$work/crashes/$name"
  # Standard input from /dev/null: nothing the tool does may wait for it.
  # libmpg123 tells of damaged MP3 data on standard error: not kept.
  local extra=()
  [[ "$name" == convert ]] && extra=(-close_fd_mask=2 -max_len=16384)
  # A whole run syncs its journal and its pair: on a memory file system
  # where there is one, so that it costs no disk time.
  local scratch=${TMPDIR:-/tmp}
  [[ "$name" == whole_run && -d /dev/shm ]] && scratch=/dev/shm
  TMPDIR=$scratch "build-fuzz/fuzz/fuzz_$name" -max_total_time="$seconds" -print_final_stats=1 \
    -timeout=30 -rss_limit_mb=2048 -max_len=8192 "${extra[@]}" \
    -artifact_prefix="$work/crashes/$name/" \
    "$work/corpus/$name" "$work/seeds/$name" </dev/null >"$work/$name.log" 2>&1
}

targets=(index_reader wav_reader patch_list whole_run extraction_record)
[[ -x build-fuzz/fuzz/fuzz_convert ]] && targets+=(convert)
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
  rate="$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$work/$name.log" | grep -o '[0-9]*$' || true)"
  if [[ "${status[$name]}" -ne 0 ]] || grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|invariant broken' "$work/$name.log"; then
    echo "fuzz_$name: FAILED (exit ${status[$name]}, ${runs:-?} inputs run); log: $work/$name.log"
    tail -n 40 "$work/$name.log"
    ls -l "$work/crashes/$name" || true
    failed=1
  else
    echo "fuzz_$name: ok, ${runs:-?} inputs run in ${seconds} s, ${rate:-?} inputs a second"
  fi
done

if [[ "$failed" -ne 0 ]]; then
  echo "fuzzing found a fault; inputs and logs are in $work"
  exit 1
fi
[[ -n "${BREVALT_FUZZ_WORK:-}" ]] || rm -rf "$work"
echo "fuzzing: all targets passed"
