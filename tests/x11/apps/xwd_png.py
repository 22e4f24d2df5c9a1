#!/usr/bin/env python3
"""Turns a screenshot of the whole display taken by xwd (ZPixmap, 24 or 32
bits a pixel, as Xvfb gives) into a PNG, for a person looking at a road
test's end.

Usage: xwd_png.py IN.xwd OUT.png
"""
import struct
import sys

from PIL import Image


def main():
    data = open(sys.argv[1], "rb").read()
    header = struct.unpack(">25I", data[:100])
    header_size, width, height = header[0], header[4], header[5]
    byte_order, bits_per_pixel, bytes_per_line, ncolors = header[7], header[11], header[12], header[19]
    start = header_size + ncolors * 12
    raw = data[start:start + bytes_per_line * height]
    if bits_per_pixel == 32:
        mode = "BGRX" if byte_order == 0 else "XRGB"
    elif bits_per_pixel == 24:
        mode = "BGR" if byte_order == 0 else "RGB"
    else:
        sys.exit(f"xwd_png: {bits_per_pixel} bits a pixel are not handled")
    Image.frombuffer("RGB", (width, height), raw, "raw", mode, bytes_per_line, 1).save(sys.argv[2])


if __name__ == "__main__":
    main()
