#!/usr/bin/env python3
"""Draws the site icon: a white disc filling 32x32 pixels with a blue tally
mark at its centre, written as an 8-bit indexed PNG.

    python3 web/scripts/favicon.py [OUT]   (default public/images/favicon-32x32.png)

Only the standard library is used, and the output is the same on every run
(fixed modification time), so the committed file can be rebuilt and compared.
"""

import math
import struct
import sys
import zlib

SIZE = 32
SUPERSAMPLE = 16  # samples per pixel side for the anti-aliased edges
WHITE = (255, 255, 255)
# The theme's light-royal-blue, hsl(241, 81%, 54%), in whole red, green, blue.
MARK = (46, 43, 233)
# The lower right of the disc: a quarter of the theme's light-lavender,
# hsl(241, 100%, 89%), into white. The faint shading also gives the rim
# enough distinct pixels to fill its share of the palette.
SHADE = (241, 241, 255)
# How many palette entries each part gets: the clear corners and the
# translucent rim (their alpha values form tRNS), then the opaque disc with
# the mark's blends.
RIM_BUDGET = 28
OPAQUE_BUDGET = 77
# Four upright strokes crossed by one slanted stroke, in pixel coordinates.
STROKE_HALF_WIDTH = 1.0
STROKES = [
    ((10.0, 10.0), (10.0, 22.0)),
    ((14.0, 10.0), (14.0, 22.0)),
    ((18.0, 10.0), (18.0, 22.0)),
    ((22.0, 10.0), (22.0, 22.0)),
    ((7.0, 19.5), (25.0, 12.5)),
]
MODIFIED = (2023, 6, 1, 12, 0, 0)  # tIME: year, month, day, hour, minute, second
TEXTS = [("Title", "The site icon of tallycard"), ("Software", "tallycard web/scripts/favicon.py")]


def segment_distance(px, py, a, b):
    (ax, ay), (bx, by) = a, b
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def coverage():
    """Returns per pixel the share of the disc and the share of the mark."""
    disc, mark = [], []
    step = 1.0 / SUPERSAMPLE
    radius = SIZE / 2
    for y in range(SIZE):
        disc_row, mark_row = [], []
        for x in range(SIZE):
            in_disc = in_mark = 0
            for sy in range(SUPERSAMPLE):
                py = y + (sy + 0.5) * step
                for sx in range(SUPERSAMPLE):
                    px = x + (sx + 0.5) * step
                    if math.hypot(px - radius, py - radius) <= radius:
                        in_disc += 1
                        if any(segment_distance(px, py, a, b) <= STROKE_HALF_WIDTH
                               for a, b in STROKES):
                            in_mark += 1
            total = SUPERSAMPLE * SUPERSAMPLE
            disc_row.append(in_disc / total)
            mark_row.append(in_mark / max(in_disc, 1))
        disc.append(disc_row)
        mark.append(mark_row)
    return disc, mark


def median_cut(colours, budget):
    """Splits the weighted colours into `budget` boxes, always halving the
    box with the widest channel at its weighted median, and returns the
    box of each colour together with the boxes' weighted means."""
    boxes = [sorted(colours.items())]
    while len(boxes) < budget:
        def spread(box):
            return max(max(c[k] for c, _ in box) - min(c[k] for c, _ in box)
                       for k in range(4))
        widest = max((b for b in boxes if len(b) > 1), key=spread, default=None)
        if widest is None:
            break  # fewer distinct colours than entries: every one keeps its own
        channel = max(range(4), key=lambda k: max(c[k] for c, _ in widest)
                      - min(c[k] for c, _ in widest))
        widest.sort(key=lambda item: (item[0][channel], item[0]))
        half = sum(n for _, n in widest) / 2
        seen, cut = 0, 1
        for i, (_, n) in enumerate(widest[:-1]):
            seen += n
            cut = i + 1
            if seen >= half:
                break
        boxes.remove(widest)
        boxes += [widest[:cut], widest[cut:]]
    means, box_of = [], {}
    for box in boxes:
        total = sum(n for _, n in box)
        means.append(tuple(sum(c[k] * n for c, n in box) / total for k in range(4)))
        for c, _ in box:
            box_of[c] = len(means) - 1
    return box_of, means


