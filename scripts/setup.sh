#!/usr/bin/env bash
# Installs what the project needs (Debian packages and the npm packages of the
# browser and tool-server tests), skipping what is already present.
set -euo pipefail
cd "$(dirname "$0")/.."

DEB_PACKAGES=(g++ cmake ninja-build pkg-config make libyaml-dev nlohmann-json3-dev python3-yaml
  libcpp-httplib-dev libcurl4-openssl-dev libzip-dev zipcmp zipmerge ziptool libxml2-dev
  libssl-dev libcli11-dev libfmt-dev libgtest-dev chromium nodejs npm curl)
# `setup.sh --fuzz` (make fuzz) also installs clang and its fuzzer runtime;
# the normal build and tests do not need them.
if [ "${1:-}" = "--fuzz" ]; then
  DEB_PACKAGES+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${DEB_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Node may come from outside Debian; then npm and nodejs are not needed as packages.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Each package is checked, so that one added to package.json later is
# installed by the next setup.
js_missing=0
for m in playwright-core @modelcontextprotocol/sdk @modelcontextprotocol/conformance; do
  [ -d "tests/js/node_modules/$m" ] || js_missing=1
done
if [ -f tests/js/package.json ] && [ "$js_missing" = 1 ]; then
  echo "setup: installing npm packages for the browser and tool-server tests"
  (cd tests/js && npm ci --no-audit --no-fund --loglevel=error || npm install --no-audit --no-fund --loglevel=error)
fi
