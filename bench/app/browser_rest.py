"""A person's session at rest and its memory, beside a bare Chromium in the
same run. Needs a display: run it inside tests/x11/session.sh.

  tests/x11/session.sh python3 -u bench/app/browser_rest.py [build/tarnwick] [seconds] [settle]

Rest: the program on a fresh data folder (its back end and every process of
its browser) with the main window shown, then with the main window hidden to
the tray by its own close button; the anchor is /usr/bin/chromium with the
flags the program gives its browser and one app window of a blank page. Each
is measured over SECONDS (default 60) after SETTLE seconds (default 90): the
processor time of every thread (the scheduler's nanoseconds) and its
wake-ups (voluntary context switches), summed per kind of process (back end,
browser, renderer, GPU, utility, zygote). The settle outlasts the browser's
own start-up work, the program's and the bare one's alike: bursts of 10 to
140 wake-ups a second (its databases, its profile's first writes, deferred
start-up tasks) come and go at different times in its first 70 s or so, and
a minute that holds one of them measures the burst, not the rest.

Memory: the same session with the launcher, the quick-actions pop-up and
the clipboard panel opened beside the main window, against the bare Chromium
with as many app windows of blank pages as the session shows on the display
(both counted from the window manager's list): Pss summed over the
processes (smaps_rollup), and their number. A session that is not signed in
opens none of the three (they need a signed-in person): popup_openings.mjs
measures a signed-in one through the two modes below.

  browser_rest.py --pss PID          Pss of PID and every process below it
  browser_rest.py --anchor-memory N  Pss of the bare Chromium with N app windows
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from start_time import free_port  # noqa: E402

CHROMIUM = "/usr/bin/chromium"
BLANK = '<!doctype html><html translate="no"><meta charset="utf-8"><title>Tarnwick AI</title>\n'


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def load():
    return " ".join(read("/proc/loadavg").split()[:3])


def descendants(root):
    """root and every process below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = read(f"/proc/{entry}/stat")
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(children.get(pid, []))
    return out


def kind(pid, backend):
    if pid == backend:
        return "back end"
    try:
        # Chromium's children rewrite their command line as one string.
        argv = read(f"/proc/{pid}/cmdline").replace("\0", " ").split()
    except OSError:
        return "gone"
    for a in argv:
        if a.startswith("--type="):
            t = a[len("--type="):]
            if t == "utility":
                sub = [x for x in argv if x.startswith("--utility-sub-type=")]
                return "utility " + (sub[0].split(".")[-1] if sub else "")
            return {"gpu-process": "GPU"}.get(t, t)
    if not argv:
        return "starting"
    return "browser" if "chromium" in argv[0] else os.path.basename(argv[0])


def threads(pids):
    """(pid, tid) -> (run ns, voluntary switches)."""
    out = {}
    for pid in pids:
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            base = f"/proc/{pid}/task/{tid}"
            try:
                run_ns = int(read(f"{base}/schedstat").split()[0])
                switches = 0
                for line in read(f"{base}/status").splitlines():
                    if line.startswith("voluntary_ctxt_switches:"):
                        switches = int(line.split()[1])
                out[(pid, tid)] = (run_ns, switches)
            except (OSError, ValueError, IndexError):
                pass
    return out


def rest(root, backend, seconds):
    """Per kind of process: [cpu %, wake-ups/s, processes] over `seconds`."""
    pids = descendants(root)
    kinds = {pid: kind(pid, backend) for pid in pids}
    before = threads(pids)
    start = time.monotonic()
    time.sleep(seconds)
    pids_after = descendants(root)
    for pid in pids_after:
        kinds.setdefault(pid, kind(pid, backend))
    after = threads(pids_after)
    elapsed = time.monotonic() - start
    rows = {}
    for key, (run_ns, switches) in after.items():
        run0, sw0 = before.get(key, (0, 0))
        row = rows.setdefault(kinds[key[0]], [0.0, 0.0, set()])
        row[0] += (run_ns - run0) / (elapsed * 1e9) * 100
        row[1] += (switches - sw0) / elapsed
        row[2].add(key[0])
    return {k: (v[0], v[1], len(v[2])) for k, v in rows.items()}


def rollup(pid, fields=("Pss:",)):
    """The sum of these smaps_rollup fields of `pid`, in KiB."""
    total = 0
    try:
        for line in read(f"/proc/{pid}/smaps_rollup").splitlines():
            if line.startswith(fields):
                total += int(line.split()[1])
    except OSError:
        pass
    return total


def pss_of(pid):
    return rollup(pid)


def uss(root):
    """MB no other process maps (private pages): unlike Pss, it does not
    change with what else runs the same libraries."""
    return sum(rollup(pid, ("Private_Clean:", "Private_Dirty:")) for pid in descendants(root)) / 1024


