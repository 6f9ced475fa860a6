#!/bin/sh
# Runs fuzz targets for a bounded time each:
#   fuzz/run.sh BUILD_DIR SECONDS [TARGET...]   (default: every fuzz_* in BUILD_DIR)
# Each target keeps its growing corpus and any crash input under fuzz-out/<target>/
# and reads the seed corpus fuzz/corpus/<target>/. Exit status 1 when any target
# found a fault; its log tail and crash files are named.
set -u
cd "$(dirname "$0")/.."
root=$(pwd)
build=$1
seconds=$2
shift 2
targets="$*"
if [ -z "$targets" ]; then
  for f in "$build"/fuzz_*; do targets="$targets ${f##*/fuzz_}"; done
fi

failed=""
for t in $targets; do
  out="$root/fuzz-out/$t"
  mkdir -p "$out/corpus"
  dict=""
  [ -f "$root/fuzz/dict/$t.dict" ] && dict="-dict=$root/fuzz/dict/$t.dict"
  case $t in options|dispatch|console) dict="-dict=$root/fuzz/dict/args.dict" ;; esac
  printf 'fuzz %-10s %ss ... ' "$t" "$seconds"
  # -timeout catches a hang on one input; -rss_limit_mb a runaway allocation.
  if "$root/$build/fuzz_$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$out/" $dict \
      "$out/corpus" "$root/fuzz/corpus/$t" >"$out/log" 2>&1; then
    grep -h 'stat::number_of_executed_units' "$out/log" | awk '{print "ok,", $2, "runs"}'
  else
    echo "FAULT"
    failed="$failed $t"
    tail -n 40 "$out/log"
    ls "$out"/crash-* "$out"/timeout-* "$out"/oom-* "$out"/leak-* 2>/dev/null
  fi
done
if [ -n "$failed" ]; then
  echo "fuzz: faults found by:$failed (inputs under fuzz-out/<target>/)" >&2
  exit 1
fi
