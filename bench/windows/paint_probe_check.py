#!/usr/bin/env python3
"""Checks paint_probe against a real window manager: a decorated window whose
client area is one plain colour is not painted, however busy its title bar,
and once the client draws, the probe reports the client area in root
coordinates (not the frame's, not parent-relative).

Usage: paint_probe_check.py PAINT_PROBE   (inside tests/x11/session.sh)
Exits 77 (skipped) outside such a session.
"""
import os
import select
import subprocess
import sys
import time
import tkinter

SKIP = 77
# The probe polls every 2 ms; a plain window stays unreported this long.
QUIET_S = 1.5
ANSWER_S = 20


def line(probe, timeout):
    ready, _, _ = select.select([probe.stdout], [], [], timeout)
    return probe.stdout.readline().decode().split() if ready else None


def main():
    if os.environ.get("TWK_X11_SESSION") != "1":
        print("skipped: not inside tests/x11/session.sh")
        return SKIP
    probe = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        root = tkinter.Tk()
        root.withdraw()
        win = tkinter.Toplevel(root, background="#336699", width=300, height=200)
        win.title("A title bar with many letters and colours")
        win.withdraw()
        canvas = tkinter.Canvas(win, width=300, height=200, background="#336699", highlightthickness=0)
        canvas.pack()
        root.update()
        probe.stdin.write(b"arm\n")
        probe.stdin.flush()
        time.sleep(0.1)  # the probe drops what came before its arm
        win.geometry("+200+150")
        win.deiconify()
        end = time.monotonic() + ANSWER_S
        while not win.winfo_viewable() and time.monotonic() < end:
            root.update()
            time.sleep(0.02)
        if not win.winfo_viewable():
            print("FAIL: the window did not map")
            return 1
        # The frame with its title is on the screen; the client is plain.
        quiet_end = time.monotonic() + QUIET_S
        while time.monotonic() < quiet_end:
            root.update()
            early = line(probe, 0.05)
            if early:
                print(f"FAIL: a plain client area was reported painted: {' '.join(early)}")
                return 1
        drawn = time.monotonic_ns()
        for i in range(24):
            canvas.create_rectangle(10 * i, 10, 10 * i + 9, 190, fill=f"#{(i * 10) % 256:02x}{(i * 37) % 256:02x}a0",
                                    outline="")
        root.update()
        got = None
        while got is None and time.monotonic() < end:
            root.update()
            got = line(probe, 0.05)
        if not got or got[0] != "painted":
            print(f"FAIL: no paint reported after the client drew: {got}")
            return 1
        t, rect = int(got[1]), [int(v) for v in got[3:7]]
        want = [win.winfo_rootx(), win.winfo_rooty(), win.winfo_width(), win.winfo_height()]
        if t < drawn:
            print(f"FAIL: reported {(drawn - t) / 1e6:.0f} ms before the client drew")
            return 1
        if rect != want:
            print(f"FAIL: reported {rect}, the client area is {want}")
            return 1
        print(f"ok: painted {(t - drawn) / 1e6:.1f} ms after the draw at {rect}")
        return 0
    finally:
        probe.stdin.close()
        probe.kill()
        probe.wait()


if __name__ == "__main__":
    sys.exit(main())