def pss(root):
    pids = descendants(root)
    return sum(pss_of(pid) for pid in pids) / 1024, len(pids)


def shown_windows(pid):
    """Windows of `pid` in the window manager's list (mapped ones)."""
    out = subprocess.run(["wmctrl", "-lp"], capture_output=True, text=True).stdout
    return [line.split()[0] for line in out.splitlines() if len(line.split()) > 2 and line.split()[2] == str(pid)]


def until(probe, timeout, what):
    end = time.monotonic() + timeout
    while True:
        v = probe()
        if v:
            return v
        if time.monotonic() > end:
            sys.exit(f"{what} did not happen within {timeout} s")
        time.sleep(0.1)


def report(title, rows):
    cpu = sum(r[0] for r in rows.values())
    wake = sum(r[1] for r in rows.values())
    print(f"{title}: {cpu:.2f}% of a core, {wake:.1f} wake-ups a second (load {load()})")
    for k, (c, w, n) in sorted(rows.items(), key=lambda kv: -kv[1][0]):
        print(f"    {k:<24} {n:>2} process(es) {c:6.2f}%  {w:6.1f} wake-ups/s")
    return cpu, wake


def anchor_argv(profile, page):
    argv = [CHROMIUM, "--remote-debugging-pipe", f"--user-data-dir={profile}", "--no-first-run",
            "--no-default-browser-check", "--disable-background-networking", "--disable-component-update",
            "--disable-sync", "--keep-alive-for-test", "--autoplay-policy=no-user-gesture-required",
            "--disable-features=Translate,BackForwardCache,AutofillServerCommunication"]
    if os.geteuid() == 0:
        argv += ["--no-sandbox", "--test-type"]
    return argv + ["--disable-gpu", "--disable-gpu-compositing", f"--app=file://{page}"]


