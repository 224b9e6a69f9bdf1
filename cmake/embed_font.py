"""Cuts a font down with fontTools' subsetter and gives its family a name of our own.

usage: embed_font.py <input> <output> <family> [subsetter options...]

The faces are registered with the application, and Qt takes the installed copy of a family over
the registered one when both carry the same name (and the same weight): a private family name is
the only way to be sure the embedded faces are the ones drawn with. The family is replaced in the
family, unique, full, PostScript and typographic family names; the typographic subfamily (weight
name) is kept, so the weights of one family stay one family.
"""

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


def main(argv):
    if len(argv) < 4:
        sys.exit(__doc__)
    source, output, family = argv[1:4]
    handle, cut = tempfile.mkstemp(suffix=".ttf", dir=os.path.dirname(os.path.abspath(output)))
    os.close(handle)
    try:
        if subset.main([source, f"--output-file={cut}", *argv[4:]]):
            sys.exit(f"embed_font: subsetting {source} failed")
        font = TTFont(cut)
        rename(font, family)
        font.save(output)
    finally:
        os.unlink(cut)


if __name__ == "__main__":
    main(sys.argv)
