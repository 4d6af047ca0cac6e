#!/usr/bin/env python3
"""Draws the window icons of this edition: the emblem of the opening screen (rounded square,
two roof outlines, four small squares) on its 512-unit grid, antialiased, as PNG files and one
ICO holding PNG images. Standard library only, so it runs on any build machine.

    python3 icons-quarry/make_icons.py [OUTPUT_DIR]
"""
import math
import os
import struct
import sys
import zlib

BG = (0x0B, 0x30, 0x2D)
ROOF_OUTER = (0xC8, 0x65, 0x3A)
ROOF_INNER = (0xF4, 0xEF, 0xE6)
CELL = (0xD9, 0xA4, 0x41)

CORNER = 112
STROKE = 24
OUTER = [(96, 300), (256, 130), (416, 300), (416, 404), (96, 404), (96, 300)]
INNER = [(156, 318), (256, 212), (356, 318)]
CELLS = [(224, 300), (259, 300), (224, 335), (259, 335)]
CELL_SIZE, CELL_RADIUS = 29, 4


def in_round_rect(x, y, x0, y0, size, radius):
    if x < x0 or y < y0 or x > x0 + size or y > y0 + size:
        return False
    cx = min(max(x, x0 + radius), x0 + size - radius)
    cy = min(max(y, y0 + radius), y0 + size - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def near_polyline(x, y, points, half):
    for (ax, ay), (bx, by) in zip(points, points[1:]):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        px, py = ax + t * dx, ay + t * dy
        if (x - px) ** 2 + (y - py) ** 2 <= half * half:
            return True
    return False


def sample(x, y):
    """Colour and alpha of one point of the 512-unit emblem (painter's order)."""
    if not in_round_rect(x, y, 0, 0, 512, CORNER):
        return None
    colour = BG
    if near_polyline(x, y, OUTER, STROKE / 2):
        colour = ROOF_OUTER
    if near_polyline(x, y, INNER, STROKE / 2):
        colour = ROOF_INNER
    for cx, cy in CELLS:
        if in_round_rect(x, y, cx, cy, CELL_SIZE, CELL_RADIUS):
            colour = CELL
    return colour


def render(size):
    grid = 4  # samples per pixel side
    scale = 512.0 / size
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            r = g = b = a = 0
            for sy in range(grid):
                for sx in range(grid):
                    c = sample((px + (sx + 0.5) / grid) * scale, (py + (sy + 0.5) / grid) * scale)
                    if c is not None:
                        r, g, b, a = r + c[0], g + c[1], b + c[2], a + 1
            n = grid * grid
            if a:
                row += bytes((r // a, g // a, b // a, round(255 * a / n)))
            else:
                row += bytes((0, 0, 0, 0))
        rows.append(bytes(row))
    return rows


def png(size):
    raw = b"".join(b"\x00" + row for row in render(size))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def ico(images):
    """An ICO file whose entries are PNG images (sizes up to 256)."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    cache = {}

    def image(size):
        if size not in cache:
            cache[size] = png(size)
        return cache[size]

    for name, size in (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(image(size))
    with open(os.path.join(folder, "icon.ico"), "wb") as f:
        f.write(ico([(s, image(s)) for s in (16, 24, 32, 48, 64, 128, 256)]))


if __name__ == "__main__":
    main()
