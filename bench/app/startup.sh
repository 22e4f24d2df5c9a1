#!/usr/bin/env bash
# Cold start to serving: starts the whole program RUNS times (default 10) on a
# fresh data folder and reports the median and worst time from exec to the
# log line that says the pages are served (written after the setup step ran).
# Usage: bench/app/startup.sh [path/to/tarnwick] [runs]
set -euo pipefail
bin=${1:-build/tarnwick}
runs=${2:-10}
python3 - "$bin" "$runs" <<'PY'
import os, socket, statistics, subprocess, sys, tempfile, time
binary, runs = sys.argv[1], int(sys.argv[2])
def free_port():
    s = socket.socket(); s.bind(("127.0.0.1", 0)); p = s.getsockname()[1]; s.close(); return p
times = []
for _ in range(runs):
    with tempfile.TemporaryDirectory() as root:
        port = free_port()
        log = os.path.join(root, "tarnwick-ai", "logs", "tarnwick.log")
        start = time.perf_counter()
        proc = subprocess.Popen([binary, f"--data-root={root}", f"--port={port}", "--no-browser", "--test-mode"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            while True:
                if proc.poll() is not None:
                    sys.exit(f"tarnwick exited with {proc.returncode} before serving")
                try:
                    with open(log, encoding="utf-8", errors="replace") as f:
                        if "[host] serving pages" in f.read():
                            break
                except FileNotFoundError:
                    pass
                time.sleep(0.0005)
            times.append((time.perf_counter() - start) * 1000)
        finally:
            proc.terminate(); proc.wait()
print(f"cold start to serving over {runs} runs: median {statistics.median(times):.1f} ms, "
      f"min {min(times):.1f} ms, max {max(times):.1f} ms")
PY
