#!/usr/bin/env bash
# The benchmark (not part of the test suite): times the whole tool on a
# generated archive shaped like a real one (3,000 sounds, 150 MiB, 50 of them
# patched) against standard tools doing the same file work: tar -xf of the
# tool's WAV files into a fresh directory, then cat of them into one file.
# Runs at 1x, 2x and 4x archive size, tool and baseline interleaved, each on a
# fresh new directory, all files in the page cache; prints medians, the
# median tool/baseline ratio and the tool's peak memory. Right after each
# run the tool runs again on the same directory, as a user re-runs it: its
# WAV files are then unchanged and need not be written again; the re-run's
# time and bytes written are compared with the first run's. Then once more
# after one patch line changed. Each first run is also timed without the
# syncing of the new pair to the disk (fsync made a no-op), to show what
# syncing costs. A run right after a first one checks the WAV files that
# the first run wrote by their hashes (their stamps lie within the file
# system's coarsest tick, 2 s, of its record); so the re-run is timed twice:
# right after the first run, and once the directory has settled, where a
# run with nothing to do checks stamps alone; the run 2.1 s after the first
# is timed too, with what it writes. Right after a first run, a re-run after
# one changed patch line is timed against a yardstick (bench/yardstick.c):
# plain C doing the least file work of a durable rebuild, with the same
# renames and syncs. At 1,275 sounds, a settled re-run is timed against a
# stat walk of both directories. At 1x, a
# run with --convert of 50 files of 3 s at 44.1 kHz is timed against
# converting each with sox and then running the tool.
#
#   bench/run.sh
#
# Builds what it needs in build-bench (Release). Takes a few minutes and
# about 4 GB of temporary space at 4x. Settings by environment:
#   BENCH_RUNS=7          runs of each at 1x
#   BENCH_RUNS_SCALED=3   runs of each at the larger scales
#   BENCH_SCALES="1 2 4"  archive sizes
#   BENCH_TMP=/tmp        where the work directory is made (removed at the end)
#   BREVALT=path          time another brevalt binary
#   BENCH_VS=path         also run this brevalt binary (an earlier version,
#                         say) interleaved, on a fresh directory of its own:
#                         its first run, its re-run, its settled re-run and
#                         its run after one line changed, compared with this
#                         build's, pair by pair
#   BENCH_CONVERT=0       leave out the conversion row (it needs sox)
#   BENCH_WALK=0          leave out the settled re-run at 1,275 sounds against
#                         a stat walk of both directories
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
runs=${BENCH_RUNS:-7}
runs_scaled=${BENCH_RUNS_SCALED:-3}
scales=${BENCH_SCALES:-1 2 4}

echo "building in $build (Release)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBREVALT_TESTS=OFF -DBREVALT_BENCH=ON \
    >/dev/null
cmake --build "$build" -j2 --target brevalt make_bench_archive bench_exec bench_nosync yardstick >/dev/null
tool=${BREVALT:-$build/brevalt}
generator=$build/bench/make_bench_archive
timer=$build/bench/bench_exec
nosync=$build/bench/libbench_nosync.so
yardstick=$build/bench/yardstick

