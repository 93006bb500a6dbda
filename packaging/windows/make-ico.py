#!/usr/bin/env python3
"""Writes a Windows icon (.ico) from the program's 256 px PNG.

    make-ico.py SOURCE.png OUTPUT.ico

Each size is a PNG inside the icon (read by Windows Vista and later), scaled down from the
source by area averaging with premultiplied alpha, so edges do not get dark fringes. Only the
standard library: the build needs nothing beyond python3.
"""

import os
import struct
import sys
import zlib

SIZES = (16, 20, 24, 32, 40, 48, 64, 128, 256)
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def read_png(data):
    """Returns (width, height, rows of RGBA bytes) of an 8-bit non-interlaced PNG."""
    if not data.startswith(PNG_SIGNATURE):
        raise ValueError("no es un archivo PNG")
    pos = len(PNG_SIGNATURE)
    header = None
    idat = []
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
    if header is None:
        raise ValueError("PNG sin cabecera IHDR")
    width, height, depth, colour, _, _, interlace = header
    channels = {0: 1, 2: 3, 4: 2, 6: 4}.get(colour)
    if depth != 8 or channels is None or interlace != 0:
        raise ValueError("solo se admiten PNG de 8 bits sin paleta ni entrelazado")
    raw = zlib.decompress(b"".join(idat))
    stride = width * channels
    rows = []
    previous = bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind = raw[start]
        line = bytearray(raw[start + 1:start + 1 + stride])
        unfilter(kind, line, previous, channels)
        rows.append(to_rgba(line, channels))
        previous = line
    return width, height, rows


def unfilter(kind, line, previous, bpp):
    if kind == 0:
        return
    for i in range(len(line)):
        left = line[i - bpp] if i >= bpp else 0
        up = previous[i]
        if kind == 1:
            line[i] = (line[i] + left) & 0xFF
        elif kind == 2:
            line[i] = (line[i] + up) & 0xFF
        elif kind == 3:
            line[i] = (line[i] + ((left + up) >> 1)) & 0xFF
        elif kind == 4:
            corner = previous[i - bpp] if i >= bpp else 0
            p = left + up - corner
            pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
            predictor = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
            line[i] = (line[i] + predictor) & 0xFF
        else:
            raise ValueError("filtro PNG desconocido %d" % kind)


def to_rgba(line, channels):
    if channels == 4:
        return line
    out = bytearray()
    for i in range(0, len(line), channels):
        if channels == 1:
            out += bytes((line[i], line[i], line[i], 255))
        elif channels == 2:
            out += bytes((line[i], line[i], line[i], line[i + 1]))
        else:
            out += bytes((line[i], line[i + 1], line[i + 2], 255))
    return out


def weights(source, target):
    """For each target index, the source indices it covers and how much of each."""
    scale = source / target
    result = []
    for t in range(target):
        start, end = t * scale, (t + 1) * scale
        cover = []
        s = int(start)
        while s < end and s < source:
            part = min(end, s + 1) - max(start, s)
            if part > 1e-9:
                cover.append((s, part / scale))
            s += 1
        result.append(cover)
    return result


def scale_down(width, height, rows, size):
    # Premultiplied floats, so a transparent pixel's colour does not bleed into its neighbours.
    pixels = []
    for row in rows:
        line = []
        for x in range(width):
            r, g, b, a = row[4 * x:4 * x + 4]
            f = a / 255.0
            line.append((r * f, g * f, b * f, float(a)))
        pixels.append(line)
    across = weights(width, size)
    down = weights(height, size)
    narrow = []
    for line in pixels:
        out = []
        for cover in across:
            acc = [0.0, 0.0, 0.0, 0.0]
            for s, w in cover:
                p = line[s]
                for c in range(4):
                    acc[c] += p[c] * w
            out.append(acc)
        narrow.append(out)
    result = []
    for cover in down:
        row = bytearray()
        for x in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for s, w in cover:
                p = narrow[s][x]
                for c in range(4):
                    acc[c] += p[c] * w
            alpha = acc[3]
            if alpha < 0.5:
                row += b"\0\0\0\0"
                continue
            f = 255.0 / alpha
            row += bytes(min(255, int(round(acc[c] * f))) for c in range(3))
            row.append(min(255, int(round(alpha))))
        result.append(row)
    return result


def write_png(size, rows):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    raw = b"".join(b"\0" + bytes(row) for row in rows)
    return (PNG_SIGNATURE + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def write_ico(images):
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries = b""
    for size, png in images:
        side = 0 if size >= 256 else size  # 0 means 256 in an icon directory
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(png), offset)
        offset += len(png)
    return header + entries + b"".join(png for _, png in images)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("uso: make-ico.py ORIGEN.png DESTINO.ico\n")
        return 2
    source, output = argv[1], argv[2]
    try:
        with open(source, "rb") as f:
            data = f.read()
        width, height, rows = read_png(data)
    except (OSError, ValueError, zlib.error) as error:
        sys.stderr.write("make-ico.py: no se puede leer %s: %s\n" % (source, error))
        return 1
    if width != height or width < max(SIZES):
        sys.stderr.write("make-ico.py: %s debe ser cuadrado y de al menos %d px\n"
                         % (source, max(SIZES)))
        return 1
    images = []
    for size in SIZES:
        if size == width and data[25] == 6:  # already an RGBA PNG of this size
            images.append((size, data))
        else:
            images.append((size, write_png(size, scale_down(width, height, rows, size))))
    # Written beside and renamed, so a failed run never leaves half an icon for the build.
    partial = output + ".part"
    with open(partial, "wb") as f:
        f.write(write_ico(images))
    os.replace(partial, output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
