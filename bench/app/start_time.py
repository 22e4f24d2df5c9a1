"""Starts the whole program RUNS times on a fresh data folder and times exec
to a line of its log; with --idle, also reads its resident memory and thread
count that many seconds later. Reports medians. Used by startup.sh and
model_ready.sh."""
import argparse
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def status(pid):
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            out[key] = value.strip()
    return out


def session_bus(root):
    """A private session bus, so the tray item is exported as on a desktop."""
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                            f"--address=unix:path={root}/bus", "--print-address=1"],
                           stdout=subprocess.PIPE, text=True)
    return bus, bus.stdout.readline().strip()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("runs", type=int)
    ap.add_argument("--until", required=True, help="the log text that ends the timing")
    ap.add_argument("--name", required=True, help="what the figure is called")
    ap.add_argument("--bus", action="store_true", help="run on a private session bus")
    ap.add_argument("--idle", type=float, default=0, help="seconds to wait before reading memory")
    # Program arguments follow "--".
    argv = sys.argv[1:]
    program_args = argv[argv.index("--") + 1:] if "--" in argv else []
    a = ap.parse_args(argv[:argv.index("--")] if "--" in argv else argv)
    times, rss, threads = [], [], []
    for _ in range(a.runs):
        with tempfile.TemporaryDirectory() as root:
            bus, env = None, dict(os.environ)
            if a.bus:
                bus, env["DBUS_SESSION_BUS_ADDRESS"] = session_bus(root)
            log = os.path.join(root, "tarnwick-ai", "logs", "tarnwick.log")
            start = time.perf_counter()
            proc = subprocess.Popen([a.binary, f"--data-root={root}", f"--port={free_port()}", *program_args],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
            try:
                while True:
                    if proc.poll() is not None:
                        sys.exit(f"tarnwick exited with {proc.returncode} before {a.name}")
                    try:
                        with open(log, encoding="utf-8", errors="replace") as f:
                            if a.until in f.read():
                                break
                    except FileNotFoundError:
                        pass
                    time.sleep(0.0005)
                times.append((time.perf_counter() - start) * 1000)
                if a.idle:
                    time.sleep(a.idle)
                    st = status(proc.pid)
                    rss.append(int(st["VmRSS"].split()[0]) / 1024)
                    threads.append(int(st["Threads"]))
            finally:
                proc.terminate()
                proc.wait()
                if bus:
                    bus.terminate()
                    bus.wait()
    print(f"cold start to {a.name} over {a.runs} runs: median {statistics.median(times):.1f} ms, "
          f"min {min(times):.1f} ms, max {max(times):.1f} ms")
    if a.idle:
        print(f"{a.idle:.0f} s later: resident median {statistics.median(rss):.1f} MB (max {max(rss):.1f}), "
              f"threads median {statistics.median(threads):.0f}")


if __name__ == "__main__":
    main()
