#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ in their own clang build and runs
# each for a number of seconds, keeping its corpus between runs.
#   scripts/fuzz.sh [seconds per target] [target ...]
# Targets (default: all): yaml_reader json_requests upload_form zip_extract
# xml_cleaning. Environment: FUZZ_BUILD (build folder, build-fuzz),
# FUZZ_JOBS (build jobs, 1: the clang build shares the machine), FUZZ_LOCK
# (lock file held while building, /tmp/qv-build.lock).
# Crashes are written to <build>/artifacts/<target>/; the status is 1 when
# any target found one.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_PER_TARGET=${1:-120}
[ $# -gt 0 ] && shift
TARGETS=("$@")
[ ${#TARGETS[@]} -gt 0 ] || TARGETS=(yaml_reader json_requests upload_form zip_extract xml_cleaning)
BUILD=${FUZZ_BUILD:-build-fuzz}
JOBS=${FUZZ_JOBS:-1}
LOCK=${FUZZ_LOCK:-/tmp/qv-build.lock}

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ is missing; run: bash scripts/setup.sh --fuzz" >&2
  exit 1
fi
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DQV_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
flock "$LOCK" cmake --build "$BUILD" -j "$JOBS" --target "${TARGETS[@]/#/fuzz_}"
python3 fuzz/make_seeds.py "$BUILD/seeds"

# Longest input per target: archives and uploads need room, texts less.
max_len() {
  case "$1" in
    upload_form|zip_extract) echo 65536 ;;
    *) echo 16384 ;;
  esac
}

found=0
for t in "${TARGETS[@]}"; do
  corpus="$BUILD/corpus/$t"
  artifacts="$BUILD/artifacts/$t/"
  mkdir -p "$corpus" "$artifacts"
  args=(-max_total_time="$SECONDS_PER_TARGET" -max_len="$(max_len "$t")" -timeout=20 -rss_limit_mb=2048
        -print_final_stats=1 -artifact_prefix="$artifacts")
  [ -f "fuzz/dicts/$t.dict" ] && args+=(-dict="fuzz/dicts/$t.dict")
  echo "== fuzz_$t for ${SECONDS_PER_TARGET} s"
  status=0
  "$BUILD/bin/fuzz_$t" "${args[@]}" "$corpus" "$BUILD/seeds/$t" >"$BUILD/fuzz_$t.log" 2>&1 || status=$?
  grep -E "^(stat::|Done )|ERROR|SUMMARY|Test unit written" "$BUILD/fuzz_$t.log" || true
  if [ "$status" -ne 0 ]; then
    echo "fuzz_$t stopped with status $status; see $BUILD/fuzz_$t.log" >&2
    found=1
  fi
done
exit "$found"
