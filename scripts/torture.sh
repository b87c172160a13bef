#!/usr/bin/env bash
# Runs every crash and power-loss program (torture_*) of the build tree in its long form.
set -euo pipefail
build=${1:-build}
found=0
for t in "$build"/tests/torture_*; do
  [ -f "$t" ] && [ -x "$t" ] || continue
  found=1
  echo "== $(basename "$t")"
  "$t" --long
done
[ $found = 1 ] || echo "No torture programs are built yet."