def shade(x, y):
    """The disc's colour at (x, y): white at the upper left, turning to a
    faint lavender towards the lower right, as if lit from the upper left."""
    t = (x + y) / (2 * SIZE)
    return tuple(w + (s - w) * t for w, s in zip(WHITE, SHADE))


def build():
    disc, mark = coverage()
    exact = []  # (r, g, b, a) per pixel in floating point
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            base = shade(x + 0.5, y + 0.5)
            colour = tuple(b + (m - b) * mark[y][x] for b, m in zip(base, MARK))
            row.append(colour + (255 * disc[y][x],))
        exact.append(row)

    clear = (255, 255, 255, 0)
    rim, solid = {}, {}
    for row in exact:
        for p in row:
            if 0 < p[3] < 255:
                rim[p] = rim.get(p, 0) + 1
            elif p[3] == 255:
                solid[p] = solid.get(p, 0) + 1
    rim_box, rim_means = median_cut(rim, RIM_BUDGET - 1)
    solid_box, solid_means = median_cut(solid, OPAQUE_BUDGET)

    def whole(c, top_alpha):
        return tuple(round(v) for v in c[:3]) + (min(round(c[3]), top_alpha),)

    # Translucent entries first, fully clear before the rim from faint to
    # nearly opaque, so that tRNS lists exactly them; then the opaque ones
    # from white to the full mark colour.
    rim_order = sorted(range(len(rim_means)), key=lambda i: rim_means[i][3])
    solid_order = sorted(range(len(solid_means)),
                         key=lambda i: -sum(solid_means[i][:3]))
    palette = [clear] + [whole(rim_means[i], 254) for i in rim_order]
    palette += [whole(solid_means[i], 255) for i in solid_order]
    rim_index = {box: 1 + n for n, box in enumerate(rim_order)}
    solid_index = {box: 1 + len(rim_order) + n for n, box in enumerate(solid_order)}

    rows = []
    for row in exact:
        out = bytearray()
        for p in row:
            if p[3] == 0:
                out.append(0)
            elif p[3] < 255:
                out.append(rim_index[rim_box[p]])
            else:
                out.append(solid_index[solid_box[p]])
        rows.append(bytes(out))
    brightest = max(solid, key=lambda c: sum(c[:3]))
    return palette, 1 + len(rim_order), rows, solid_index[solid_box[brightest]]


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def encode(palette, translucent, rows, background):
    ihdr = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 3, 0, 0, 0)
    # gAMA 1/2.2 and the sRGB primaries, so viewers that colour-manage agree.
    gama = struct.pack(">I", 45455)
    chrm = struct.pack(">8I", 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000)
    plte = b"".join(bytes(c[:3]) for c in palette)
    trns = bytes(c[3] for c in palette[:translucent])
    bkgd = bytes([background])
    phys = struct.pack(">IIB", 2835, 2835, 1)  # 72 dots per inch
    time = struct.pack(">HBBBBB", *MODIFIED)
    # Filter type 0 on every row: the usual choice for indexed images.
    raw = b"".join(b"\x00" + row for row in rows)
    out = [b"\x89PNG\r\n\x1a\n", chunk(b"IHDR", ihdr), chunk(b"gAMA", gama),
           chunk(b"cHRM", chrm), chunk(b"PLTE", plte), chunk(b"tRNS", trns),
           chunk(b"bKGD", bkgd), chunk(b"pHYs", phys), chunk(b"tIME", time)]
    out += [chunk(b"tEXt", k.encode("latin-1") + b"\x00" + v.encode("latin-1"))
            for k, v in TEXTS]
    out += [chunk(b"IDAT", zlib.compress(raw, 9)), chunk(b"IEND", b"")]
    return b"".join(out)


def main(argv):
    target = argv[1] if len(argv) > 1 else "public/images/favicon-32x32.png"
    palette, translucent, rows, background = build()
    data = encode(palette, translucent, rows, background)
    with open(target, "wb") as f:
        f.write(data)
    print(f"{target}: {len(data)} bytes, {len(palette)} palette entries, "
          f"{translucent} with alpha", file=sys.stderr)


if __name__ == "__main__":
    main(sys.argv)
