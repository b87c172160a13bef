#!/usr/bin/env bash
# Runs every libFuzzer target (fuzz_*) of the fuzz build tree for the given number of seconds, seeded from
# fuzz/corpus/<target>/ when that folder exists; new inputs go to a scratch corpus, never into the sources.
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-300}
root=$(cd "$(dirname "$0")/.." && pwd)
found=0
for t in "$build"/fuzz/fuzz_*; do
  [ -f "$t" ] && [ -x "$t" ] || continue
  found=1
  name=$(basename "$t")
  work="$build/corpus/$name"
  mkdir -p "$work"
  seeds=()
  [ -d "$root/fuzz/corpus/$name" ] && seeds+=("$root/fuzz/corpus/$name")
  echo "== $name for ${seconds}s"
  "$t" -max_total_time="$seconds" -print_final_stats=1 "$work" "${seeds[@]}"
done
[ $found = 1 ] || echo "No fuzz targets are built yet."
