#!/usr/bin/env bash
# Runs every benchmark program (bench_*) of the build tree in full; each prints its own figures. A benchmark
# that misses a target, or fails, does not stop the run: every program runs to its end, and a closing list
# names those that missed with the lines that say so. The exit status is 0 when every target was met, 1 when
# any was missed or a benchmark failed.
#
# A program tells of a miss by its exit status (not 0) or by a line holding one of the markers below; the
# benchmarks print "MISSED" beside a figure over its target (some older ones "FAIL", "OVER", "ABOVE TARGET"
# or "N target(s) missed").
#
# BENCH_RUNS=N (default 1) runs each program N times in a row and then prints the minimum, median and maximum of
# every ratio it printed (scripts/bench_summary.py); a miss in any run counts. BENCH_ONLY="bench_a bench_b"
# runs only the programs named. For example: BENCH_RUNS=3 BENCH_ONLY=bench_books make bench
set -uo pipefail
build=${1:-build}
runs=${BENCH_RUNS:-1}
only=${BENCH_ONLY:-}
case $runs in ''|*[!0-9]*|0) echo "BENCH_RUNS must be a whole number above 0, not '$runs'" >&2; exit 2 ;; esac
here=$(cd "$(dirname "$0")" && pwd)
markers='MISSED|FAIL|[[:space:]]OVER([[:space:]]|$)|ABOVE TARGET|target\(s\) missed'
logs=$(mktemp -d "${TMPDIR:-/tmp}/bench-logs.XXXXXX")
trap 'rm -rf "$logs"' EXIT
found=0
missed=()
details=()
for b in "$build"/bench/bench_*; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  name=$(basename "$b")
  if [ -n "$only" ] && [[ " $only " != *" $name "* ]]; then continue; fi
  found=1
  failed=0
  summary=()
  for run in $(seq 1 "$runs"); do
    log="$logs/$name.$run"
    if [ "$runs" -gt 1 ]; then echo "== $name (run $run of $runs)"; else echo "== $name"; fi
    "$b" 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
    lines=$(grep -E "$markers" "$log" || true)
    if [ "$status" -ne 0 ] || [ -n "$lines" ]; then
      failed=1
      summary+=("run $run: exit status $status${lines:+$'\n'$lines}")
    fi
  done
  if [ "$runs" -gt 1 ]; then
    echo "== $name: $runs runs"
    python3 "$here/bench_summary.py" "$logs/$name".*
  fi
  if [ $failed = 1 ]; then
    missed+=("$name")
    details+=("$name$(printf '\n%s' "${summary[@]}")")
  fi
done
if [ $found = 0 ]; then
  echo "No benchmark programs are built yet${only:+ among: $only}."
  exit 0
fi
echo
if [ ${#missed[@]} -eq 0 ]; then
  echo "== every benchmark met its targets"
  exit 0
fi
echo "== ${#missed[@]} benchmark(s) missed a target or failed: ${missed[*]}"
for d in "${details[@]}"; do
  echo "-- $d"
done
exit 1
