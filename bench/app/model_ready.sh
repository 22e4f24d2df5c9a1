#!/usr/bin/env bash
# Cold start to "model-ready" with every registered setup step, as a whole
# process: starts the program RUNS times (default 10) on a fresh data folder
# and a private session bus (so the tray item is exported as on a desktop),
# times exec to the log line written right after the last setup step
# ("model-ready" is emitted by that step), then after IDLE seconds (default
# 10) reads its resident memory and thread count. Reports medians.
# Usage: bench/app/model_ready.sh [path/to/tarnwick] [runs] [idle seconds]
set -euo pipefail
bin=${1:-build/tarnwick}
runs=${2:-10}
idle=${3:-10}
python3 - "$bin" "$runs" "$idle" <<'PY'
import os, socket, statistics, subprocess, sys, tempfile, time
binary, runs, idle = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
def free_port():
    s = socket.socket(); s.bind(("127.0.0.1", 0)); p = s.getsockname()[1]; s.close(); return p
def status(pid):
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            k, _, v = line.partition(":")
            out[k] = v.strip()
    return out
times, rss, threads = [], [], []
for _ in range(runs):
    with tempfile.TemporaryDirectory() as root:
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                f"--address=unix:path={root}/bus", "--print-address=1"],
                               stdout=subprocess.PIPE, text=True)
        address = bus.stdout.readline().strip()
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address)
        log = os.path.join(root, "tarnwick-ai", "logs", "tarnwick.log")
        start = time.perf_counter()
        proc = subprocess.Popen([binary, f"--data-root={root}", f"--port={free_port()}", "--no-browser"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        try:
            while True:
                if proc.poll() is not None:
                    sys.exit(f"tarnwick exited with {proc.returncode} before model-ready")
                try:
                    with open(log, encoding="utf-8", errors="replace") as f:
                        if "[app] setup steps run in order:" in f.read():
                            break
                except FileNotFoundError:
                    pass
                time.sleep(0.0005)
            times.append((time.perf_counter() - start) * 1000)
            time.sleep(idle)
            st = status(proc.pid)
            rss.append(int(st["VmRSS"].split()[0]) / 1024)
            threads.append(int(st["Threads"]))
        finally:
            proc.terminate(); proc.wait(); bus.terminate(); bus.wait()
print(f"cold start to model-ready over {runs} runs: median {statistics.median(times):.1f} ms, "
      f"min {min(times):.1f} ms, max {max(times):.1f} ms")
print(f"{idle:.0f} s later: resident median {statistics.median(rss):.1f} MB (max {max(rss):.1f}), "
      f"threads median {statistics.median(threads):.0f}")
PY
