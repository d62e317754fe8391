#!/usr/bin/env python3
"""Writes the demo pack's two small images (24-bit BMP, standard library
only): a title card and a gradient. Run again to regenerate them; the output
is byte-for-byte the same each time."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def bmp(width, height, pixel):
    row = (width * 3 + 3) & ~3
    data = bytearray()
    for y in range(height - 1, -1, -1):  # bottom-up rows
        line = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            line += bytes((b, g, r))
        data += line + b"\0" * (row - len(line))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    return header + info + bytes(data)


def title(x, y):
    border = x < 2 or y < 2 or x >= 62 or y >= 30
    return (200, 30, 40) if border else (250, 240, 220)


def gradient(x, y):
    return (x * 4, y * 8, 255 - x * 4)


for name, w, h, f in (("TITLE.BMP", 64, 32, title), ("GRADIENT.BMP", 64, 32, gradient)):
    with open(os.path.join(HERE, "pack", name), "wb") as out:
        out.write(bmp(w, h, f))
