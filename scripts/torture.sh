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
# The kill runs of the sales import (2,000 sales, 25 kills), a restore and a backup.
if [ -x "$build/tests/sales_import_driver" ] && [ -x "$build/tests/backup_driver" ] && [ -x "$build/vorlix" ]; then
  found=1
  echo "== kill runs"
  python3 "$(dirname "$0")/../tests/exchange/kill_runs.py" "$build" "$(dirname "$0")/.." --long
fi
[ $found = 1 ] || echo "No torture programs are built yet."
