#!/usr/bin/env python3
"""Runs inside a terminal (xterm -e) for the desktop road tests: the terminal
in raw mode, every byte it receives appended to FILE (a test reads what the
terminal really got: typed text, a Ctrl+C as 0x03, a Ctrl+V as 0x16) and the
printable ones echoed. BANNER, when given, is shown on the first line before
anything is received (text to select without typing it); it is not recorded.

Usage: term_record.py FILE [BANNER]
"""
import os
import sys
import termios
import tty


def main():
    path = sys.argv[1]
    fd = sys.stdin.fileno()
    saved = termios.tcgetattr(fd)
    tty.setraw(fd)
    if len(sys.argv) > 2:
        os.write(sys.stdout.fileno(), sys.argv[2].encode() + b"\r\n")
    try:
        with open(path, "ab", buffering=0) as out:
            out.write(b"")
            while True:
                data = os.read(fd, 4096)
                if not data:
                    break
                out.write(data)
                os.write(sys.stdout.fileno(), bytes(b for b in data if 32 <= b < 127 or b >= 128))
    finally:
        termios.tcsetattr(fd, termios.TCSADRAIN, saved)


if __name__ == "__main__":
    main()
