"""Cuts a font down with fontTools' subsetter and gives its family a name of our own.

usage: embed_font.py <input> <output> <family> [--bitmap-divide=N[,COLOURS]] [subsetter options...]

The faces are registered with the application, and Qt takes the installed copy of a family over
the registered one when both carry the same name (and the same weight): a private family name is
the only way to be sure the embedded faces are the ones drawn with. The family is replaced in the
family, unique, full, PostScript and typographic family names; the typographic subfamily (weight
name) is kept, so the weights of one family stay one family.

--bitmap-divide shrinks the pictures of a colour bitmap face (CBDT/CBLC, PNG) N times, each
reduced to at most COLOURS colours: the pictures are most of such a face, and Qt scales them to
the size drawn anyway; text with them keeps its widths.
"""

import io
import os
import sys
import tempfile

from fontTools import subset
from fontTools.ttLib import TTFont

FAMILY, UNIQUE, FULL, POSTSCRIPT, TYPO_FAMILY = 1, 3, 4, 6, 16


def family_of(names):
    record = names.getName(TYPO_FAMILY, 3, 1, 0x409) or names.getName(FAMILY, 3, 1, 0x409)
    if record is None:
        sys.exit("embed_font: the font has no Windows family name")
    return record.toUnicode()


def rename(font, family):
    names = font["name"]
    old = family_of(names)
    if old == family:
        return
    old_ps = old.replace(" ", "")
    new_ps = family.replace(" ", "")
    for record in names.names:
        if record.nameID not in (FAMILY, UNIQUE, FULL, POSTSCRIPT, TYPO_FAMILY):
            continue
        text = record.toUnicode()
        if record.nameID in (UNIQUE, POSTSCRIPT):
            text = text.replace(old_ps, new_ps)
        text = text.replace(old, family)
        record.string = text
    # Nothing may still answer to the old name: that copy would be matched instead.
    for record in names.names:
        if record.nameID in (FAMILY, FULL, TYPO_FAMILY) and old in record.toUnicode():
            sys.exit(f"embed_font: name {record.nameID} still reads {record.toUnicode()!r}")


def strike_height(font, ppem):
    # FreeType's height of a strike, from which Qt scales its pictures to the size drawn.
    hhea, upem = font["hhea"], font["head"].unitsPerEm
    return round((hhea.ascent - hhea.descent + hhea.lineGap) * ppem / upem)


def shrink_bitmaps(font, divisor, colours):
    from PIL import Image  # Debian's python3-pil; only colour bitmap faces need it

    if "CBLC" not in font or "CBDT" not in font:
        sys.exit("embed_font: --bitmap-divide needs a face with CBDT/CBLC pictures")
    cblc, cbdt = font["CBLC"], font["CBDT"]
    for strike, pictures in zip(cblc.strikes, cbdt.strikeData):
        size = strike.bitmapSizeTable
        for table in strike.indexSubTables:
            # Formats 2 and 5 keep the metrics in the index, shared by all pictures: not handled.
            if table.indexFormat not in (1, 3, 4) or table.imageFormat not in (17, 18):
                sys.exit(f"embed_font: index format {table.indexFormat} / image format {table.imageFormat} not handled")
        # The strike height must come out exactly divided: Qt scales the pictures by the size drawn
        # over that height, so advances and picture sizes then match the full face's at every size.
        height = strike_height(font, size.ppemY)
        if height % divisor:
            sys.exit(f"embed_font: the strike height {height} does not divide by {divisor}")
        ppems = [p for p in range(1, size.ppemY) if strike_height(font, p) == height // divisor]
        if not ppems:
            sys.exit(f"embed_font: no strike size has the height {height // divisor}")
        ppem = min(ppems, key=lambda p: abs(p * divisor - size.ppemY))
        for glyph in pictures.values():
            m = glyph.metrics
            if m.width % divisor or m.height % divisor:
                sys.exit(f"embed_font: a {m.width}x{m.height} picture does not divide by {divisor}")
            picture = Image.open(io.BytesIO(glyph.imageData)).convert("RGBA")
            picture = picture.resize((m.width // divisor, m.height // divisor), Image.LANCZOS)
            if colours:
                picture = picture.quantize(colours, method=Image.FASTOCTREE)
            out = io.BytesIO()
            picture.save(out, "PNG", optimize=True)
            glyph.imageData = out.getvalue()
            m.width, m.height = m.width // divisor, m.height // divisor
            for field in ("BearingX", "BearingY", "Advance", "horiBearingX", "horiBearingY", "horiAdvance",
                          "vertBearingX", "vertBearingY", "vertAdvance"):
                if hasattr(m, field):
                    setattr(m, field, round(getattr(m, field) / divisor))
        for lines in (size.hori, size.vert):
            for field in ("ascender", "descender", "widthMax", "minOriginSB", "minAdvanceSB", "maxBeforeBL",
                          "minAfterBL"):
                setattr(lines, field, round(getattr(lines, field) / divisor))
        size.ppemX = size.ppemY = ppem


def main(argv):
    if len(argv) < 4:
        sys.exit(__doc__)
    source, output, family = argv[1:4]
    options = argv[4:]
    bitmap = [o for o in options if o.startswith("--bitmap-divide=")]
    options = [o for o in options if not o.startswith("--bitmap-divide=")]
    handle, cut = tempfile.mkstemp(suffix=".ttf", dir=os.path.dirname(os.path.abspath(output)))
    os.close(handle)
    try:
        if subset.main([source, f"--output-file={cut}", *options]):
            sys.exit(f"embed_font: subsetting {source} failed")
        font = TTFont(cut)
        rename(font, family)
        if bitmap:
            divisor, _, colours = bitmap[-1].partition("=")[2].partition(",")
            shrink_bitmaps(font, int(divisor), int(colours or 0))
        font.save(output)
    finally:
        os.unlink(cut)


if __name__ == "__main__":
    main(sys.argv)
