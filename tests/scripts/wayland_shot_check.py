#!/usr/bin/env python3
"""Checks a screenshot (binary PPM) of one output against the screensaver's cell grid.

The grid of COLS x ROWS cells of CW x CH pixels is centred in the image (halves truncated toward
zero); a text of TC x TR cells sits in it as the engine's centre anchor puts it. The shot passes
when every pixel outside the text's cell boxes is black (the overlay covers the output and draws
nothing else) and every text cell box is one colour (a full block paints an exact rectangle).
Lit text cells are added to the --union file; the exit status is 0 once every text cell has been
seen lit, 1 otherwise.
"""
import argparse
import sys


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos : pos + 1].isspace():
            pos += 1
        if data[pos : pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        start = pos
        while not data[pos : pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError("not an 8-bit binary PPM")
    return int(fields[1]), int(fields[2]), data[pos + 1 :]


def trunc_half(v):
    return v // 2 if v >= 0 else -((-v) // 2)


def text_cells(cols, rows, tc, tr):
    """0-based (column, row-from-top) of the text cells under the centre anchor."""
    centre_col = max(1, (cols + 1) // 2)
    centre_row = max(1, (rows + 1) // 2)
    dc = 0 if tc == cols else centre_col - tc // 2
    dr = 0 if tr == rows else centre_row - tr // 2
    cells = set()
    for c in range(1, tc + 1):
        for r in range(1, tr + 1):
            col, row = c + dc, r + dr
            if 1 <= col <= cols and 1 <= row <= rows:
                cells.add((col - 1, rows - row))
    return cells


def main():
    p = argparse.ArgumentParser()
    p.add_argument("ppm")
    p.add_argument("--cell", nargs=2, type=int, required=True)
    p.add_argument("--grid", nargs=2, type=int, required=True)
    p.add_argument("--text", nargs=2, type=int, required=True)
    p.add_argument("--union")
    p.add_argument("--quiet", action="store_true")
    a = p.parse_args()

    def say(msg):
        if not a.quiet:
            print(msg)

    width, height, px = read_ppm(a.ppm)
    cw, ch = a.cell
    cols, rows = a.grid
    ox = trunc_half(width - cols * cw)
    oy = trunc_half(height - rows * ch)
    stride = width * 3

    boxes = {}
    for (c, r) in text_cells(cols, rows, *a.text):
        x0, y0 = max(0, ox + c * cw), max(0, oy + r * ch)
        x1, y1 = min(width, ox + (c + 1) * cw), min(height, oy + (r + 1) * ch)
        if x0 < x1 and y0 < y1:
            boxes[(c, r)] = (x0, y0, x1, y1)

    # Per image row, the x ranges that belong to text cells.
    spans = {}
    for (x0, y0, x1, y1) in boxes.values():
        for y in range(y0, y1):
            spans.setdefault(y, []).append((x0, x1))
    zero = bytes(stride)
    for y in range(height):
        row = px[y * stride : (y + 1) * stride]
        x = 0
        for (x0, x1) in sorted(spans.get(y, [])):
            if row[x * 3 : x0 * 3] != zero[: (x0 - x) * 3]:
                say(f"row {y}: a pixel between x={x} and x={x0} is not black")
                return 1
            x = x1
        if row[x * 3 :] != zero[: (width - x) * 3]:
            say(f"row {y}: a pixel right of x={x} is not black")
            return 1

    lit = set()
    for cell, (x0, y0, x1, y1) in boxes.items():
        first = px[y0 * stride + x0 * 3 : y0 * stride + x0 * 3 + 3]
        want = first * (x1 - x0)
        for y in range(y0, y1):
            if px[y * stride + x0 * 3 : y * stride + x1 * 3] != want:
                say(f"text cell {cell} at ({x0},{y0})-({x1},{y1}) is not one colour")
                return 1
        if first != b"\0\0\0":
            lit.add(cell)

    seen = set(lit)
    if a.union:
        try:
            with open(a.union) as f:
                for line in f:
                    c, r = line.split()
                    seen.add((int(c), int(r)))
        except FileNotFoundError:
            pass
        with open(a.union, "w") as f:
            for c, r in sorted(seen):
                f.write(f"{c} {r}\n")
    missing = set(boxes) - seen
    if missing:
        say(f"{len(missing)} of {len(boxes)} text cells not seen lit yet")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
