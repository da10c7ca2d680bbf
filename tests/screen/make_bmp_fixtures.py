#!/usr/bin/env python3
"""Writes the BMP fixtures of tst_bitmapfile into fixtures/ beside this file.

Pixel grids use one letter per pixel, rows top to bottom joined by '/'; the
test decodes the same grids with the same letters.
"""
import os
import struct

COLORS = {
    'k': (0, 0, 0), 'w': (255, 255, 255), 'r': (255, 0, 0), 'g': (0, 255, 0),
    'b': (0, 0, 255), 'y': (255, 255, 0), 'c': (0, 255, 255), 'm': (255, 0, 255),
    'o': (255, 128, 0), 'p': (0x12, 0x34, 0x56),
}

BI_RGB, BI_RLE8, BI_RLE4, BI_BITFIELDS, BI_JPEG = 0, 1, 2, 3, 4
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'fixtures')


def rows_of(grid):
    return grid.split('/')


def pad4(row):
    return row + b'\0' * (-len(row) % 4)


def file_header(total, offset, sig=b'BM'):
    return sig + struct.pack('<IHHI', total, 0, 0, offset)


def info_header(width, height, bpp, compression=BI_RGB, image_size=0, used=0, planes=1, size=40):
    head = struct.pack('<IiiHHIIiiII', size, width, height, planes, bpp, compression,
                       image_size, 2835, 2835, used, 0)
    return head + b'\0' * (size - 40)


def bmp(dib, pixels, table=b'', sig=b'BM', offset=None):
    if offset is None:
        offset = 14 + len(dib) + len(table)
    body = dib + table + pixels
    return file_header(14 + len(body), offset, sig) + body


def palette_bytes(letters, entry=4):
    out = b''
    for letter in letters:
        r, g, b = COLORS[letter]
        out += bytes([b, g, r]) + (b'\x7f' if entry == 4 else b'')
    return out


def bottom_up(grid, top_down=False):
    rows = rows_of(grid)
    return rows if top_down else rows[::-1]


def rgb24(grid, top_down=False):
    rows = rows_of(grid)
    data = b''.join(pad4(b''.join(bytes(COLORS[c][::-1]) for c in row))
                    for row in bottom_up(grid, top_down))
    height = -len(rows) if top_down else len(rows)
    return bmp(info_header(len(rows[0]), height, 24, image_size=len(data)), data)


def rgb32(grid):
    rows = rows_of(grid)
    # The fourth byte varies so that a reader using it as alpha shows up.
    data = b''.join(b''.join(bytes(COLORS[c][::-1]) + bytes([(17 * i) & 0xFF])
                             for i, c in enumerate(row)) for row in bottom_up(grid))
    return bmp(info_header(len(rows[0]), len(rows), 32), data)


def bitfields32_v5(grid):
    # Red in the lowest byte: only a reader that applies the masks gets it right.
    rows = rows_of(grid)
    masks = (0x000000FF, 0x0000FF00, 0x00FF0000)
    data = b''.join(b''.join(bytes(COLORS[c]) + b'\x80' for c in row) for row in bottom_up(grid))
    head = bytearray(info_header(len(rows[0]), len(rows), 32, BI_BITFIELDS, size=124))
    head[40:52] = struct.pack('<III', *masks)
    return bmp(bytes(head), data)


def rgb16(grid, masks=None):
    rows = rows_of(grid)
    if masks is None:
        shifts, bits = (10, 5, 0), (5, 5, 5)
    else:
        shifts, bits = (11, 5, 0), (5, 6, 5)
    def word(c):
        v = 0
        for value, shift, width in zip(COLORS[c], shifts, bits):
            v |= (value >> (8 - width)) << shift
        return struct.pack('<H', v)
    data = b''.join(pad4(b''.join(word(c) for c in row)) for row in bottom_up(grid))
    if masks is None:
        return bmp(info_header(len(rows[0]), len(rows), 16), data)
    return bmp(info_header(len(rows[0]), len(rows), 16, BI_BITFIELDS), data,
               table=struct.pack('<III', *masks))


def indices(grid, pal):
    return [[pal.index(c) for c in row] for row in bottom_up(grid)]


def pal8(grid, pal):
    rows = rows_of(grid)
    data = b''.join(pad4(bytes(r)) for r in indices(grid, pal))
    return bmp(info_header(len(rows[0]), len(rows), 8, used=len(pal)), data, palette_bytes(pal))


def pal4(grid, pal):
    rows = rows_of(grid)
    data = b''
    for r in indices(grid, pal):
        r = r + [0] * (len(r) % 2)
        data += pad4(bytes((r[i] << 4) | r[i + 1] for i in range(0, len(r), 2)))
    return bmp(info_header(len(rows[0]), len(rows), 4, used=len(pal)), data, palette_bytes(pal))


def pal1(grid, pal):
    rows = rows_of(grid)
    data = b''
    for r in indices(grid, pal):
        r = r + [0] * (-len(r) % 8)
        data += pad4(bytes(sum(bit << (7 - j) for j, bit in enumerate(r[i:i + 8]))
                           for i in range(0, len(r), 8)))
    # No colour count: a 1-bit image then has both entries.
    return bmp(info_header(len(rows[0]), len(rows), 1), data, palette_bytes(pal))


