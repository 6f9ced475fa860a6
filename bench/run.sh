#!/bin/sh
# make bench: runs the benchmark programs built in $1 (default build-bench)
# and writes BENCHMARKS.md at the top of the source tree: the machine, the
# commands, the figures of this one run, and the analysis kept in
# bench/analysis.md. Every goal is a ratio or a growth rate measured side by
# side in this run, because absolute times drift on shared machines.
#   SCAN_COUNTS=0,2000,10000,30000 SCAN_RUNS=9 SCAN_CPU=N COLD_RUNS=9 OUTPUT_RUNS=9 \
#       bench/run.sh build-bench
# The scan runs twice, with a crowd whose scores differ and one whose scores
# all tie; every command of it is pinned to processor SCAN_CPU (default the
# last one), so that runs do not wander between processors.
set -eu

build=${1:-build-bench}
src=$(cd "$(dirname "$0")/.." && pwd)
out="$src/BENCHMARKS.md"
counts=${SCAN_COUNTS:-0,2000,10000,30000}
runs=${SCAN_RUNS:-9}
cpu=${SCAN_CPU:-$(($(nproc) - 1))}
cold=${COLD_RUNS:-9}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

killrank="$build/killrank"
floor="$build/bench/killrank_scan_floor"
compare="$build/bench/killrank_scan_compare"
window="$build/bench/killrank_window_bench"
for b in "$killrank" "$floor" "$compare" "$window" "$build/bench/killrank_png_once" \
    "$build/bench/killrank_output_compare" "$build/bench/killrank_live_refresh"; do
    [ -x "$b" ] || { echo "bench: $b is missing (make bench builds it)" >&2; exit 1; }
done

: > "$work/scan.md"
for crowd in distinct tied; do
    echo "bench: scan at $counts processes, $crowd crowd ($runs runs each)" >&2
    "$compare" --killrank "$killrank" --floor "$floor" --counts "$counts" --runs "$runs" \
        --crowd "$crowd" --cpu "$cpu" >> "$work/scan.md" ||
        echo "bench: the $crowd crowd's scan failed (its section says why)" >&2
    echo >> "$work/scan.md"
done

output="$build/bench/killrank_output_compare"
echo "bench: outputs and console-log counts at $counts processes" >&2
"$output" --killrank "$killrank" --counts "$counts" --runs "${OUTPUT_RUNS:-9}" > "$work/output.md"

# System calls per process of one ranking, counted by strace (when present)
# on the machine as it is, without the idle crowd.
syscalls() {
    procs=$(ls /proc | grep -c '^[0-9]')
    strace -f -c -o "$work/strace.txt" "$@" > /dev/null 2>&1 || return 0
    awk -v p="$procs" '$NF == "total" { printf "%.1f", $4 / p }' "$work/strace.txt"
}
if command -v strace > /dev/null 2>&1; then
    {
        echo
        echo "System calls per process listed (strace -c, $(ls /proc | grep -c '^[0-9]') processes):" \
             "killrank -n 10 $(syscalls "$killrank" -n 10)," \
             "floor $(syscalls "$floor" -n 10)," \
             "ps $(syscalls ps -eo pid,comm,oom,oomadj,rss --sort=-oom)."
        for tool in killrank floor; do
            if [ $tool = killrank ]; then set -- "$killrank" -n 10; else set -- "$floor" -n 10; fi
            strace -f -c -o "$work/strace.txt" "$@" > /dev/null 2>&1 || continue
            echo
            echo "$tool, calls by system call:"
            awk '/^ *[0-9.]+ +[0-9.]+ +[0-9]+ +[0-9]+/ && $NF != "total" {
                 printf "%s%s %s", sep, $NF, $4; sep = ", " } END { print "" }' "$work/strace.txt"
        done
    } >> "$work/scan.md"
fi

