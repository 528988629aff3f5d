#!/usr/bin/env bash
# Launcher figures: time from process start to the first answer of
# /api/healthz, and resident memory (VmRSS) when idle after a login against
# the sandbox hub. Targets: under 0.2 s and under 30 MB.
# Usage: bench/launcher_bench.sh [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build}"
RUNS="${2:-10}"
BIN="$(cd "$BUILD/bin" && pwd)"
python3 - "$BIN" "$RUNS" <<'PY'
import json, os, shutil, signal, socket, statistics, subprocess, sys, tempfile, time, urllib.request

bin_dir, runs = sys.argv[1], int(sys.argv[2])

def free_port():
    s = socket.socket(); s.bind(("127.0.0.1", 0)); p = s.getsockname()[1]; s.close(); return p

def get(url, timeout=1.0):
    with urllib.request.urlopen(url, timeout=timeout) as r:
        return r.status, r.read()

def post_json(url, body):
    req = urllib.request.Request(url, data=json.dumps(body).encode(), headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=10) as r:
        return r.status

def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0

tmp = tempfile.mkdtemp(prefix="qv-launcher-bench-")
env = dict(os.environ, QUORVIA_NO_BROWSER="1", HOME=tmp,
           QUORVIA_AUTOMATOR_WORKDIR=os.path.join(tmp, "work"), QUORVIA_HOME=os.path.join(tmp, "root"))
root = env["QUORVIA_HOME"]
# A private copy of the installation root so that token files stay in the temp folder.
shutil.copytree(os.path.join(bin_dir, "static"), os.path.join(root, "static"))
os.makedirs(os.path.join(root, "automator_app"), exist_ok=True)
for name in ("agents.json",):
    if os.path.exists(os.path.join(bin_dir, name)):
        shutil.copy(os.path.join(bin_dir, name), root)

def start(port):
    return subprocess.Popen([os.path.join(bin_dir, "quorvia-automator"), "--port", str(port), "--no-open-browser",
                             "--log-level", "warning"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

def stop(p):
    p.send_signal(signal.SIGINT)
    try:
        p.wait(timeout=10)
    except subprocess.TimeoutExpired:
        p.kill(); p.wait()

def healthz_once(port):
    # A raw request keeps the measuring overhead well under a millisecond.
    s = socket.socket()
    try:
        s.connect(("127.0.0.1", port))
        s.sendall(f"GET /api/healthz HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n".encode())
        return s.recv(64).startswith(b"HTTP/1.1 200")
    except OSError:
        return False
    finally:
        s.close()

startups = []
for _ in range(runs):
    port = free_port()
    t0 = time.perf_counter()
    p = start(port)
    while not healthz_once(port):
        if time.perf_counter() - t0 > 15:
            stop(p); sys.exit("the launcher did not answer within 15 s")
        time.sleep(0.0005)
    startups.append(time.perf_counter() - t0)
    stop(p)

hub = subprocess.Popen([os.path.join(bin_dir, "quorvia-sandbox-hub"), "--port", "0"], stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL, text=True)
hub_url = None
for line in hub.stdout:
    if "listening on " in line:
        hub_url = line.strip().split("listening on ")[1]
        break
seed = json.load(open(os.path.join(bin_dir, "sandbox_seed.json")))
demo = next(u for u in seed["users"] if u["username"] == "demo")
rss = []
try:
    for _ in range(max(3, runs // 3)):
        port = free_port()
        p = start(port)
        for _ in range(300):
            try:
                get(f"http://127.0.0.1:{port}/api/healthz"); break
            except Exception:
                time.sleep(0.01)
        assert post_json(f"http://127.0.0.1:{port}/api/login", {"baseUrl": hub_url, "username": demo["username"],
                         "password": demo["password"], "useSsl": False, "skipVerify": False}) == 200
        get(f"http://127.0.0.1:{port}/api/pipelines", timeout=10)
        time.sleep(1.0)
        rss.append(rss_kb(p.pid) / 1024.0)
        stop(p)
finally:
    hub.terminate(); hub.wait()
    shutil.rmtree(tmp, ignore_errors=True)

print(f"launcher start to first /api/healthz answer over {len(startups)} runs: "
      f"median {statistics.median(startups)*1000:.1f} ms, min {min(startups)*1000:.1f} ms, "
      f"max {max(startups)*1000:.1f} ms (target < 200 ms)")
print(f"resident memory idle after login over {len(rss)} runs: median {statistics.median(rss):.1f} MB, "
      f"max {max(rss):.1f} MB (target < 30 MB)")
ok = statistics.median(startups) < 0.2 and max(rss) < 30
print("launcher bench: " + ("within targets" if ok else "OUTSIDE TARGETS"))
PY
