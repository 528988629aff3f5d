#!/usr/bin/env bash
# Runs every benchmark: the programs built from bench/*.cpp and the bench/*_bench.sh scripts.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build}"
for prog in "$BUILD"/bin/bench_*; do
  [ -x "$prog" ] || continue
  echo "== $(basename "$prog")"
  "$prog"
done
for script in bench/*_bench.sh; do
  [ -f "$script" ] || continue
  echo "== $(basename "$script")"
  bash "$script" "$BUILD"
done
