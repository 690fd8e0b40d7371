#!/usr/bin/env bash
# Regenerates the font fixtures of the UI tests (generation only; needs Debian's
# python3-fonttools and fonts-noto-core):
#   extra_latin.ttf  Noto Sans reduced to U+0180-0183, characters no built-in face has, standing
#                    in for a system font that the host's fallback would offer.
# The golden sheets (*.png) are drawn by the tests themselves: run the tests with
# KWZ_UPDATE_GOLDEN=1 to rewrite them, then look at every sheet before committing it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
/usr/bin/python3 -m fontTools.subset /usr/share/fonts/truetype/noto/NotoSans-Regular.ttf \
  --unicodes=U+0180-0183 --no-hinting --layout-features='' --output-file="$here/extra_latin.ttf"
