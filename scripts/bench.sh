#!/usr/bin/env bash
# Runs every benchmark program (bench_*) of the build tree in full; each prints its own figures. A benchmark
# that misses a target, or fails, does not stop the run: every program runs to its end, and a closing list
# names those that missed with the lines that say so. The exit status is 0 when every target was met, 1 when
# any was missed or a benchmark failed.
#
# A program tells of a miss by its exit status (not 0) or by a line holding one of the markers below; the
# benchmarks print "MISSED" beside a figure over its target (some older ones "FAIL", "OVER", "ABOVE TARGET"
# or "N target(s) missed").
set -uo pipefail
build=${1:-build}
markers='MISSED|FAIL|[[:space:]]OVER([[:space:]]|$)|ABOVE TARGET|target\(s\) missed'
log=$(mktemp "${TMPDIR:-/tmp}/bench-log.XXXXXX")
trap 'rm -f "$log"' EXIT
found=0
missed=()
details=()
for b in "$build"/bench/bench_*; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  found=1
  name=$(basename "$b")
  echo "== $name"
  "$b" 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  lines=$(grep -E "$markers" "$log" || true)
  if [ "$status" -ne 0 ] || [ -n "$lines" ]; then
    missed+=("$name")
    details+=("$name (exit status $status)${lines:+$'\n'$lines}")
  fi
done
if [ $found = 0 ]; then
  echo "No benchmark programs are built yet."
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