# Instructions in user space, counted by callgrind: repeatable where times
# drift. Ir of one function (inclusive) from callgrind_annotate.
ir_of() { # out-file function-prefix
    callgrind_annotate --inclusive=yes --threshold=100 "$1" 2>/dev/null |
        awk -v f="$2" 'index($0, ":" f "(") { gsub(",", "", $1); print $1; exit }'
}
callgrind() { # out-file function command...
    o=$1; f=$2; shift 2
    valgrind --tool=callgrind --callgrind-out-file="$o" --collect-atstart=no \
        --toggle-collect="$f(*" "$@" > /dev/null 2>&1
}
if command -v valgrind > /dev/null 2>&1; then
    echo "bench: instruction counts (callgrind)" >&2
    pngonce="$build/bench/killrank_png_once"
    {
        echo "### Instruction counts (callgrind, user space only)"
        echo
        echo "| subject | instructions | per unit |"
        echo "|---|---:|---:|"
        procs=$(ls /proc | grep -c '^[0-9]')
        callgrind "$work/cg.scan" rank_machine "$killrank" -n 10
        ir=$(ir_of "$work/cg.scan" rank_machine)
        echo "| killrank rank_machine (scan and selection), $procs processes | $ir | $((ir / procs)) per process |"
        callgrind "$work/cg.floor" "(anonymous namespace)::scan" "$floor" -n 10
        ir=$(ir_of "$work/cg.floor" "(anonymous namespace)::scan")
        echo "| floor scan, $procs processes | $ir | $((ir / procs)) per process |"
        for size in "760 560" "1920 1080"; do
            set -- $size
            raw=$(( $2 * (1 + 3 * $1) ))
            callgrind "$work/cg.png" write_png "$pngonce" "$1" "$2" "$work/once.png"
            all=$(ir_of "$work/cg.png" write_png)
            crc=$(ir_of "$work/cg.png" write_png_chunk)
            zlib=$(ir_of "$work/cg.png" zlib_stored)
            echo "| write_png $1 x $2 ($raw raw bytes) | $all | $(awk -v a="$all" -v r="$raw" 'BEGIN { printf "%.1f", a / r }') per byte |"
            echo "| - of which write_png_chunk (CRC-32 and the copy into the file bytes) | $crc | $(awk -v a="$crc" -v r="$raw" 'BEGIN { printf "%.1f", a / r }') per byte |"
            echo "| - of which zlib_stored (stored blocks, Adler-32) | $zlib | $(awk -v a="$zlib" -v r="$raw" 'BEGIN { printf "%.1f", a / r }') per byte |"
        done
    } > "$work/counts.md"
fi

live="$build/bench/killrank_live_refresh"
echo "bench: the live window at 10,000 processes, bare and under openbox (${LIVE_SECONDS:-60} s at idle each)" >&2
"$live" --killrank "$killrank" --procs 10000 --seconds "${LIVE_SECONDS:-60}" > "$work/live.md" \
    || echo "bench: a Tab was not seen drawn in every round (figures kept)" >&2

echo "bench: window, shapes, capture and PNG" >&2
"$window" --markdown "$work/window.md" --cold-runs "$cold" >&2

model=$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //') # $cpu stays the processor pinned to
{
    echo "# Benchmarks"
    echo
    echo "Written by \`make bench\` on $(date -u '+%Y-%m-%d %H:%M UTC') from commit" \
         "$(git -C "$src" rev-parse --short HEAD 2>/dev/null || echo unknown)."
    echo "Absolute times drift on shared machines; every goal below is a ratio or a growth"
    echo "rate of figures measured side by side in this one run."
    echo
    echo "## Machine"
    echo
    echo "- CPU: $model, $(nproc) cores online"
    echo "- memory: $(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)"
    echo "- kernel: $(uname -sr); $(. /etc/os-release 2>/dev/null && echo "$PRETTY_NAME")"
    echo "- compiler: $(c++ --version | head -1); build type Release"
    echo "- procps: $(ps --version 2>&1 | head -1); X server: Xvfb (private, 1280 x 1024 x 24)"
    echo "- limits: max user processes (ulimit -u) $(awk '/^Max processes/ { print $3 }' /proc/self/limits)," \
         "pid_max $(cat /proc/sys/kernel/pid_max)"
    echo
    echo "## Goals at a glance"
    echo
    grep -h -E '^- .*\*\*(met|missed)\*\*' "$work/scan.md" "$work/output.md" "$work/window.md" \
        "$work/live.md"
    echo
    echo "## Commands"
    echo
    echo '```'
    echo "make bench        # scripts/deps.sh bench; cmake Release in build-bench; bench/run.sh"
    echo "$compare --killrank $killrank --floor $floor --counts $counts --runs $runs --crowd distinct --cpu $cpu"
    echo "$compare --killrank $killrank --floor $floor --counts $counts --runs $runs --crowd tied --cpu $cpu"
    echo "$output --killrank $killrank --counts $counts --runs ${OUTPUT_RUNS:-9}"
    echo "$window --markdown FILE --cold-runs $cold"
    echo "$live --killrank $killrank --procs 10000 --seconds ${LIVE_SECONDS:-60}"
    echo '```'
    echo
    echo "## Figures"
    echo
    cat "$work/scan.md"
    echo
    cat "$work/output.md"
    echo
    cat "$work/window.md"
    echo
    cat "$work/live.md"
    [ -f "$work/counts.md" ] && cat "$work/counts.md" && echo
    cat "$src/bench/analysis.md"
} > "$out"
echo "bench: wrote $out" >&2
