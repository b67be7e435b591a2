#!/usr/bin/env python3
"""Draws the eight 13 x 13 lamp images of the status-bar indicator as XPM.

Each lamp: a dark grey ring, a body that alternates the bright and the dark
shade in a checkerboard, and a small white highlight to the upper left.
The _W form is white outside the circle, the _B form black; inside they are
the same, so OR-ing _B and AND-ing _W over any background leaves exactly the
lamp on that background.
"""
import math
import os

SHADES = {
    "REDL": ((255, 0, 0), (128, 0, 0)),
    "YELLOWL": ((255, 255, 0), (128, 128, 0)),
    "GREENL": ((0, 255, 0), (0, 128, 0)),
    "GRAYL": ((192, 192, 192), (128, 128, 128)),
}
RING = (128, 128, 128)
WHITE = (255, 255, 255)
BLACK = (0, 0, 0)
SIZE = 13
HIGHLIGHT = {(4, 3), (3, 4), (4, 4), (5, 3), (3, 5)}


def pixel(x, y, bright, dark, outside):
    d = math.hypot(x - 6, y - 6)
    if d > 6.3:
        return outside
    if d > 5.1:
        return RING
    if (x, y) in HIGHLIGHT:
        return WHITE
    return bright if (x + y) % 2 == 0 else dark


def write_xpm(path, name, rows):
    colours = sorted({c for row in rows for c in row})
    keys = "abcdefghijklmnop"
    key = {c: keys[i] for i, c in enumerate(colours)}
    with open(path, "w") as f:
        f.write("/* XPM */\n")
        f.write("static const char *%s[] = {\n" % name.lower())
        f.write('"%d %d %d 1",\n' % (SIZE, SIZE, len(colours)))
        for c in colours:
            f.write('"%s c #%02X%02X%02X",\n' % (key[c], *c))
        for i, row in enumerate(rows):
            f.write('"%s"%s\n' % ("".join(key[c] for c in row), "," if i < SIZE - 1 else ""))
        f.write("};\n")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for lamp, (bright, dark) in SHADES.items():
        for suffix, outside in (("W", WHITE), ("B", BLACK)):
            rows = [[pixel(x, y, bright, dark, outside) for x in range(SIZE)] for y in range(SIZE)]
            name = "%s_%s" % (lamp, suffix)
            write_xpm(os.path.join(here, name + ".xpm"), name, rows)


if __name__ == "__main__":
    main()
