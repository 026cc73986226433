#!/usr/bin/env python3
"""Turns the launcher's screenshot (24-bit BMP over the checkerboard backdrop) into a PNG whose
corners around the torn window are transparent, for the README.

    scripts/lib/shot_for_readme.py shot.bmp page.png

The backdrop is drawn in exactly two colours (screenshot_file.cpp, backdropColour); every pixel
of those colours that is connected to the picture's edge through such pixels is backdrop. The
window's own pixels never reach the edge that way, since the torn rim lies between.
"""
import sys
from collections import deque

from bmp_to_png import read_bmp, write_png

BACKDROP = {(210, 218, 230), (232, 236, 242)}


def colour(rows, x, y):
    return tuple(rows[y][x * 3:x * 3 + 3])


def backdrop_mask(width, height, rows):
    outside = [bytearray(width) for _ in range(height)]
    queue = deque()
    for x in range(width):
        queue.append((x, 0))
        queue.append((x, height - 1))
    for y in range(height):
        queue.append((0, y))
        queue.append((width - 1, y))
    while queue:
        x, y = queue.popleft()
        if outside[y][x] or colour(rows, x, y) not in BACKDROP:
            continue
        outside[y][x] = 1
        if x > 0: queue.append((x - 1, y))
        if x + 1 < width: queue.append((x + 1, y))
        if y > 0: queue.append((x, y - 1))
        if y + 1 < height: queue.append((x, y + 1))
    return outside


def with_alpha(width, rows, outside):
    result = []
    for y, row in enumerate(rows):
        rgba = bytearray(width * 4)
        rgba[0::4], rgba[1::4], rgba[2::4] = row[0::3], row[1::3], row[2::3]
        rgba[3::4] = bytes(0 if inside_out else 255 for inside_out in outside[y])
        result.append(bytes(rgba))
    return result


def main(source, target):
    width, height, rows = read_bmp(source)
    write_png(target, width, height, with_alpha(width, rows, backdrop_mask(width, height, rows)),
              alpha=True)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
