#!/usr/bin/env bash
# Regenerates the built-in typefaces in this folder: each face reduced to the characters
# the interface draws, glyph 0 left blank, hinting and layout tables dropped (text is drawn
# unhinted, one character at a time).
#
# Generation only, never run by the build or CI. Needs Debian's python3-fonttools (the
# subsetter runs as "python3 -m fontTools.subset", the module form of pyftsubset),
# fonts-jetbrains-mono and fonts-noto-core, and npm (Space Grotesk is not in Debian:
# it comes as WOFF files from the npm package @fontsource/space-grotesk).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
py=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

latin='U+0020-007E,U+00A0-00FF,U+2013-2014,U+2018-2019,U+201C-201D,U+2022,U+2026,U+2212'
extra='U+0100-017F,U+01A0-01A1,U+01AF-01B0,U+0370-0377,U+037A-037F,U+0384-038A,U+038C,'\
'U+038E-03A1,U+03A3-03E1,U+03F0-052F,U+1C80-1C88,U+1EA0-1EF9,U+2DE0-2DFF,U+A640-A69F'

(cd "$work" && npm pack --silent @fontsource/space-grotesk@5.3.0 >/dev/null && tar xzf ./*.tgz)
woff_to_ttf() {
  "$py" -c 'import sys; from fontTools.ttLib import TTFont
f = TTFont(sys.argv[1], recalcTimestamp=False); f.flavor = None; f.save(sys.argv[2])' "$1" "$2"
}
for w in 400:regular 500:medium 700:bold; do
  woff_to_ttf "$work/package/files/space-grotesk-latin-${w%%:*}-normal.woff" "$work/sg-${w#*:}.ttf"
done

subset() {  # source, unicodes, output
  "$py" -m fontTools.subset "$1" --unicodes="$2" --output-file="$here/$3" \
    --layout-features='' --no-hinting --name-IDs='*' --name-languages='*' --drop-tables+=DSIG,STAT
}
subset "$work/sg-regular.ttf" "$latin" space_grotesk_regular.ttf
subset "$work/sg-medium.ttf" "$latin" space_grotesk_medium.ttf
subset "$work/sg-bold.ttf" "$latin" space_grotesk_bold.ttf
mono=/usr/share/fonts/truetype/jetbrains-mono
subset "$mono/JetBrainsMono-Regular.ttf" "$latin" jetbrains_mono_regular.ttf
subset "$mono/JetBrainsMono-Bold.ttf" "$latin" jetbrains_mono_bold.ttf
subset /usr/share/fonts/truetype/noto/NotoSans-Regular.ttf "$extra" noto_sans_regular.ttf

# Every face must map exactly its character set and keep glyph 0 without an outline.
"$py" - "$here" <<'PY'
import sys
from fontTools.ttLib import TTFont
expect = {'noto_sans_regular.ttf': 784}
for name in ['space_grotesk_regular.ttf', 'space_grotesk_medium.ttf', 'space_grotesk_bold.ttf',
             'jetbrains_mono_regular.ttf', 'jetbrains_mono_bold.ttf', 'noto_sans_regular.ttf']:
    f = TTFont(f'{sys.argv[1]}/{name}')
    count = len(f.getBestCmap())
    notdef = f['glyf'][f.getGlyphOrder()[0]]
    assert count == expect.get(name, 200), (name, count)
    assert notdef.numberOfContours == 0, name
    print(f'{name}: {count} characters')
PY
