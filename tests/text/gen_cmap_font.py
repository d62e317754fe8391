#!/usr/bin/env python3
"""Writes a small TrueType font whose character map the check test knows:
ASCII, 中 and 文, and U+20000 (which makes fontTools add a format 12
subtable beside the format 4 one).

    gen_cmap_font.py OUT.TTF
"""
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

chars = [chr(c) for c in range(0x20, 0x7F)] + ["中", "文", "\U00020000"]
fb = FontBuilder(1000, isTTF=True)
fb.setupGlyphOrder([".notdef", "box"])
fb.setupCharacterMap({ord(c): "box" for c in chars})
pen = TTGlyphPen(None)
pen.moveTo((100, 0))
pen.lineTo((100, 700))
pen.lineTo((600, 700))
pen.lineTo((600, 0))
pen.closePath()
fb.setupGlyf({".notdef": TTGlyphPen(None).glyph(), "box": pen.glyph()})
fb.setupHorizontalMetrics({".notdef": (500, 0), "box": (700, 100)})
fb.setupHorizontalHeader(ascent=800, descent=-200)
fb.setupNameTable({"familyName": "CmapProbe", "styleName": "Regular"})
fb.setupOS2()
fb.setupPost()
fb.save(sys.argv[1])