def core8(grid, pal):
    rows = rows_of(grid)
    data = b''.join(pad4(bytes(r)) for r in indices(grid, pal))
    table = palette_bytes(pal + 'k' * (256 - len(pal)), entry=3)
    dib = struct.pack('<IHHHH', 12, len(rows[0]), len(rows), 1, 8)
    return bmp(dib, data, table)


def rle(width, height, bpp, pal, stream, top_down=False):
    compression = BI_RLE8 if bpp == 8 else BI_RLE4
    h = -height if top_down else height
    return bmp(info_header(width, h, bpp, compression, len(stream), len(pal)), stream,
               palette_bytes(pal))


PAL8 = 'pgomcrbwky'  # scrambled so that index and letter order differ
PAL4 = 'wbrgkmyc'

VALID = {
    'rgb24_4x3.bmp': lambda: rgb24('rgbw/kyco/mpwk'),
    'rgb24_5x2.bmp': lambda: rgb24('rgbwk/ocmyp'),
    'topdown24_3x2.bmp': lambda: rgb24('rgb/ycm', top_down=True),
    'rgb32_3x2.bmp': lambda: rgb32('rop/bgw'),
    'bitfields32_v5_3x2.bmp': lambda: bitfields32_v5('rgb/opk'),
    'rgb555_3x2.bmp': lambda: rgb16('rgb/cmy'),
    'rgb565_3x2.bmp': lambda: rgb16('rgb/wkc', masks=(0xF800, 0x07E0, 0x001F)),
    'pal8_5x3.bmp': lambda: pal8('rgbwk/ocmyp/pkkor', PAL8),
    'pal4_5x2.bmp': lambda: pal4('wbrgk/mycwb', PAL4),
    'pal1_9x2.bmp': lambda: pal1('rkrkrkrkr/kkkkrrrrk', 'kr'),
    'core8_3x2.bmp': lambda: core8('rgo/pcw', PAL8),
    # bottom row: run of 2 'r', absolute 'g','b','w' (padded); top row: delta
    # 2 right over pixels that stay black, run of 3 'y'.
    'rle8_5x2.bmp': lambda: rle(5, 2, 8, PAL8, bytes([
        2, PAL8.index('r'), 0, 3, PAL8.index('g'), PAL8.index('b'), PAL8.index('w'), 0, 0, 0,
        0, 2, 2, 0, 3, PAL8.index('y'), 0, 1])),
    # bottom row: run of 5 alternating 'r','g'; top row: absolute 3 'b','w','y'.
    'rle4_5x2.bmp': lambda: rle(5, 2, 4, PAL4, bytes([
        5, (PAL4.index('r') << 4) | PAL4.index('g'), 0, 0,
        0, 3, (PAL4.index('b') << 4) | PAL4.index('w'), PAL4.index('y') << 4, 0, 1])),
}


def with_word(data, offset, fmt, value):
    data = bytearray(data)
    struct.pack_into(fmt, data, offset, value)
    return bytes(data)


def invalid():
    good = rgb24('rgbw/kyco/mpwk')
    return {
        'empty.bmp': b'',
        'text.bmp': b'This is a text file, not a picture.\n',
        'header_only.bmp': good[:14],
        'truncated.bmp': good[:-5],
        'bad_signature.bmp': b'BA' + good[2:],
        'bad_planes.bmp': with_word(good, 26, '<H', 2),
        'bad_offset.bmp': with_word(good, 10, '<I', len(good) + 100),
        'offset_in_header.bmp': with_word(good, 10, '<I', 20),
        'bad_header_size.bmp': with_word(good, 14, '<I', 64),
        'bad_bitcount.bmp': with_word(good, 28, '<H', 2),
        'zero_width.bmp': with_word(good, 18, '<i', 0),
        'negative_width.bmp': with_word(good, 18, '<i', -4),
        'zero_height.bmp': with_word(good, 22, '<i', 0),
        'jpeg_compression.bmp': with_word(good, 30, '<I', BI_JPEG),
        'bitfields24.bmp': with_word(good, 30, '<I', BI_BITFIELDS),
        'huge.bmp': bmp(info_header(100000, 100000, 24), b'\0' * 64),
        # RLE has no size to check against the file, so only the cap stops it.
        'huge_rle8.bmp': rle(100000, 100000, 8, PAL8, bytes([0, 1])),
        'rle8_topdown.bmp': rle(5, 2, 8, PAL8, bytes([5, 0, 0, 1]), top_down=True),
        'rle8_absolute_past_end.bmp': rle(5, 2, 8, PAL8, bytes([0, 5, 1, 2])),
        'rle_on_24bit.bmp': with_word(good, 30, '<I', BI_RLE8),
        'truncated_palette.bmp': pal8('rgbwk/ocmyp/pkkor', PAL8)[:60],
    }


def main():
    os.makedirs(OUT, exist_ok=True)
    files = {name: make() for name, make in VALID.items()}
    files.update(invalid())
    for name, data in sorted(files.items()):
        with open(os.path.join(OUT, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
