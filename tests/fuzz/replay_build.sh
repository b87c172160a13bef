#!/usr/bin/env bash
# Builds every fuzz target with the replay main in a tree of its own and runs each over fuzz/corpus/<target>/.
# Usage: replay_build.sh SOURCE_DIR TREE JOBS
set -euo pipefail
src=$1
tree=$2
jobs=$3
CC=clang-14 CXX=clang++-14 cmake -S "$src" -B "$tree" -G Ninja -DORVEX_FUZZ=ON -DORVEX_FUZZ_REPLAY=ON >/dev/null
cmake --build "$tree" -j "$jobs"
declared=$(cat "$src"/fuzz/*.cmake | grep -c '^orvex_fuzz_main(')
built=0
for t in "$tree"/fuzz/fuzz_*; do
  [ -f "$t" ] && [ -x "$t" ] || continue
  built=$((built + 1))
  name=$(basename "$t")
  seeds=()
  [ -d "$src/fuzz/corpus/$name" ] && seeds+=("$src/fuzz/corpus/$name")
  "$t" --seconds=0 "${seeds[@]}"
done
echo "$built fuzz targets built and run; $declared declared"
[ "$built" -eq "$declared" ]
