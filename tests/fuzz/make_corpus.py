#!/usr/bin/env python3
"""Writes the seed corpus of conform_nearest_fuzz
(tests/fuzz/corpus/conform_nearest/): one input per kind of scene that the search must get right, in the
target's input layout (see the top of conform_nearest_fuzz.cpp). The
files are committed; run this again only when the layout changes."""
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
RADIUS = {1.0: 0, 0.5: 1, 100.0: 4, 1e-9: 6, 1e308: 11, float("inf"): 13}
STEP_NONE, STEP_X1, STEP_Z_HALF = 0, 1, 2
STEP_ALONG_PLANE = 8  # (1, 0, 1): along the plane points' plane
STEP_ALONG_PLANE_Y = 9  # (0, 0.5, 1): along it too


def header(fg, bg, copies=1, step=STEP_NONE, radius=1.0):
    many = copies > 4  # the top two bits ask for up to 64 copies
    return bytes([fg, bg, (0xC0 if many else 0) | (copies - 1), step,
                  RADIUS[radius]])


def raw(v):
    return bytes([4]) + struct.pack("<d", v)


def lattice(v):
    """Half-integers in [-64, 63.5], exact."""
    return bytes([0, (int(v * 2)) & 0xFF])


def ordinary(rng):
    return bytes([1]) + struct.pack("<H", rng.randrange(65536))


def far(rng):
    return bytes([3]) + struct.pack("<H", rng.randrange(65536))


def extreme(i):
    return bytes([2, i])


def subnormal(rng):
    return bytes([7 | (8 if rng.random() < 0.5 else 0)]) + struct.pack(
        "<H", rng.randrange(65536))


def plane_point(x2, y2, offset=0):
    """The point (x2 / 2, y2 / 2, x + 2y) of the tilted plane, moved along z
    by the target's kPlaneOffsets[offset] (0: none)."""
    return bytes([0x83, x2 & 0xFF, y2 & 0xFF, offset])


def point(*coords):
    return bytes([0]) + b"".join(coords)


def copy_of(i, offset=None, axis=0):
    """Point i of those decoded so far, exactly or moved along an axis
    (offset 0: 2^-26, 1: the next double above 2^-26, 2: 0.5, 3: 1, 4: 1e-7)."""
    if offset is None:
        return bytes([1, i])
    return bytes([2 | (axis << 2) | (offset << 4), i])


def write(name, data):
    path = os.path.join(HERE, "corpus", "conform_nearest", name)
    with open(path, "wb") as out:
        out.write(data)


def main():
    rng = random.Random(20261222)
    # The background spans beyond the double range along y.
    write("span_beyond_range", header(1, 5, radius=1e308)
          + point(lattice(10), raw(1e308), lattice(2))
          + point(lattice(10), lattice(20), lattice(9))
          + point(lattice(7), lattice(9), lattice(4))
          + point(lattice(4), lattice(13), lattice(13))
          + point(lattice(4), raw(-1e308), lattice(10))
          + point(lattice(-4), lattice(9), lattice(10)))
    # A 4 x 4 x 4 lattice in shuffled order, queries at cell and face
    # centres: ties everywhere.
    cells = [(x, y, z) for x in range(4) for y in range(4) for z in range(4)]
    rng.shuffle(cells)
    data = header(63, 64, radius=1.0)
    data += b"".join(point(*(lattice(c) for c in p)) for p in cells)
    for i in range(63):
        c = [rng.randrange(3) + 0.5 for _ in range(3)]
        if i % 2:
            c[rng.randrange(3)] -= 0.5
        data += point(*(lattice(v) for v in c))
    write("lattice_ties", data)
    # Exact duplicates: 200 records delivered 41 times over (8200 records).
    data = header(63, 200, copies=41, step=STEP_NONE, radius=1.0)
    data += b"".join(point(ordinary(rng), ordinary(rng), ordinary(rng))
                     for _ in range(200))
    data += b"".join(point(ordinary(rng), ordinary(rng), ordinary(rng))
                     for _ in range(63))
    write("duplicates_many", data)
    # A cloud translated 64 times along x (12800 records), unbounded radius.
    data = header(63, 200, copies=64, step=STEP_X1, radius=float("inf"))
    data += b"".join(point(ordinary(rng), ordinary(rng), ordinary(rng))
                     for _ in range(263))
    write("translated_wide", data)
    # A patch at 1e15.
    data = header(63, 250, radius=1.0)
    data += b"".join(point(far(rng), far(rng), far(rng)) for _ in range(313))
    write("patch_1e15", data)
    # Extremes of every kind among ordinary coordinates, unbounded radius.
    data = header(40, 120, radius=float("inf"))
    for _ in range(160):
        data += point(*(extreme(rng.randrange(22)) if rng.random() < 0.4
                        else ordinary(rng) for _ in range(3)))
    write("extremes", data)
    # Queries on, at 2^-26 from, and just beyond 2^-26 from records.
    data = header(60, 100, radius=1.0)
    data += b"".join(point(lattice(rng.randrange(-20, 20)),
                           lattice(rng.randrange(-20, 20)),
                           ordinary(rng)) for _ in range(100))
    for i in range(60):
        data += copy_of(rng.randrange(100), offset=[None, 0, 1, 4][i % 4],
                        axis=rng.randrange(3))
    write("coincidences", data)
    # Subnormal coordinates.
    data = header(30, 80, radius=0.5)
    data += b"".join(point(subnormal(rng), subnormal(rng) if rng.random() < 0.3
                           else ordinary(rng), ordinary(rng))
                     for _ in range(110))
    write("subnormals", data)
    # A lattice on a plane tilted against every axis, laid 40 times along
    # it (10 000 records): a flat background, with queries on it, off it
    # (some just by the coincidence threshold) and at ties between records.
    data = header(63, 250, copies=40, step=STEP_ALONG_PLANE, radius=1.0)
    data += b"".join(plane_point(rng.randrange(-128, 128),
                                 rng.randrange(-128, 128)) for _ in range(250))
    data += b"".join(plane_point(rng.randrange(-128, 128),
                                 rng.randrange(-128, 128), i % 8)
                     for i in range(63))
    write("flat_plane", data)
    # The same plane's records in a band along y (10 000 records), queries
    # beyond its edges along x and far off it: the flat grid widens its
    # block along the edge.
    data = header(63, 250, copies=40, step=STEP_ALONG_PLANE_Y, radius=1e308)
    data += b"".join(plane_point(rng.randrange(-40, 40),
                                 rng.randrange(-40, 40)) for _ in range(250))
    for i in range(63):
        x2 = rng.choice([-1, 1]) * rng.randrange(44, 128)
        data += plane_point(x2, rng.randrange(-40, 120), [0, 6, 7][i % 3])
    write("flat_plane_edges", data)


if __name__ == "__main__":
    main()
