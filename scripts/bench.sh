#!/usr/bin/env bash
# Runs every benchmark program (bench_*) of the build tree in full; each prints its own figures.
set -euo pipefail
build=${1:-build}
found=0
for b in "$build"/bench/bench_*; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  found=1
  echo "== $(basename "$b")"
  "$b"
done
[ $found = 1 ] || echo "No benchmark programs are built yet."
