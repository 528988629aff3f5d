#!/usr/bin/env bash
# Tries the product locally: starts the sandbox hub and the Automator on
# loopback, prints the interface URL and the sandbox's demo login, and stops
# both on Ctrl+C.   Usage: scripts/run.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build}"
BIN="$BUILD/bin"
for exe in quorvia-sandbox-hub quorvia-automator; do
  if [ ! -x "$BIN/$exe" ]; then
    echo "run: $BIN/$exe is missing; build first (make build)" >&2
    exit 1
  fi
done

LOGS="$(mktemp -d "${TMPDIR:-/tmp}/quorvia-run.XXXXXX")"
SANDBOX_PID=""
AUTOMATOR_PID=""
TAIL_PID=""

stop_all() {
  trap - INT TERM EXIT
  for pid in "$TAIL_PID" "$AUTOMATOR_PID" "$SANDBOX_PID"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  done
  for pid in "$AUTOMATOR_PID" "$SANDBOX_PID"; do
    [ -n "$pid" ] && wait "$pid" 2>/dev/null || true
  done
  echo
  echo "Stopped the Automator and the sandbox hub (logs kept in $LOGS)."
}
trap 'stop_all; exit 130' INT
trap 'stop_all; exit 143' TERM
trap 'stop_all' EXIT

# Waits up to 15 s for a line matching $2 in file $1 and prints the match.
wait_for() {
  local file="$1" pattern="$2" pid="$3" i
  for i in $(seq 1 150); do
    if grep -Eo "$pattern" "$file" 2>/dev/null | head -n 1 | grep -q .; then
      grep -Eo "$pattern" "$file" | head -n 1
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  return 1
}

"$BIN/quorvia-sandbox-hub" --host 127.0.0.1 --port 0 >"$LOGS/sandbox.log" 2>&1 &
SANDBOX_PID=$!
if ! HUB_URL="$(wait_for "$LOGS/sandbox.log" 'http://127\.0\.0\.1:[0-9]+' "$SANDBOX_PID")"; then
  echo "run: the sandbox hub did not start:" >&2
  cat "$LOGS/sandbox.log" >&2
  exit 1
fi

# The login form opens pre-filled for this sandbox: its address, TLS off.
# Schedules reach the sandbox's scheduler through the hub's address ("/horlo")
# unless HORLO_URL names another scheduler.
VANTOR_URL="$HUB_URL" SSL_ENABLED=false HORLO_URL="${HORLO_URL-}" \
  "$BIN/quorvia-automator" --host 127.0.0.1 "${@:2}" >"$LOGS/automator.log" 2>&1 &
AUTOMATOR_PID=$!
# The address the launcher prints carries this launch's access token: the
# first visit trades it for the console's cookie.
if ! UI_URL="$(wait_for "$LOGS/automator.log" 'Open the console at: http://[^ ]+' "$AUTOMATOR_PID")"; then
  echo "run: the Automator did not start:" >&2
  cat "$LOGS/automator.log" >&2
  exit 1
fi
UI_URL="${UI_URL#Open the console at: }"
TOKEN_FILE="${QUORVIA_HOME:-$(cd "$BIN" && pwd)}/.quorvia_access_token"

read -r DEMO_USER DEMO_PASSWORD < <(python3 - "$BIN/sandbox_seed.json" <<'PY' 2>/dev/null || echo "demo demo-pass-2024"
import json, sys
users = json.load(open(sys.argv[1])).get("users", [])
user = next((u for u in users if u.get("username") == "demo"), users[0] if users else {})
print(user.get("username", "demo"), user.get("password", ""))
PY
)

cat <<MSG

  Quorvia Automator is running.

    Interface:      $UI_URL
                    (open this address: it carries the access token; local
                    tools find the token in $TOKEN_FILE)
    Sandbox hub:    $HUB_URL   (a local stand-in for a real hub)

  Log in with (the form is pre-filled with the address)
    Hub URL:        $HUB_URL   (Use SSL off)
    User:           $DEMO_USER
    Password:       $DEMO_PASSWORD

  Press Ctrl+C to stop both.  Logs: $LOGS

MSG

tail -n +1 -f "$LOGS/automator.log" &
TAIL_PID=$!
# Ends when either program ends by itself.
while kill -0 "$AUTOMATOR_PID" 2>/dev/null && kill -0 "$SANDBOX_PID" 2>/dev/null; do
  sleep 1
done
echo "run: a program ended by itself; stopping the other." >&2
exit 1