work=$(mktemp -d "${BENCH_TMP:-${TMPDIR:-/tmp}}/brevalt-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "machine: $(nproc) cores, $(sed -n 's/^model name[^:]*: //p' /proc/cpuinfo | head -n 1)," \
    "$(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo), $(uname -sr)"
echo "date:    $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "tool:    $tool"
echo "work:    $work (on $(df -P "$work" | awk 'NR == 2 {print $1}'))"

# A new directory of the kind the user prepares: the patch list and the
# replacement WAV files only.
fresh_new_dir() {
    rm -rf "$work/new"
    mkdir "$work/new"
    cp "$work/archive/patch/"* "$work/new/"
    sync  # earlier runs' written files go to disk before the clock starts
}

run_tool() {
    fresh_new_dir
    (cd "$work" && "$timer" "$work/tool.times" "$tool" "$work/archive/old" "$work/new" \
        </dev/null >/dev/null)
}

# The same again on the directory that run_tool left. Then, once the
# directory has settled (a run more than 2 s after the WAV files were
# written, untimed, has checked them by their hashes and recorded them for
# good), once more: what a launcher that runs the tool before every start
# of the game pays.
rerun_tool() {
    sync
    (cd "$work" && "$timer" "$work/rerun.times" "$tool" "$work/archive/old" "$work/new" \
        </dev/null >/dev/null)
    sleep 2.1
    (cd "$work" && "$timer" "$work/after2s.times" "$tool" "$work/archive/old" "$work/new" \
        </dev/null >/dev/null)
    sync
    (cd "$work" && "$timer" "$work/settled.times" "$tool" "$work/archive/old" "$work/new" \
        </dev/null >/dev/null)
}

# With BENCH_VS, the other binary: a first run on a fresh directory, its
# re-run, its re-run once the directory has settled, and its run after one
# line changed.
run_vs() {
    [ -n "${BENCH_VS:-}" ] || return 0
    fresh_new_dir
    (cd "$work" && "$timer" "$work/vs.times" "$BENCH_VS" "$work/archive/old" "$work/new" </dev/null >/dev/null)
    sync
    (cd "$work" && "$timer" "$work/vs_rerun.times" "$BENCH_VS" "$work/archive/old" "$work/new" \
        </dev/null >/dev/null)
    sleep 2.1
    (cd "$work" && "$BENCH_VS" "$work/archive/old" "$work/new" </dev/null >/dev/null)
    sync
    (cd "$work" && "$timer" "$work/vs_settled.times" "$BENCH_VS" "$work/archive/old" "$work/new" \
        </dev/null >/dev/null)
    echo "4090#new_sound_1.wav" >>"$work/new/patch_list.txt"
    sync
    (cd "$work" && "$timer" "$work/vs_changed.times" "$BENCH_VS" "$work/archive/old" "$work/new" \
        </dev/null >/dev/null)
}

# After one patch line changed: one more replacement in an empty slot.
rerun_changed() {
    echo "4090#new_sound_1.wav" >>"$work/new/patch_list.txt"
    sync
    (cd "$work" && "$timer" "$work/changed.times" "$tool" "$work/archive/old" "$work/new" \
        </dev/null >/dev/null)
}

# Right after a first run, one patch line changed: the tool's re-run
# against the yardstick, the least file work that a durable rebuild takes
# (bench/yardstick.c), each after a first run of its own.
first_run_then_one_line_more() {
    fresh_new_dir
    (cd "$work" && "$tool" "$work/archive/old" "$work/new" </dev/null >/dev/null)
    echo "4090#new_sound_1.wav" >>"$work/new/patch_list.txt"
    sync
}
changed_right_after() {
    first_run_then_one_line_more
    (cd "$work" && "$timer" "$work/changed_now.times" "$tool" "$work/archive/old" "$work/new" \
        </dev/null >/dev/null)
}
yardstick_right_after() {
    first_run_then_one_line_more
    "$timer" "$work/yardstick.times" "$yardstick" "$work/archive/old" "$work/new" </dev/null >/dev/null
}

# A first run whose new pair is not synced to the disk.
run_tool_nosync() {
    fresh_new_dir
    (cd "$work" && LD_PRELOAD="$nosync" "$timer" "$work/nosync.times" "$tool" "$work/archive/old" \
        "$work/new" </dev/null >/dev/null)
}

run_baseline() {
    fresh_new_dir
    "$timer" "$work/baseline.times" sh -c 'tar -xf "$1" -C "$2" && cat "$2"/i_* >"$2/all.bin"' \
        sh "$work/wavs.tar" "$work/new" </dev/null >/dev/null
}

# Median of the numbers on standard input.
median() {
    sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

# The paired ratios of two times files (second / first, run by run) as
# "MEDIAN (LOWEST-HIGHEST)".
paired_ratios() {
    paste -d' ' "$1" "$2" | awk '{print $5 / $1}' | sort -g |
        awk '{v[NR] = $1} END {printf "%.2f (%.2f-%.2f)",
             (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2, v[1], v[NR]}'
}

# One row that sets two timed commands side by side: the median seconds of
# each, their paired ratio, and the median MB each wrote.
compare_row() {
    printf '%-6s %10.3f %10.3f %16s %14.1f %14.1f\n' "$1" \
        "$(cut -d' ' -f1 "$2" | median)" "$(cut -d' ' -f1 "$3" | median)" "$(paired_ratios "$2" "$3")" \
        "$(cut -d' ' -f4 "$2" | median | awk '{print $1 / 1e6}')" \
        "$(cut -d' ' -f4 "$3" | median | awk '{print $1 / 1e6}')"
}

results=$work/results
printf '%-6s %9s %7s %10s %10s %16s %9s %9s\n' scale "MiB" sounds "tool s" "base s" \
    "tool/base" "tool MB/s" "peak RSS" >"$results"
reruns=$work/reruns
printf '%-6s %10s %10s %16s %14s %14s\n' scale "first s" "re-run s" "re-run/first" \
    "first MB out" "re-run MB out" >"$reruns"
changed=$work/changed
printf '%-6s %10s %10s %16s %14s %14s\n' scale "first s" "changed s" "changed/first" \
    "first MB out" "changed MB out" >"$changed"
synced=$work/synced
printf '%-6s %10s %10s %16s %14s %14s\n' scale "no-sync s" "synced s" "synced/no-sync" \
    "no-sync MB" "synced MB" >"$synced"
settled=$work/settled
printf '%-6s %10s %10s %16s %14s %14s\n' scale "first s" "settled s" "settled/first" \
    "first MB out" "settled MB out" >"$settled"
after2s=$work/after2s
printf '%-6s %10s %10s %16s %14s %14s\n' scale "first s" "2.1 s on s" "2.1s-on/first" \
    "first MB out" "2.1 s on MB out" >"$after2s"
yard=$work/yard
printf '%-6s %10s %10s %16s %14s %14s\n' scale "yardstick s" "tool s" "tool/yardstick" \
    "yardstick MB" "tool MB out" >"$yard"
versus=$work/versus
printf '%-6s %-8s %10s %10s %16s %14s %14s\n' scale run "other s" "this s" "this/other" \
    "other MB out" "this MB out" >"$versus"

for scale in $scales; do
    n=$runs
    [ "$scale" = 1 ] || n=$runs_scaled
    rm -rf "$work/archive" "$work/wavs.tar" "$work/new"
    echo
    echo "scale ${scale}x: $("$generator" "$work/archive" "$scale")"
    archive_bytes=$(stat -c %s "$work/archive/old/sound.mul")

    # One run of the tool makes the WAV files for the baseline's tar file
    # and brings everything into the page cache.
    fresh_new_dir
    (cd "$work" && "$tool" "$work/archive/old" "$work/new" </dev/null >/dev/null)
    (cd "$work/new" && tar -cf "$work/wavs.tar" i_*)
    echo "tar file of the tool's WAV files: $(tar -tf "$work/wavs.tar" | wc -l) files," \
        "$(($(stat -c %s "$work/wavs.tar") / 1048576)) MiB"
    [ ! -f "$work/new/BRV_SOUNDS.html" ] ||
        echo "page of every sound: $(stat -c %s "$work/new/BRV_SOUNDS.html") bytes"
    run_baseline  # warms the tar file
    rm -f "$work/tool.times" "$work/baseline.times" "$work/rerun.times" "$work/settled.times" \
        "$work/changed.times" "$work/nosync.times" "$work/vs.times" "$work/vs_rerun.times" \
        "$work/vs_changed.times" "$work/vs_settled.times" "$work/after2s.times" "$work/changed_now.times" \
        "$work/yardstick.times"

    # Interleaved, the order swapped every time.
    for ((i = 0; i < n; i++)); do
        if ((i % 2 == 0)); then
            run_tool
            rerun_tool
            rerun_changed
            run_vs
            run_baseline
            run_tool_nosync
            changed_right_after
            yardstick_right_after
        else
            yardstick_right_after
            changed_right_after
            run_tool_nosync
            run_baseline
            run_vs
            run_tool
            rerun_tool
            rerun_changed
        fi
        printf '.'
    done
    echo
    timed=("$work/tool.times" "$work/rerun.times" "$work/settled.times" "$work/baseline.times"
           "$work/changed.times" "$work/nosync.times" "$work/after2s.times" "$work/changed_now.times"
           "$work/yardstick.times")
    [ -z "${BENCH_VS:-}" ] ||
        timed+=("$work/vs.times" "$work/vs_rerun.times" "$work/vs_settled.times" "$work/vs_changed.times")
    if awk '$3 != 0 {bad = 1} END {exit !bad}' "${timed[@]}"; then
        echo "error: a run failed (exit status in the third column):"
        paste "${timed[@]}"
        exit 1
    fi
    echo "runs (tool s, tool max RSS KiB | re-run s | baseline s):"
    paste "$work/tool.times" "$work/rerun.times" "$work/baseline.times" |
        awk '{printf "  %.3f %6d | %.3f | %.3f\n", $1, $2, $5, $9}'

    tool_median=$(cut -d' ' -f1 "$work/tool.times" | median)
    base_median=$(cut -d' ' -f1 "$work/baseline.times" | median)
    peak_kib=$(cat "$work/tool.times" "$work/rerun.times" "$work/settled.times" "$work/changed.times" | cut -d' ' -f2 |
        sort -g | tail -n 1)
    awk -v s="${scale}x" -v bytes="$archive_bytes" -v t="$tool_median" -v b="$base_median" \
        -v r="$(paired_ratios "$work/baseline.times" "$work/tool.times")" -v kib="$peak_kib" \
        'BEGIN {printf "%-6s %9.1f %7d %10.3f %10.3f %16s %9.0f %5.1f MiB\n",
                s, bytes / 1048576, 3000, t, b, r, bytes / 1e6 / t, kib / 1024}' >>"$results"

    compare_row "${scale}x" "$work/tool.times" "$work/rerun.times" >>"$reruns"
    compare_row "${scale}x" "$work/tool.times" "$work/settled.times" >>"$settled"
    compare_row "${scale}x" "$work/tool.times" "$work/changed.times" >>"$changed"
    compare_row "${scale}x" "$work/tool.times" "$work/after2s.times" >>"$after2s"
    compare_row "${scale}x" "$work/yardstick.times" "$work/changed_now.times" >>"$yard"
    compare_row "${scale}x" "$work/nosync.times" "$work/tool.times" >>"$synced"
    if [ -n "${BENCH_VS:-}" ]; then
        for row in "first vs tool" "re-run vs_rerun rerun" "settled vs_settled settled" "changed vs_changed changed"; do
            set -- $row
            printf '%-6s %-8s %s\n' "${scale}x" "$1" \
                "$(compare_row "" "$work/$2.times" "$work/${3:-$2}.times" | cut -c8-)" >>"$versus"
        done
    fi
done

# At 1,275 sounds, a settled re-run with nothing to do against a walk that
# stats every file of both directories (find -printf %s), interleaved.
walk_row=""
if [ "${BENCH_WALK:-1}" != 0 ]; then
    rm -rf "$work/archive" "$work/new"
    "$generator" "$work/archive" 1 1275 >/dev/null
    fresh_new_dir
    (cd "$work" && "$tool" "$work/archive/old" "$work/new" </dev/null >/dev/null)
    sleep 2.1
    (cd "$work" && "$tool" "$work/archive/old" "$work/new" </dev/null >/dev/null)
    sync
    rm -f "$work/walk.times" "$work/walked.times"
    for ((i = 0; i < runs * 3; i++)); do
        if ((i % 2 == 0)); then
            "$timer" "$work/walk.times" find "$work/new" "$work/archive/old" -printf %s </dev/null >/dev/null
            (cd "$work" && "$timer" "$work/walked.times" "$tool" "$work/archive/old" "$work/new" </dev/null >/dev/null)
        else
            (cd "$work" && "$timer" "$work/walked.times" "$tool" "$work/archive/old" "$work/new" </dev/null >/dev/null)
            "$timer" "$work/walk.times" find "$work/new" "$work/archive/old" -printf %s </dev/null >/dev/null
        fi
    done
    if awk '$3 != 0 {bad = 1} END {exit !bad}' "$work/walk.times" "$work/walked.times"; then
        echo "error: a run of the stat walk comparison failed"
        exit 1
    fi
    walk_row=$(compare_row "1275" "$work/walk.times" "$work/walked.times")
fi

# --convert of 50 files of 3 s at 44.1 kHz against sox converting each,
# then the tool, on the 1x archive.
convert_row=""
if [ "${BENCH_CONVERT:-1}" != 0 ] && command -v sox >/dev/null; then
    rm -rf "$work/archive" "$work/new"
    "$generator" "$work/archive" 1 >/dev/null
    mkdir -p "$work/sources"
    list=""
    for k in $(seq -w 1 50); do
        sox -n -r 44100 -c 2 -b 16 "$work/sources/s$k.wav" synth 3 sine $((200 + 10#$k * 30)) \
            sine $((3000 - 10#$k * 20)) vol 0.4 2>/dev/null
        list+="$((3000 + 10#$k))#s$k.wav"$'\n'
    done
    fresh_convert_dir() {
        rm -rf "$work/new"
        mkdir "$work/new"
        cp "$work/sources/"* "$work/new/"
        printf '%s' "$list" >"$work/new/patch_list.txt"
        sync
    }
    rm -f "$work/convert.times" "$work/soxed.times"
    for ((i = 0; i < runs; i++)); do
        fresh_convert_dir
        (cd "$work" && "$timer" "$work/convert.times" "$tool" --convert "$work/archive/old" "$work/new" \
            </dev/null >/dev/null)
        fresh_convert_dir
        (cd "$work" && "$timer" "$work/soxed.times" sh -c '
            for f in "$2"/s*.wav; do sox "$f" -r 11025 -c 2 -b 16 -e signed-integer "$f.tmp.wav" &&
                mv "$f.tmp.wav" "$f" || exit 1; done && "$1" "$3" "$2"' sh "$tool" "$work/new" \
            "$work/archive/old" </dev/null >/dev/null)
        printf '.'
    done
    echo
    if awk '$3 != 0 {bad = 1} END {exit !bad}' "$work/convert.times" "$work/soxed.times"; then
        echo "error: a conversion run failed"
        exit 1
    fi
    convert_row=$(compare_row "1x" "$work/soxed.times" "$work/convert.times")
    convert_peak=$(cut -d' ' -f2 "$work/convert.times" | sort -g | tail -n 1)
fi

echo
echo "medians of $runs runs at 1x and $runs_scaled at larger scales; tool/base is the median of"
echo "the paired ratios (lowest-highest); peak RSS is the highest of the tool's runs, first runs"
echo "and re-runs"
cat "$results"
echo
echo "re-runs on the same directory right after the first run, which check its WAV files by"
echo "their hashes (medians; re-run/first is the median of the paired ratios; MB out is what"
echo "the kernel counted as written to files):"
cat "$reruns"
echo
echo "re-runs once the directory has settled, with nothing to do:"
cat "$settled"
if [ -n "${BENCH_VS:-}" ]; then
    echo
    echo "this build against $BENCH_VS, each on a directory of its own:"
    cat "$versus"
fi
echo
echo "an unchanged re-run 2.1 s after a first run whose inputs were just made (MB out: what it"
echo "wrote; the run log alone is a few KB):"
cat "$after2s"
echo
echo "a re-run after one patch line changed (one more replacement), on the same directory:"
cat "$changed"
echo
echo "right after a first run, one patch line changed: the tool's re-run against the yardstick,"
echo "the least file work of a durable rebuild (bench/yardstick.c), each after a first run of its own:"
cat "$yard"
echo
echo "first runs with and without syncing the new pair to the disk (fsync a no-op):"
cat "$synced"
if [ -n "$walk_row" ]; then
    echo
    echo "1,275 sounds, settled, nothing to do: a stat walk of both directories (find -printf %s)"
    echo "against the tool's re-run, interleaved, $((runs * 3)) runs each:"
    printf '%-6s %10s %10s %16s %14s %14s\n' sounds "walk s" "tool s" "tool/walk" "walk MB out" "tool MB out"
    echo "$walk_row"
fi
if [ -n "$convert_row" ]; then
    echo
    echo "50 files of 3 s at 44.1 kHz: sox on each then the tool, against the tool with --convert"
    echo "(peak RSS with --convert: $((convert_peak / 1024)) MiB):"
    printf '%-6s %10s %10s %16s %14s %14s\n' scale "sox+tool s" "convert s" "convert/sox" \
        "sox MB out" "convert MB out"
    echo "$convert_row"
fi
