#!/usr/bin/env bash
# Runs the browser and tool-server tests (node's test runner) against the built binaries.
set -euo pipefail
cd "$(dirname "$0")"
BUILD_DIR="$(cd ../.. && cd "${1:-build}" && pwd)"
export QV_BIN_DIR="$BUILD_DIR/bin"
shopt -s nullglob
files=(*.test.mjs)
if ((${#files[@]} == 0)); then echo "no browser tests"; exit 0; fi
node --test --test-concurrency=1 "${files[@]}"
