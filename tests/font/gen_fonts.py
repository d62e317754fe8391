#!/usr/bin/env python3
"""Writes the TrueType files the font tests read, into the folder given.

Every file is a small real font (box glyphs for ASCII and a few Chinese
characters) so GDI can register and draw it; only its naming table and the
placement of that table differ. The naming table is written by hand, because
fontTools sorts name records on compile and the tests are about the order in
which records are stored.

    gen_fonts.py OUTDIR
"""
import io
import struct
import sys
from pathlib import Path

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont

UPM = 1000
CHINESE = "中文字体测试黑宋微软雅的很长名称用"


def base_tables():
    """Compiles a font with box glyphs and returns its tables, name excluded."""
    chars = [chr(c) for c in range(0x20, 0x7F)] + list(CHINESE)
    order = [".notdef", "space", "box"]
    fb = FontBuilder(UPM, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({ord(c): ("space" if c == " " else "box") for c in chars})

    def box(x0, y0, x1, y1):
        pen = TTGlyphPen(None)
        pen.moveTo((x0, y0))
        pen.lineTo((x0, y1))
        pen.lineTo((x1, y1))
        pen.lineTo((x1, y0))
        pen.closePath()
        return pen.glyph()

    empty = TTGlyphPen(None).glyph()
    fb.setupGlyf({".notdef": box(50, 0, 450, 700), "space": empty, "box": box(100, -100, 900, 700)})
    fb.setupHorizontalMetrics({".notdef": (500, 50), "space": (500, 0), "box": (1000, 100)})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Placeholder", "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=800, sTypoDescender=-200, usWinAscent=800, usWinDescent=200,
                ulCodePageRange1=(1 << 0) | (1 << 18))
    fb.setupPost()
    buf = io.BytesIO()
    fb.save(buf)
    font = TTFont(io.BytesIO(buf.getvalue()))
    return {tag: font.reader[tag] for tag in font.reader.keys() if tag != "name"}


def encode(platform, text):
    if platform == 1:
        return text.encode("mac_roman")
    return text.encode("utf-16-be")


def name_table(records, raw_strings=None):
    """records: (platformID, encodingID, languageID, nameID, text) in stored order."""
    strings = b""
    packed = []
    for platform, encoding, language, name_id, text in records:
        data = text if isinstance(text, bytes) else encode(platform, text)
        packed.append(struct.pack(">6H", platform, encoding, language, name_id, len(data), len(strings)))
        strings += data
    header = struct.pack(">3H", 0, len(records), 6 + 12 * len(records))
    return header + b"".join(packed) + strings


def checksum(data):
    data += b"\0" * (-len(data) % 4)
    return sum(struct.unpack(">%dI" % (len(data) // 4), data)) & 0xFFFFFFFF


def sfnt(tables, name, name_length_extra=0):
    """Lays the tables out with the naming table last, ending the file exactly."""
    tags = sorted(tables) + ["name"]
    body = dict(tables, name=name)
    num = len(tags)
    entry = 1 << (num.bit_length() - 1)
    head = struct.pack(">I4H", 0x00010000, num, entry * 16, entry.bit_length() - 1, num * 16 - entry * 16)
    offset = 12 + 16 * num
    records, blobs = [], []
    for tag in tags:
        data = body[tag]
        length = len(data) + (name_length_extra if tag == "name" else 0)
        records.append(struct.pack(">4s3I", tag.encode(), checksum(data), offset, length))
        if tag != "name":
            data += b"\0" * (-len(data) % 4)
        blobs.append(data)
        offset += len(data)
    return head + b"".join(records) + b"".join(blobs)


W, MAC, UNI = 3, 1, 0
EN, ZH, JA, ZH_TW = 0x409, 0x804, 0x411, 0x404
REGULAR = (W, 1, EN, 2, "Regular")
LONG_CHINESE = "黑体中文字体名称测试用的很长的名字"

# file name -> naming-table records in stored order (and an optional
# overstatement of the naming table's length).
FONTS = {
    "basic.ttf": [REGULAR, (W, 1, EN, 1, "PalTest Sans")],
    "mac_first.ttf": [(MAC, 0, 0, 1, "Mac Family"), REGULAR, (W, 1, EN, 1, "Win Family")],
    "full_first.ttf": [(W, 1, EN, 4, "Full Name First"), REGULAR, (W, 1, EN, 1, "Family Later")],
    "two_languages.ttf": [(W, 1, JA, 1, "Japanese Entry"), (W, 1, EN, 1, "English Entry")],
    "zero_length.ttf": [(W, 1, EN, 1, ""), REGULAR, (W, 1, EN, 1, "After Empty")],
    "unicode_platform.ttf": [(UNI, 3, 0, 1, "Unicode Platform"), (W, 1, EN, 1, "Windows Later")],
    "no_qualifying.ttf": [REGULAR, (MAC, 0, 0, 1, "Mac Only"), (W, 1, EN, 6, "PostScriptName")],
    "chinese.ttf": [(W, 1, ZH, 1, "测试黑体"), REGULAR],
    "long_ascii.ttf": [(W, 1, EN, 1, "An Extremely Long Family Name Used For Cutting")],
    # 17 characters: 34 bytes in code page 936, more than a face name holds.
    "long_chinese.ttf": [(W, 1, ZH, 1, LONG_CHINESE)],
    # The same, with a long full name too and a short English family name,
    # as Chinese fonts commonly carry.
    "long_chinese_english.ttf": [(W, 1, ZH, 1, LONG_CHINESE), (W, 1, ZH, 4, LONG_CHINESE + " 常规"), REGULAR,
                                 (W, 1, EN, 1, "PalTest Hei")],
    # A typographic family name GDI does not know the font by, asked for
    # first (English), then a family name it does know.
    "typographic_first.ttf": [(W, 1, ZH_TW, 1, "PalTest Trad"), REGULAR, (W, 1, EN, 16, "PalTest Typo")],
    # Only names GDI does not know the font by: it is realized by none.
    "typographic_only.ttf": [(MAC, 0, 0, 1, "PalTest Mac"), REGULAR, (W, 1, EN, 16, "PalTest Typo")],
}


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    tables = base_tables()
    for file_name, records in FONTS.items():
        (out / file_name).write_bytes(sfnt(tables, name_table(records)))
    at_end = name_table([(W, 1, EN, 1, "Name At End")])
    (out / "name_at_end.ttf").write_bytes(sfnt(tables, at_end))
    (out / "name_past_end.ttf").write_bytes(sfnt(tables, at_end, name_length_extra=1))
    (out / "short.ttf").write_bytes(b"\0\1\0\0\0\1")
    # A usable name and nothing GDI could draw: it refuses the file.
    (out / "names_only.ttf").write_bytes(sfnt({}, name_table([(W, 1, EN, 1, "PalTest Nothing")])))


if __name__ == "__main__":
    main()