def start_anchor(root):
    """The bare browser with one app window, on the DevTools pipe as the
    program's is (descriptors 3 and 4, kept open)."""
    page = os.path.join(root, "blank0.html")
    with open(page, "w") as f:
        f.write(BLANK)
    commands_r, commands_w = os.pipe()
    messages_r, messages_w = os.pipe()

    def fds():
        os.dup2(commands_r, 3)
        os.dup2(messages_w, 4)
        os.setpgid(0, 0)

    # 3 and 4 are kept open in the child: the descriptors the browser reads.
    proc = subprocess.Popen(anchor_argv(os.path.join(root, "profile"), page), pass_fds=(3, 4),
                            preexec_fn=fds, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(commands_r)
    os.close(messages_w)
    proc.keep = (commands_w, messages_r)
    return proc


def open_anchor_window(root, n):
    page = os.path.join(root, f"blank{n}.html")
    with open(page, "w") as f:
        f.write(BLANK)
    argv = [CHROMIUM, f"--user-data-dir={os.path.join(root, 'profile')}", "--no-first-run",
            "--no-default-browser-check"]
    if os.geteuid() == 0:
        argv += ["--no-sandbox", "--test-type"]
    subprocess.run(argv + [f"--app=file://{page}"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=30)


def stop(proc):
    try:
        os.killpg(proc.pid, 15)
    except OSError:
        proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, 9)
        proc.wait()


def browser_of(backend):
    def find():
        for pid in descendants(backend):
            if pid != backend and kind(pid, backend) == "browser":
                return pid
        return None
    return until(find, 60, "the program's browser")


def log_has(root, text):
    try:
        return text in read(os.path.join(root, "tarnwick-ai", "logs", "tarnwick.log"))
    except FileNotFoundError:
        return False


def window_names(pid):
    out = subprocess.run(["wmctrl", "-lp"], capture_output=True, text=True).stdout
    return [" ".join(line.split()[4:]) or "(untitled)" for line in out.splitlines()
            if len(line.split()) > 2 and line.split()[2] == str(pid)]


def start_session(binary, data, env):
    """The program on a fresh data folder, once its main window is shown
    and the clipboard panel built in advance is parked."""
    os.makedirs(data)
    proc = subprocess.Popen([binary, f"--data-root={data}", f"--port={free_port()}"], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    browser = browser_of(proc.pid)
    until(lambda: log_has(data, "clipboard prewarmed and parked") and shown_windows(browser), 60, "the main window")
    return proc, browser


def click_close(window):
    """The main window's own close button, at its top right corner."""
    geo = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True,
                         text=True).stdout
    g = dict(line.split("=") for line in geo.split())
    x, y = int(g["X"]) + int(g["WIDTH"]) - 22, int(g["Y"]) + 20
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"])


def anchor_memory(root, windows, settle):
    """(Pss MB, processes, windows shown) of the bare browser with `windows`
    app windows of blank pages."""
    anchor = start_anchor(root)
    try:
        until(lambda: shown_windows(anchor.pid), 60, "the bare browser's window")
        for n in range(1, windows):
            open_anchor_window(root, n)
        until(lambda: len(shown_windows(anchor.pid)) >= windows, 60, "the bare browser's windows")
        time.sleep(settle)
        mb, n = pss(anchor.pid)
        return mb, n, len(shown_windows(anchor.pid)), uss(anchor.pid)
    finally:
        stop(anchor)
        shutil.rmtree(os.path.join(root, "profile"), ignore_errors=True)


def modes():
    """The two measurements other benches borrow; False when not asked."""
    if len(sys.argv) == 3 and sys.argv[1] == "--pss":
        root = int(sys.argv[2])
        mb, n = pss(root)
        parts = sorted(((pss_of(pid) / 1024, kind(pid, root)) for pid in descendants(root)), reverse=True)
        print(f"Pss {mb:.1f} MB (private {uss(root):.1f} MB) in {n} processes "
              f"({', '.join(f'{k} {m:.0f}' for m, k in parts)})")
        return True
    if len(sys.argv) == 3 and sys.argv[1] == "--anchor-memory":
        with tempfile.TemporaryDirectory() as root:
            mb, n, shown, private = anchor_memory(root, int(sys.argv[2]), 10)
        print(f"bare Chromium memory: {shown} windows shown, Pss {mb:.1f} MB (private {private:.1f} MB) in {n} "
              f"processes (load {load()})")
        return True
    return False


def main():
    if modes():
        return
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/tarnwick")
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60
    settle = float(sys.argv[3]) if len(sys.argv) > 3 else 90
    if not os.environ.get("DISPLAY"):
        sys.exit("needs a display: run inside tests/x11/session.sh")
    figures = {}
    with tempfile.TemporaryDirectory() as root:
        env = dict(os.environ, HOME=root)
        # The anchor first: a session that fails later leaves its figure.
        anchor = start_anchor(root)
        try:
            until(lambda: shown_windows(anchor.pid), 60, "the bare browser's window")
            time.sleep(settle)
            figures["anchor"] = report(f"bare Chromium, one blank app window, {seconds:.0f} s",
                                       rest(anchor.pid, -1, seconds))
        finally:
            stop(anchor)
        shutil.rmtree(os.path.join(root, "profile"), ignore_errors=True)
        # The session at rest.
        data = os.path.join(root, "rest")
        proc, browser = start_session(binary, data, env)
        try:
            time.sleep(settle)
            main_windows = shown_windows(browser)
            figures["shown"] = report(f"session, main window shown ({len(main_windows)} window(s)), {seconds:.0f} s",
                                      rest(proc.pid, proc.pid, seconds))
            click_close(main_windows[0])
            until(lambda: not shown_windows(browser), 20, "the main window hidden to the tray")
            time.sleep(settle)
            figures["hidden"] = report(f"session, main window hidden to the tray, {seconds:.0f} s",
                                       rest(proc.pid, proc.pid, seconds))
        finally:
            stop(proc)
        # Memory: a fresh session with the main window and three pop-ups.
        data = os.path.join(root, "memory")
        proc, browser = start_session(binary, data, env)
        try:
            # A second launch opens the launcher; the shortcuts open the
            # quick-actions pop-up and the clipboard panel. Whatever did not
            # open in time is left out, and the anchor gets as many windows
            # as are shown.
            openings = [[binary, f"--data-root={data}"], ["xdotool", "key", "ctrl+shift+a"],
                        ["xdotool", "key", "ctrl+shift+v"]]
            for argv in openings:
                shown = len(shown_windows(browser))
                subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
                end = time.monotonic() + 15
                while len(shown_windows(browser)) <= shown and time.monotonic() < end:
                    time.sleep(0.1)
            time.sleep(settle)
            names = window_names(browser)
            session_mb, session_n = pss(proc.pid)
        finally:
            stop(proc)
        windows = len(names)
        print(f"session memory: {windows} windows shown ({', '.join(names)}), Pss {session_mb:.1f} MB in "
              f"{session_n} processes (load {load()})")
        # The anchor with as many windows as the session showed.
        anchor_mb, anchor_n, anchor_windows, _ = anchor_memory(root, windows, settle)
        print(f"bare Chromium memory: {anchor_windows} windows shown, Pss {anchor_mb:.1f} MB in {anchor_n} processes "
              f"(load {load()})")
    a_cpu, a_wake = figures["anchor"]
    for name in ("shown", "hidden"):
        cpu, wake = figures[name]
        print(f"{name}: {cpu / a_cpu:.2f}x the bare browser's processor time, {wake / a_wake:.2f}x its wake-ups")
    print(f"memory: {session_mb / anchor_mb:.2f}x the bare browser's Pss ({session_n} processes against {anchor_n})")


main()
