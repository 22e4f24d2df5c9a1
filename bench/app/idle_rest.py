"""What the program costs at rest: starts it on a fresh data folder and a
private session bus (as model_ready.sh does), waits until its setup steps
ran and SETTLE seconds more, then over SECONDS (default 60) reads its
processor time (the scheduler's nanoseconds of every thread, not the 10 ms
ticks), its wake-ups (voluntary context switches) per thread, and at the end
its resident memory (VmRSS, and Pss from smaps_rollup: shared pages counted
once across the processes that map them) and thread count. Prints the whole and a line per
thread, busiest first, so the wake-up that costs most is named.

Usage: python3 bench/app/idle_rest.py [path/to/tarnwick] [seconds] [settle]
"""
import os
import subprocess
import sys
import tempfile
import time

from start_time import free_port


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def status(path):
    """The fields of a /proc status file (start_time.status reads a pid's)."""
    out = {}
    for line in read(path).splitlines():
        key, _, value = line.partition(":")
        out[key] = value.strip()
    return out


def threads(pid):
    """tid -> (name, run ns, voluntary switches) of every thread now."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        base = f"/proc/{pid}/task/{tid}"
        try:
            run_ns = int(read(f"{base}/schedstat").split()[0])
            st = status(f"{base}/status")
            out[tid] = (st["Name"], run_ns, int(st["voluntary_ctxt_switches"]))
        except (FileNotFoundError, ProcessLookupError):
            pass
    return out


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "build/tarnwick"
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60
    settle = float(sys.argv[3]) if len(sys.argv) > 3 else 5
    with tempfile.TemporaryDirectory() as root:
        env = dict(os.environ)
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                f"--address=unix:path={root}/bus", "--print-address=1"],
                               stdout=subprocess.PIPE, text=True)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        log = os.path.join(root, "tarnwick-ai", "logs", "tarnwick.log")
        proc = subprocess.Popen([binary, f"--data-root={root}", f"--port={free_port()}", "--no-browser"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        try:
            deadline = time.monotonic() + 60
            while True:
                if proc.poll() is not None:
                    sys.exit(f"tarnwick exited with {proc.returncode} before its setup steps ran")
                if time.monotonic() > deadline:
                    sys.exit("the setup steps did not run within 60 s")
                try:
                    if "[app] setup steps run in order:" in read(log):
                        break
                except FileNotFoundError:
                    pass
                time.sleep(0.01)
            time.sleep(settle)
            before = threads(proc.pid)
            start = time.monotonic()
            time.sleep(seconds)
            after = threads(proc.pid)
            elapsed = time.monotonic() - start
            st = status(f"/proc/{proc.pid}/status")
            rollup = status(f"/proc/{proc.pid}/smaps_rollup")
        finally:
            proc.terminate()
            proc.wait()
            bus.terminate()
            bus.wait()
    rows = []
    for tid, (name, run_ns, switches) in after.items():
        _, run0, sw0 = before.get(tid, (name, 0, 0))
        rows.append((run_ns - run0, switches - sw0, name, tid))
    rows.sort(reverse=True)
    total_ns = sum(r[0] for r in rows)
    wakeups = sum(r[1] for r in rows)
    print(f"at rest over {elapsed:.0f} s: {100 * total_ns / (elapsed * 1e9):.4f}% of a core "
          f"({total_ns / 1e6:.1f} ms), {wakeups / elapsed:.1f} wake-ups a second, "
          f"resident {int(st['VmRSS'].split()[0]) / 1024:.1f} MB "
          f"(anonymous {int(st['RssAnon'].split()[0]) / 1024:.1f}, files {int(st['RssFile'].split()[0]) / 1024:.1f}), "
          f"Pss {int(rollup['Pss'].split()[0]) / 1024:.1f} MB, {int(st['Threads'])} threads, "
          f"load average {' '.join(read('/proc/loadavg').split()[:3])}")
    for run_ns, switches, name, tid in rows:
        print(f"  {name:<16} tid {tid:>7}  {run_ns / 1e6:8.2f} ms  {switches / elapsed:7.1f} wake-ups/s")


main()
