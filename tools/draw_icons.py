#!/usr/bin/env python3
"""Draws Cardwharf's pictures as 16-colour XPM sources and PNG icons:

  app/cog_icon.xpm     the window icon: a grey cog wheel with eight teeth,
                       32 by 32, transparent outside the wheel
  app/icons/NxN/cardwharf.png
                       the same cog wheel at 16, 32, 48, 64 and 128 pixels,
                       for the desktop's icon theme
  app/open_glyph.xpm   the Open button's picture: 32 by 16, two 16 by 16
                       pictures side by side (normal, disabled) of a sheet of
                       paper with a turned-down corner and yellow rays, on an
                       olive background that the button treats as transparent

Run it from the repository's root after changing a drawing; the XPM files
are what the build uses."""
import math
import os
import struct
import zlib

# The sixteen colours of the classic palette.
PALETTE = {
    "k": "#000000", "r": "#800000", "g": "#008000", "o": "#808000",
    "n": "#000080", "p": "#800080", "t": "#008080", "s": "#C0C0C0",
    "d": "#808080", "R": "#FF0000", "G": "#00FF00", "y": "#FFFF00",
    "b": "#0000FF", "m": "#FF00FF", "c": "#00FFFF", "w": "#FFFFFF",
}


def xpm(name, rows, colours, transparent=None):
    used = sorted({ch for row in rows for ch in row})
    lines = ["/* XPM */", "static const char* const %s[] = {" % name,
             '"%d %d %d 1",' % (len(rows[0]), len(rows), len(used))]
    for ch in used:
        value = "None" if ch == transparent else colours[ch]
        lines.append('"%s c %s",' % (ch, value))
    for i, row in enumerate(rows):
        lines.append('"%s"%s' % ("".join(row), "," if i + 1 < len(rows) else ""))
    lines.append("};")
    return "\n".join(lines) + "\n"


def cog(size=32):
    """The cog wheel at `size` pixels square. The drawing is made for 32
    pixels; other sizes sample the same drawing at their pixels' centres, and
    keep the outline about one thirty-second of the picture thick."""
    c = 31 / 2.0
    scale = 32.0 / size
    outline = max(1, round(size / 32))

    def at(x, y):  # a pixel's centre in the 32-pixel drawing
        return (x + 0.5) * scale - 0.5, (y + 0.5) * scale - 0.5

    grid = [["." for _ in range(size)] for _ in range(size)]
    inside = [[False] * size for _ in range(size)]
    for y in range(size):
        for x in range(size):
            u, v = at(x, y)
            dx, dy = u - c, v - c
            r = math.hypot(dx, dy)
            angle = math.degrees(math.atan2(dy, dx)) % 360
            # Eight teeth every 45 degrees: the four at the axes are larger.
            nearest = round(angle / 45) * 45
            off = abs(angle - nearest)
            axis = nearest % 90 == 0
            half = 13 if axis else 11
            reach = 15.2 if axis else 14.4
            tooth = off < half and r <= reach
            if r <= 11.2 or tooth:
                inside[y][x] = True
    steps = [(ox, oy) for d in range(1, outline + 1)
             for ox, oy in ((d, 0), (-d, 0), (0, d), (0, -d))]
    for y in range(size):
        for x in range(size):
            if not inside[y][x]:
                continue
            edge = any(not (0 <= x + ox < size and 0 <= y + oy < size and inside[y + oy][x + ox])
                       for ox, oy in steps)
            u, v = at(x, y)
            r = math.hypot(u - c, v - c)
            if edge:
                colour = "k"
            elif 6.6 <= r < 7.6 or 2.4 <= r < 3.4:
                colour = "d"  # the concentric rings around the hub
            elif r < 1.5:
                colour = "k"  # the axle hole
            elif (u - c) + (v - c) < -4:
                colour = "w"  # light from the upper left
            elif (u - c) + (v - c) > 8:
                colour = "d"
            else:
                colour = "s"
            grid[y][x] = colour
    return grid


def png(rows, colours, transparent):
    """The picture as a PNG file (8-bit RGBA), written with zlib alone."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = bytearray()
    for row in rows:
        raw.append(0)  # no filter
        for ch in row:
            if ch == transparent:
                raw += b"\0\0\0\0"
            else:
                raw += bytes.fromhex(colours[ch][1:]) + b"\xff"
    header = struct.pack(">IIBBBBB", len(rows[0]), len(rows), 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


# The sizes at which the icon goes into the desktop's icon theme.
ICON_SIZES = (16, 32, 48, 64, 128)


SHEET = [
    # 16 by 16: the sheet (w), outline (k), text lines (k), corner (s/d),
    # shadow (d) and yellow rays (y) on olive (o).
    "oooyoooooooooooo",
    "ooooyooyoooooooo",
    "yooooykkkkkkoooo",
    "oyoooykwwwwkkooo",
    "oooooykwkkwkwkoo",
    "yyoookwwwwwkkkko",
    "oooookwkkkwwwwkd",
    "oooookwwwwwwwwkd",
    "oyoookwkkkkkwwkd",
    "yooookwwwwwwwwkd",
    "oooookwkkkkkkwkd",
    "oooookwwwwwwwwkd",
    "oooookwkkkkwwwkd",
    "oooookwwwwwwwwkd",
    "oooookkkkkkkkkkd",
    "ooooooddddddddd",
]


def open_glyph():
    normal = [list(row.ljust(16, "o")) for row in SHEET]
    disabled = []
    for row in normal:
        # The disabled look: the same drawing in white and dark grey.
        disabled.append(["o" if ch == "o" else "w" if ch in "wy" else "d" for ch in row])
    return [n + d for n, d in zip(normal, disabled)]


if __name__ == "__main__":
    open("app/cog_icon.xpm", "w").write(xpm("cog_icon_xpm", cog(), PALETTE, transparent="."))
    open("app/open_glyph.xpm", "w").write(xpm("open_glyph_xpm", open_glyph(), PALETTE))
    for size in ICON_SIZES:
        folder = "app/icons/%dx%d" % (size, size)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "cardwharf.png"), "wb") as out:
            out.write(png(cog(size), PALETTE, transparent="."))
