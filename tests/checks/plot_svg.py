#!/usr/bin/env python3
"""Reads the pictures quorline-host draws (--plot): checks that a file is
well-formed XML whose every number is finite, and reads the colour of a
pixel of its rendering (a PNG from rsvg-convert), with the standard
library only.

  plot_svg.py valid FILE.svg...      each file parses; no NaN or infinity
  plot_svg.py frames FILE.svg        each view's frame: "view x y size"
  plot_svg.py pixel FILE.png X Y     the pixel's colour: "r g b"
  plot_svg.py count FILE.svg COLOUR  how many circles are painted COLOUR
  plot_svg.py colours FILE.svg FILE.png < QUERIES
      each line "want|N|LOW|HIGH|POINT": the pixel where POINT ("x y z")
      lies in the N-th view frame (from 0: top, front, side of the first
      section, then the next section's) of a scene whose finite points
      span LOW to HIGH (each "x y z") has the key's colour `want` (or is
      "reddish"); prints the ones that do not
"""
import math
import re
import struct
import sys
import xml.etree.ElementTree as ET
import zlib

SVG = "{http://www.w3.org/2000/svg}"
NUMBER_ATTRIBUTES = ("x", "y", "x1", "y1", "x2", "y2", "cx", "cy", "r",
                     "width", "height", "stroke-width", "fill-opacity",
                     "stroke-opacity", "font-size")


def fail(text):
    print(text, file=sys.stderr)
    sys.exit(1)


def valid(*paths):
    for path in paths:
        valid_one(path)


def valid_one(path):
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError as error:
        fail("%s: not well-formed XML: %s" % (path, error))
    if root.tag != SVG + "svg":
        fail("%s: the root is %s, not an SVG element" % (path, root.tag))
    for element in root.iter():
        for name, value in element.attrib.items():
            numbers = []
            if name in NUMBER_ATTRIBUTES:
                numbers = [value]
            elif name in ("viewBox", "transform", "stroke-dasharray"):
                numbers = re.findall(r"[-+0-9.eE]+|[A-Za-z]+", value)
                numbers = [n for n in numbers if n not in ("rotate",)]
            for text in numbers:
                try:
                    number = float(text)
                except ValueError:
                    fail("%s: <%s %s=\"%s\">: %r is not a number" %
                         (path, element.tag, name, value, text))
                if not math.isfinite(number):
                    fail("%s: <%s %s=\"%s\"> is not finite" %
                         (path, element.tag, name, value))
    for name in ("width", "height"):
        if float(root.attrib[name]) <= 0:
            fail("%s: %s %s" % (path, name, root.attrib[name]))


def frames(path):
    root = ET.parse(path).getroot()
    for rect in root.iter(SVG + "rect"):
        if rect.attrib.get("class") == "frame":
            print(rect.attrib["data-view"], rect.attrib["x"], rect.attrib["y"],
                  rect.attrib["width"])


def read_png(path):
    with open(path, "rb") as file:
        data = file.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail("%s: not a PNG" % path)
    offset, idat = 8, b""
    while offset < len(data):
        length, kind = struct.unpack(">I4s", data[offset:offset + 8])
        body = data[offset + 8:offset + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(
                ">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        offset += 12 + length
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        fail("%s: depth %d colour type %d interlace %d not read here" %
             (path, depth, colour, interlace))
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                guess = left if pa <= pb and pa <= pc else (
                    up if pb <= pc else corner)
                line[i] = (line[i] + guess) & 0xFF
        rows.append(line)
        previous = line
    return width, height, channels, rows


def pixel(path, x, y):
    width, height, channels, rows = read_png(path)
    x, y = int(math.floor(float(x))), int(math.floor(float(y)))
    if not (0 <= x < width and 0 <= y < height):
        fail("%s: pixel %d %d is outside %d by %d" % (path, x, y, width,
                                                      height))
    at = x * channels
    print(*rows[y][at:at + 3])


# The views: which axis runs across, which up.
VIEW_AXES = {"top": (0, 2), "front": (0, 1), "side": (2, 1)}
KEY = {"new": (0xd6, 0x27, 0x28), "old": (0x4d, 0x4d, 0x4d),
       "selected": (0x1f, 0x4e, 0x9c), "background": (0xe8, 0x89, 0x1c),
       # unselected points: #8e99a8 at 45 % over the frame's #fbfbfb
       "faint": (0xca, 0xcf, 0xd6),
       "empty": (0xfb, 0xfb, 0xfb), "page": (0xff, 0xff, 0xff)}


def colours(svg, png):
    """Reads "want|frame|low|high|point" lines; says which do not hold."""
    root = ET.parse(svg).getroot()
    found = [r for r in root.iter(SVG + "rect")
             if r.attrib.get("class") == "frame"]
    queries = [line.rstrip("\n").split("|") for line in sys.stdin
               if line.strip()]
    width, height, channels, rows = read_png(png)
    wrong = 0
    for want, index, low, high, point in queries:
        frame = found[int(index)]
        low, high, point = ([float(v) for v in t.split()]
                            for t in (low, high, point))
        across, up = VIEW_AXES[frame.attrib["data-view"]]
        centre = [(a + b) / 2 for a, b in zip(low, high)]
        half = max((b - a) / 2 for a, b in zip(low, high))
        x0, y0 = float(frame.attrib["x"]), float(frame.attrib["y"])
        size = float(frame.attrib["width"])

        def unit(axis):
            return 0.0 if half == 0 else (point[axis] - centre[axis]) / half

        x = x0 + size / 2 + unit(across) * size / 2
        y = y0 + size / 2 - unit(up) * size / 2
        at = int(math.floor(x)) * channels
        rgb = tuple(rows[int(math.floor(y))][at:at + 3])
        name = min(KEY, key=lambda k: sum((a - b) ** 2
                                          for a, b in zip(KEY[k], rgb)))
        # A thin line is blended with what is under it: red enough will do.
        good = rgb[0] > rgb[1] + 40 if want == "reddish" else name == want
        if not good:
            wrong += 1
            print("%s frame %s at (%s): want %s, got %s %s" %
                  (svg, index, " ".join("%g" % v for v in point), want, name,
                   rgb), file=sys.stderr)
    if wrong:
        sys.exit(1)


def count(path, colour):
    root = ET.parse(path).getroot()
    total = 0
    for group in root.iter(SVG + "g"):
        if group.attrib.get("fill") == colour:
            total += sum(1 for _ in group.iter(SVG + "circle"))
    print(total)


if __name__ == "__main__":
    command, arguments = sys.argv[1], sys.argv[2:]
    {"valid": valid, "frames": frames, "pixel": pixel,
     "count": count, "colours": colours}[command](*arguments)
