#!/usr/bin/env python3
"""Converts the launcher's screenshot (24-bit BMP, rows top to bottom) to PNG for viewing.

    scripts/lib/bmp_to_png.py shot.bmp shot.png

read_bmp and write_png serve scripts/lib/shot_for_readme.py too.
"""
import struct
import sys
import zlib


def read_bmp(path):
    """Width, height and the rows top to bottom, each as RGB bytes."""
    data = open(path, "rb").read()
    if data[:2] != b"BM":
        sys.exit(f"{path}: not a BMP file")
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height = struct.unpack_from("<ii", data, 18)
    top_down = height < 0
    height = abs(height)
    stride = (width * 3 + 3) // 4 * 4
    rows = []
    for y in range(height):
        start = offset + (y if top_down else height - 1 - y) * stride
        bgr = data[start:start + width * 3]
        rgb = bytearray(width * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = bgr[2::3], bgr[1::3], bgr[0::3]
        rows.append(bytes(rgb))
    return width, height, rows


def write_png(path, width, height, rows, alpha=False):
    """Rows of RGB bytes, or RGBA bytes with alpha."""

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    header = struct.pack(">IIBBBBB", width, height, 8, 6 if alpha else 2, 0, 0, 0)
    pixels = b"".join(b"\0" + row for row in rows)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                  + chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b""))


def main(source, target):
    width, height, rows = read_bmp(source)
    write_png(target, width, height, rows)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
