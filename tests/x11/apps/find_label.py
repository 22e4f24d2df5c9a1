#!/usr/bin/env python3
"""Where a labelled button stands on the X screen, read from its pixels.

Usage: find_label.py X Y WIDTH HEIGHT WORD

Prints {"x": X, "y": Y} (the centre of the word, in screen pixels) or
{"x": null}. The region is read as a person reads it: first its dark words
on a light ground (tesseract over the whole region), then the coloured
boxes in it (a primary button: light words on a coloured ground, which
tesseract does not find in a whole window) one by one.
"""
import json
import subprocess
import sys
import tempfile

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402
from PIL import Image, ImageChops, ImageOps  # noqa: E402

SCALE = 3


def region_image(x, y, width, height):
    root = Gdk.get_default_root_window()
    picture = Gdk.pixbuf_get_from_window(root, x, y, width, height)
    if picture is None:
        sys.exit("the region could not be read")
    data = picture.get_pixels()
    mode = "RGBA" if picture.get_has_alpha() else "RGB"
    return Image.frombytes(mode, (width, height), data, "raw", mode, picture.get_rowstride()).convert("RGB")


def words(image, psm):
    with tempfile.NamedTemporaryFile(suffix=".png") as f:
        image.save(f.name)
        out = subprocess.run(["/usr/bin/tesseract", f.name, "-", "--psm", str(psm), "tsv"],
                             capture_output=True, text=True, timeout=30, check=False).stdout
    for line in out.split("\n")[1:]:
        cells = line.split("\t")
        if len(cells) >= 12 and cells[11].strip():
            left, top, w, h = (int(v) for v in cells[6:10])
            yield cells[11].strip(), left + w / 2, top + h / 2


def coloured_boxes(image):
    """Bounding boxes of the coloured areas (saturation well above grey)."""
    width, height = image.size
    px = image.load()
    coloured = [[False] * width for _ in range(height)]
    for j in range(height):
        row = coloured[j]
        for i in range(width):
            r, g, b = px[i, j]
            row[i] = max(r, g, b) - min(r, g, b) > 90
    seen = [[False] * width for _ in range(height)]
    for j in range(height):
        for i in range(width):
            if not coloured[j][i] or seen[j][i]:
                continue
            stack = [(i, j)]
            seen[j][i] = True
            x0, y0, x1, y1 = i, j, i, j
            while stack:
                a, b = stack.pop()
                x0, y0, x1, y1 = min(x0, a), min(y0, b), max(x1, a), max(y1, b)
                for c, d in ((a + 1, b), (a - 1, b), (a, b + 1), (a, b - 1)):
                    if 0 <= c < width and 0 <= d < height and coloured[d][c] and not seen[d][c]:
                        seen[d][c] = True
                        stack.append((c, d))
            if (x1 - x0) >= 20 and (y1 - y0) >= 12:
                yield x0, y0, x1 + 1, y1 + 1


def main():
    x, y, width, height = (int(v) for v in sys.argv[1:5])
    word = sys.argv[5]
    image = region_image(x, y, width, height)
    big = image.resize((width * SCALE, height * SCALE), Image.BILINEAR)
    for found, cx, cy in words(big, 11):
        if found == word:
            print(json.dumps({"x": x + round(cx / SCALE), "y": y + round(cy / SCALE)}))
            return
    for x0, y0, x1, y1 in coloured_boxes(image):
        crop = big.crop((x0 * SCALE, y0 * SCALE, x1 * SCALE, y1 * SCALE))
        r, g, b = crop.split()
        # The darkest channel, inverted: light words on the coloured ground
        # come out dark on light.
        light = ImageOps.invert(ImageChops.darker(ImageChops.darker(r, g), b))
        for found, _, _ in words(light, 7):
            if found.strip("|[]() ") == word:
                print(json.dumps({"x": x + (x0 + x1) // 2, "y": y + (y0 + y1) // 2}))
                return
    print(json.dumps({"x": None}))


main()
