#!/usr/bin/env python3
"""Decodes the committed site icon and checks its form, and that the script
still draws the same picture.

    python3 web/scripts/favicon_test.py [ICON]
"""

import math
import os
import struct
import sys
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import favicon  # noqa: E402

ICON = os.path.join(HERE, "..", "..", "public", "images", "favicon-32x32.png")


def read_chunks(data):
    """Returns the PNG's chunks as (kind, payload), checking every CRC."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("no PNG signature")
    chunks, pos = [], 8
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        payload = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        if zlib.crc32(kind + payload) != crc:
            raise ValueError(f"bad CRC in {kind!r}")
        chunks.append((kind.decode("ascii"), payload))
        pos += 12 + length
    return chunks


def unfilter(raw, width, height):
    """Undoes the five PNG row filters of an 8-bit, one-byte-per-pixel image."""
    rows, prior, pos = [], bytes(width), 0
    for _ in range(height):
        kind, line = raw[pos], bytearray(raw[pos + 1:pos + 1 + width])
        pos += 1 + width
        for i in range(width):
            left = line[i - 1] if i else 0
            up = prior[i]
            upleft = prior[i - 1] if i else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - upleft
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - upleft)
                pred = left if pa <= pb and pa <= pc else up if pb <= pc else upleft
                line[i] = (line[i] + pred) & 0xFF
            elif kind != 0:
                raise ValueError(f"unknown filter {kind}")
        rows.append(bytes(line))
        prior = line
    if pos != len(raw):
        raise ValueError("image data longer than the picture")
    return rows


class Decoded:
    def __init__(self, data):
        self.chunks = read_chunks(data)
        by_kind = {}
        for kind, payload in self.chunks:
            by_kind.setdefault(kind, []).append(payload)
        self.by_kind = by_kind
        self.header = struct.unpack(">IIBBBBB", by_kind["IHDR"][0])
        plte = by_kind["PLTE"][0]
        self.palette = [tuple(plte[i:i + 3]) for i in range(0, len(plte), 3)]
        self.alphas = list(by_kind["tRNS"][0])
        raw = zlib.decompress(b"".join(by_kind["IDAT"]))
        self.rows = unfilter(raw, self.header[0], self.header[1])

    def rgba(self, x, y):
        i = self.rows[y][x]
        alpha = self.alphas[i] if i < len(self.alphas) else 255
        return self.palette[i] + (alpha,)


class FaviconTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(ICON, "rb") as f:
            cls.data = f.read()
        cls.icon = Decoded(cls.data)

    def test_header_and_chunk_order(self):
        # width, height, bit depth, colour type 3 (indexed), compression,
        # filter method, no interlace
        self.assertEqual(self.icon.header, (32, 32, 8, 3, 0, 0, 0))
        kinds = [k for k, _ in self.icon.chunks]
        self.assertEqual(kinds, ["IHDR", "gAMA", "cHRM", "PLTE", "tRNS", "bKGD",
                                 "pHYs", "tIME", "tEXt", "tEXt", "IDAT", "IEND"])

    def test_palette_and_transparency_table(self):
        self.assertEqual(len(self.icon.palette), 105)
        self.assertEqual(len(self.icon.alphas), 28)
        self.assertEqual(self.icon.alphas[0], 0)
        self.assertTrue(all(a < 255 for a in self.icon.alphas))
        self.assertEqual(self.icon.alphas, sorted(self.icon.alphas))
        used = {i for row in self.icon.rows for i in row}
        self.assertEqual(used, set(range(105)), "every entry is drawn")

    def test_metadata(self):
        b = self.icon.by_kind
        self.assertEqual(b["gAMA"][0], struct.pack(">I", 45455))
        self.assertEqual(b["pHYs"][0], struct.pack(">IIB", 2835, 2835, 1))
        self.assertEqual(b["tIME"][0], struct.pack(">HBBBBB", 2023, 6, 1, 12, 0, 0))
        self.assertEqual(len(b["bKGD"][0]), 1)
        background = b["bKGD"][0][0]
        self.assertGreaterEqual(background, len(self.icon.alphas), "an opaque entry")
        self.assertGreaterEqual(min(self.icon.palette[background]), 250, "the disc's white")
        keywords = sorted(t.split(b"\x00")[0] for t in b["tEXt"])
        self.assertEqual(keywords, [b"Software", b"Title"])

    def test_disc_with_clear_corners(self):
        for y in range(32):
            for x in range(32):
                corners = [math.hypot(cx - 16, cy - 16)
                           for cx in (x, x + 1) for cy in (y, y + 1)]
                alpha = self.icon.rgba(x, y)[3]
                if max(corners) <= 16:
                    self.assertEqual(alpha, 255, (x, y))
                elif min(corners) >= 16:
                    self.assertEqual(alpha, 0, (x, y))
                else:
                    self.assertGreater(alpha, 0, (x, y))
        # Where the rim crosses the diagonal the pixel is partly covered:
        # the edge is smoothed, not cut.
        self.assertTrue(0 < self.icon.rgba(4, 4)[3] < 255)

    def test_mark_near_centre_in_the_theme_blue(self):
        for x, y in [(9, 11), (13, 16), (21, 21)]:  # on the upright strokes
            r, g, b, a = self.icon.rgba(x, y)
            self.assertEqual(a, 255)
            self.assertTrue(abs(r - 46) <= 8 and abs(g - 43) <= 8 and abs(b - 233) <= 8,
                            (x, y, r, g, b))
        for x, y in [(5, 16), (16, 5), (26, 16), (16, 27)]:  # disc beside the mark
            r, g, b, _ = self.icon.rgba(x, y)
            self.assertGreaterEqual(min(r, g, b), 235, (x, y))

    def test_script_draws_the_committed_picture(self):
        fresh = Decoded(favicon.encode(*favicon.build()))
        self.assertEqual(fresh.palette, self.icon.palette)
        self.assertEqual(fresh.alphas, self.icon.alphas)
        self.assertEqual(fresh.rows, self.icon.rows)


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        ICON = sys.argv.pop(1)
    unittest.main(verbosity=1)
