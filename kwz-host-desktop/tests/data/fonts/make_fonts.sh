#!/usr/bin/env bash
# Regenerates the tiny fonts the system-font tests scan (generation only; needs Debian's
# python3-fonttools and fonts-noto-core). Each is Noto Sans cut down to one outline, with the
# family name, weight, style and character map the test needs; the outline does not matter,
# only what the faces claim to have (the proportional faces also map "i" to a narrower glyph,
# or fontconfig would take them for monospaced):
#   a_sc.ttf       "Noto Sans CJK SC" Regular: U+4E2D
#   b_jp.ttf       "Noto Sans CJK JP" Regular: U+4E2D, U+3042
#   c_kr_bold.ttf  "Noto Sans CJK KR" Bold: U+AC00
#   d_mono.ttf     "Fallback Mono" Regular, monospaced: U+2603
#   e_pair.ttc     collection of "Pair Alpha" (U+2600) and "Pair Beta" (U+263A)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
/usr/bin/python3 - "$here" <<'PY'
import io, sys
from fontTools import subset
from fontTools.ttLib import TTFont
from fontTools.ttLib.ttCollection import TTCollection

out = sys.argv[1]

def face(family, weight, chars, mono=False):
    opts = subset.Options()
    opts.layout_features = []
    opts.hinting = False
    opts.name_IDs = ['*']
    sub = subset.Subsetter(opts)
    font = TTFont('/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf', recalcTimestamp=False)
    sub.populate(unicodes=[ord('A'), ord('i')])
    sub.subset(font)
    for table in font['cmap'].tables:
        table.cmap = {c: 'A' for c in chars}
        if not mono:
            table.cmap[ord('i')] = 'i'
    style = 'Bold' if weight >= 700 else 'Regular'
    name = font['name']
    name.names = []
    for nid, text in ((1, family), (2, style), (4, f'{family} {style}'),
                      (6, (family + '-' + style).replace(' ', ''))):
        name.setName(text, nid, 3, 1, 0x409)
    os2 = font['OS/2']
    os2.usWeightClass = weight
    os2.fsSelection = (1 << 5) if weight >= 700 else (1 << 6)
    font['head'].macStyle = 1 if weight >= 700 else 0
    if mono:
        font['post'].isFixedPitch = 1
        os2.panose.bProportion = 9
        width = font['hmtx']['A'][0]
        for g in font.getGlyphOrder():
            font['hmtx'][g] = (width, font['hmtx'][g][1])
    return font

face('Noto Sans CJK SC', 400, [0x4E2D]).save(f'{out}/a_sc.ttf')
face('Noto Sans CJK JP', 400, [0x4E2D, 0x3042]).save(f'{out}/b_jp.ttf')
face('Noto Sans CJK KR', 700, [0xAC00]).save(f'{out}/c_kr_bold.ttf')
face('Fallback Mono', 400, [0x2603], mono=True).save(f'{out}/d_mono.ttf')
pair = TTCollection()
pair.fonts = [face('Pair Alpha', 400, [0x2600]), face('Pair Beta', 400, [0x263A])]
pair.save(f'{out}/e_pair.ttc')
PY
