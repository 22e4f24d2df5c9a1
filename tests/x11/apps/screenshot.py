#!/usr/bin/env python3
"""The whole X screen to a PNG file, for the desktop road tests' pictures.

Usage: screenshot.py FILE.png            the whole screen to FILE.png
       screenshot.py FILE.png X Y WIDTH HEIGHT SCALE
                                         a region, enlarged SCALE times (for
                                         reading its words with an OCR tool)
       screenshot.py - X Y WIDTH HEIGHT  prints {"colours": N}: how many
                                         different colours the region shows
                                         (1 for a window that drew nothing
                                         but its ground)
       screenshot.py --serve             pictures of regions, one for each
                                         line "FILE.png X Y WIDTH HEIGHT
                                         SCALE" read, each answered with a
                                         line {"taken": true} or {"error":
                                         ...}: many pictures in a short
                                         time, without a start for each
"""
import json
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import Gdk, GdkPixbuf  # noqa: E402

root = Gdk.get_default_root_window()


def region_to(file, x, y, width, height, scale):
    """The region, enlarged, to FILE; False when it cannot be read."""
    picture = Gdk.pixbuf_get_from_window(root, x, y, width, height)
    if picture is None:
        return False
    picture = picture.scale_simple(width * scale, height * scale, GdkPixbuf.InterpType.BILINEAR)
    picture.savev(file, "png", [], [])
    return True


if sys.argv[1] == "--serve":
    for line in sys.stdin:
        file, *numbers = line.split()
        taken = region_to(file, *(int(v) for v in numbers))
        print(json.dumps({"taken": True} if taken else {"error": "the region could not be read"}), flush=True)
    sys.exit(0)
if sys.argv[1] != "-" and len(sys.argv) == 7:
    if not region_to(sys.argv[1], *(int(v) for v in sys.argv[2:7])):
        sys.exit("the region could not be read")
    sys.exit(0)
if sys.argv[1] != "-":
    picture = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
    if picture is None:
        sys.exit("the screen could not be read")
    picture.savev(sys.argv[1], "png", [], [])
    sys.exit(0)

x, y, width, height = (int(v) for v in sys.argv[2:6])
picture = Gdk.pixbuf_get_from_window(root, x, y, width, height)
if picture is None:
    sys.exit("the region could not be read")
data = picture.get_pixels()
stride = picture.get_rowstride()
step = picture.get_n_channels()
colours = set()
for row in range(0, picture.get_height(), 2):
    line = data[row * stride: row * stride + picture.get_width() * step]
    for at in range(0, len(line), step * 2):
        colours.add(bytes(line[at:at + 3]))
print(json.dumps({"colours": len(colours)}))
