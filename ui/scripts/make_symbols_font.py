#!/usr/bin/python3
"""Builds the small symbols face bundled with the page, from DejaVu Sans.

The bundled text face (Hanken Grotesk) carries only Latin letters, and a desktop may have no
font at all for the few symbols the shell shows at all times. This face fills exactly those:
the fullwidth plus of the avatar and add buttons (the regular plus, centred in a full em) and
the sparkles of the sidebar's greeting (three four-pointed stars, drawn in the text colour
where no colour emoji font is installed). Derived from DejaVu Sans under its licence, which
asks that a modified face carry another name.

    /usr/bin/python3 ui/scripts/make_symbols_font.py   (needs python3-fonttools, python3-brotli,
                                               fonts-dejavu-core)
"""
import os
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.recordingPen import DecomposingRecordingPen
from fontTools.pens.transformPen import TransformPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont

SOURCE = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "styles",
                   "quordesk-symbols.woff2")
FAMILY = "QuorDesk Symbols"


def outline(font, char):
    glyphs = font.getGlyphSet()
    pen = DecomposingRecordingPen(glyphs)
    glyphs[font.getBestCmap()[ord(char)]].draw(pen)
    return pen, glyphs[font.getBestCmap()[ord(char)]].width


def bounds(font, char):
    name = font.getBestCmap()[ord(char)]
    g = font["glyf"][name]
    g.recalcBounds(font["glyf"])
    return g.xMin, g.yMin, g.xMax, g.yMax


def main():
    src = TTFont(SOURCE)
    em = src["head"].unitsPerEm
    ascent, descent = src["hhea"].ascent, src["hhea"].descent

    # Fullwidth plus: the plus sign, centred in an advance of one em.
    plus, _ = outline(src, "+")
    x0, _, x1, _ = bounds(src, "+")
    fw = TTGlyphPen(None)
    plus.replay(TransformPen(fw, (1, 0, 0, 1, (em - (x1 - x0)) / 2 - x0, 0)))

    # Sparkles: a large star and two small ones from the four-pointed star.
    star, _ = outline(src, "\u2726")
    sx0, sy0, sx1, sy1 = bounds(src, "\u2726")
    sw, sh = sx1 - sx0, sy1 - sy0
    sp = TTGlyphPen(None)
    cap = bounds(src, "H")[3]
    for scale, cx, cy in ((0.78, 0.42, 0.42), (0.42, 0.82, 0.86), (0.3, 0.84, 0.12)):
        s = scale * cap / sh
        tx = cx * em - (sx0 + sw / 2) * s
        ty = cy * cap - (sy0 + sh / 2) * s
        star.replay(TransformPen(sp, (s, 0, 0, s, tx, ty)))

    fb = FontBuilder(em, isTTF=True)
    order = [".notdef", "uniFF0B", "u2728"]
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({0xFF0B: "uniFF0B", 0x2728: "u2728"})
    fb.setupGlyf({".notdef": TTGlyphPen(None).glyph(), "uniFF0B": fw.glyph(),
                  "u2728": sp.glyph()})
    fb.setupHorizontalMetrics({".notdef": (em // 2, 0), "uniFF0B": (em, 0),
                               "u2728": (em, 0)})
    fb.setupHorizontalHeader(ascent=ascent, descent=descent)
    fb.setupNameTable({"familyName": FAMILY, "styleName": "Regular",
                       "copyright": src["name"].getDebugName(0) or "",
                       "licenseDescription": src["name"].getDebugName(13) or ""})
    fb.setupOS2(sTypoAscender=ascent, sTypoDescender=descent, usWinAscent=ascent,
                usWinDescent=-descent, sCapHeight=cap)
    fb.setupPost()
    fb.font.flavor = "woff2"
    fb.save(OUT)
    print(OUT, os.path.getsize(OUT), "bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
