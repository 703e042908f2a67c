#!/usr/bin/env python3
"""Draws the application icon and writes every size and container the
packaging needs. Run from anywhere; writes next to this script."""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
BACKGROUND = (0x14, 0x14, 0x18)
GREEN = (0x34, 0xE8, 0x79)
CYAN = (0x06, 0xB6, 0xD4)
# A serpentine path: the thread that the launcher winds up.
PATH = [(0.27, 0.31), (0.73, 0.31), (0.73, 0.50), (0.27, 0.50), (0.27, 0.69), (0.66, 0.69)]
STROKE = 0.075
DOT = ((0.73, 0.69), 0.085)
CORNER = 0.23


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def inside_rounded_square(x, y):
    cx = min(max(x, CORNER), 1 - CORNER)
    cy = min(max(y, CORNER), 1 - CORNER)
    return math.hypot(x - cx, y - cy) <= CORNER


def sample(x, y):
    if not inside_rounded_square(x, y):
        return None
    (dx, dy), radius = DOT
    if math.hypot(x - dx, y - dy) <= radius:
        return CYAN
    for (ax, ay), (bx, by) in zip(PATH, PATH[1:]):
        if segment_distance(x, y, ax, ay, bx, by) <= STROKE / 2:
            return GREEN
    return BACKGROUND


def render(size, grid=4):
    pixels = bytearray()
    for row in range(size):
        for col in range(size):
            r = g = b = a = 0
            for sy in range(grid):
                for sx in range(grid):
                    colour = sample((col + (sx + 0.5) / grid) / size, (row + (sy + 0.5) / grid) / size)
                    if colour:
                        r += colour[0]; g += colour[1]; b += colour[2]; a += 1
            n = grid * grid
            if a:
                pixels += bytes((r // a, g // a, b // a, 255 * a // n))
            else:
                pixels += bytes(4)
    return bytes(pixels)


def png(size, rgba):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + rgba[y * size * 4:(y + 1) * size * 4] for y in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def ico(images):
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return header + entries + blobs


def icns(images):
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as out:
        out.write(data)


def main():
    sizes = [16, 24, 32, 48, 64, 128, 256]
    rgba = {size: render(size) for size in sizes}
    pngs = {size: png(size, rgba[size]) for size in sizes}
    write("32x32.png", pngs[32])
    write("128x128.png", pngs[128])
    write("128x128@2x.png", pngs[256])
    write("icon.ico", ico([(s, pngs[s]) for s in (32, 16, 24, 48, 64, 256)]))
    write("icon.icns", icns([(b"icp5", pngs[32]), (b"icp6", pngs[64]), (b"ic07", pngs[128]), (b"ic08", pngs[256])]))
    # The default window icon as raw RGBA, rows top to bottom.
    write("window-32x32.rgba", rgba[32])


if __name__ == "__main__":
    main()
