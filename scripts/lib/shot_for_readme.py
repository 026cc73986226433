#!/usr/bin/env python3
"""Turns the launcher's screenshot (24-bit BMP over the checkerboard backdrop) into a PNG whose
corners around the torn window are transparent, for the README.

    scripts/lib/shot_for_readme.py shot.bmp page.png

The backdrop is drawn in exactly two colours (screenshot_file.cpp, backdropColour); every pixel
of those colours that is connected to the picture's edge through such pixels is backdrop. The
window's own pixels never reach the edge that way, since the torn rim lies between.
"""
import struct
import sys
import zlib
from collections import deque

BACKDROP = {(210, 218, 230), (232, 236, 242)}


def read_bmp(path):
    data = open(path, "rb").read()
    if data[:2] != b"BM":
        sys.exit(f"{path}: not a BMP file")
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height = struct.unpack_from("<ii", data, 18)
    top_down = height < 0
    height = abs(height)
    stride = (width * 3 + 3) // 4 * 4
    pixels = []
    for y in range(height):
        start = offset + (y if top_down else height - 1 - y) * stride
        row = data[start:start + width * 3]
        pixels.append([(row[x * 3 + 2], row[x * 3 + 1], row[x * 3]) for x in range(width)])
    return width, height, pixels


def backdrop_mask(width, height, pixels):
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
        if outside[y][x] or pixels[y][x] not in BACKDROP:
            continue
        outside[y][x] = 1
        if x > 0: queue.append((x - 1, y))
        if x + 1 < width: queue.append((x + 1, y))
        if y > 0: queue.append((x, y - 1))
        if y + 1 < height: queue.append((x, y + 1))
    return outside


def write_png(path, width, height, pixels, outside):
    rows = []
    for y in range(height):
        row = bytearray(b"\0")
        for x in range(width):
            r, g, b = pixels[y][x]
            row += bytes((r, g, b, 0 if outside[y][x] else 255))
        rows.append(bytes(row))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                  + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def main(source, target):
    width, height, pixels = read_bmp(source)
    write_png(target, width, height, pixels, backdrop_mask(width, height, pixels))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
