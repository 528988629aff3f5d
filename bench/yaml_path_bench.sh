#!/usr/bin/env bash
# The YAML path of quorvia-config against libyaml's bare event loop
# (bench_yaml_events) on a generated tables-list of 10,000 tables x 20 mapped
# columns: processor time and peak memory of `fmt` and `check` as ratios to
# the event loop, and `check` on the same document with 400,000 findings.
# Targets: fmt and check within 2 x the event loop's processor time, peak
# memory within 6 x the file size; findings cost no more than printing them.
# The printing baseline is dd copying the finding lines that check printed,
# in 1 MB blocks, to the same kind of file check writes to, and to /dev/null.
# Usage: bench/yaml_path_bench.sh [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build}"
RUNS="${2:-3}"
BIN="$(cd "$BUILD/bin" && pwd)"
python3 - "$BIN" "$RUNS" <<'PY'
import os, resource, subprocess, sys, tempfile

bin_dir, runs = sys.argv[1], int(sys.argv[2])
TYPES = ["INTEGER", "VARCHAR(40)", "NUMERIC(12,2)", "TIMESTAMP", "CHAR(2)"]

def document(tables, findings):
    out = ["# generated tables-list\n", "groups:\n  nightly:\n    description: Nightly tables\n",
           "    color: '#1f77b4ff'\n",
           "dbo:\n  target: dwh\n  sourceType: SQL\n  targetType: SQL\n  tables:\n    whitelist:\n"]
    out += ["    - TABLE_%d\n" % t for t in range(tables)]
    out.append("    custom:\n")
    for t in range(tables):
        name = "TABLE_%d" % t
        out.append("      %s:\n        name: %s_T\n" % (name, name))
        if t % 3 == 0:
            out.append("        groupId: nightly\n")
        if t % 50 < 2:
            out.append("        chainId: chain_%d\n" % (t // 50))
        out.append("        keys:\n        - COL_0\n        snapshotWriteMethod: UPSERT\n        columns:\n")
        for c in range(20):
            out.append("        - source: COL_%d\n          target: COL_%d_T\n          type: %s\n"
                       % (c, c, TYPES[c % 5]))
            if findings:  # two unknown keys, one a near miss: two findings per column
                out.append("          targt: X\n          comment: c\n")
        if t % 10 == 0:
            out.append("        filter:\n          clauses:\n          - column: COL_1\n"
                       "            operation: Equals\n            value: 'A'\n")
    return "".join(out)

def measure(args, keep=None, to_null=False):
    """Best processor time (user + system) and largest peak RSS over the runs.
    /usr/bin/time reports the peak: a child started from this script directly
    would count the script's own memory in it. The output goes to a
    temporary file (to /dev/null with to_null); `keep` names a file to copy
    the last run's output to."""
    best, rss, out_bytes = None, 0, 0
    for _ in range(runs):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        with tempfile.TemporaryFile() as sink, tempfile.NamedTemporaryFile("r") as report, \
                open(os.devnull, "wb") as null:
            proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + args,
                                  stdout=null if to_null else sink, stderr=subprocess.PIPE)
            if proc.returncode not in (0, 1):
                sys.exit("%s failed (%d): %s" % (" ".join(args), proc.returncode,
                                                 proc.stderr.decode(errors="replace")))
            out_bytes = sink.seek(0, 2)
            if keep:
                sink.seek(0)
                with open(keep, "wb") as kept:
                    kept.write(sink.read())
            peak_kb = report.read().split()[-1]
        # /usr/bin/time gives hundredths of a second: the processor time is
        # taken from the children's usage instead, in microseconds (time's
        # own share is about a millisecond).
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime
        best = cpu if best is None else min(best, cpu)
        rss = max(rss, int(peak_kb) / 1024.0)
    return best, rss, out_bytes

tmp = tempfile.mkdtemp(prefix="qv_yaml_path_")
clean = os.path.join(tmp, "clean.yaml")
noisy = os.path.join(tmp, "findings.yaml")
with open(clean, "w") as f:
    f.write(document(10000, False))
with open(noisy, "w") as f:
    f.write(document(10000, True))
size_mb = os.path.getsize(clean) / 1e6
noisy_mb = os.path.getsize(noisy) / 1e6
events = os.path.join(bin_dir, "bench_yaml_events")
tool = os.path.join(bin_dir, "quorvia-config")
print("document: 10,000 tables x 20 mapped columns, %.1f MB (%.1f MB with findings)" % (size_mb, noisy_mb))
lines = os.path.join(tmp, "findings.txt")
base_cpu, base_rss, _ = measure([events, clean])
rows = [("libyaml event loop", base_cpu, base_rss, 0, size_mb)]
for label, args, keep, mb in [("quorvia-config fmt", [tool, "fmt", clean], None, size_mb),
                              ("quorvia-config check", [tool, "check", clean], None, size_mb),
                              ("event loop, findings document", [events, noisy], None, noisy_mb),
                              ("check, 400,000 findings", [tool, "check", noisy], lines, noisy_mb)]:
    cpu, rss, out = measure(args, keep)
    rows.append((label, cpu, rss, out, mb))
copy = ["dd", "if=" + lines, "bs=1M", "status=none"]
print_file, _, _ = measure(copy)
print_null, _, _ = measure(copy, to_null=True)
print("%-32s %9s %7s %10s %8s %9s" % ("", "CPU s", "x loop", "peak MB", "x file", "output MB"))
# "x file": peak memory over the size of the document read.
for label, cpu, rss, out, mb in rows:
    print("%-32s %9.3f %7.2f %10.1f %8.2f %9.1f"
          % (label, cpu, cpu / base_cpu, rss, rss / mb, out / 1e6))
extra, longer = rows[4][1] - rows[2][1], rows[3][1] - base_cpu
print("findings: check took %.3f s more than on the clean document; the event loop takes %.3f s "
      "more on the longer text; printing the %.1f MB of finding lines takes %.3f s (%.3f s to "
      "/dev/null); left for reading the longer text and making the findings: %.3f s"
      % (extra, longer, rows[4][3] / 1e6, print_file, print_null, extra - longer - print_file))
os.remove(lines)
for p in (clean, noisy):
    os.remove(p)
os.rmdir(tmp)
PY
