#!/usr/bin/python3
"""Writes a PDF with one page per text argument: make_pdf.py OUT TEXT [TEXT ...]"""
import sys

import cairo


def main():
    out, pages = sys.argv[1], sys.argv[2:]
    surface = cairo.PDFSurface(out, 595, 842)
    ctx = cairo.Context(surface)
    ctx.select_font_face("DejaVu Sans")
    ctx.set_font_size(12)
    for text in pages:
        ctx.move_to(50, 60)
        ctx.show_text(text)
        ctx.show_page()
    surface.finish()


if __name__ == "__main__":
    main()
