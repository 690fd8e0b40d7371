#!/usr/bin/env bash
# Sets up, builds and starts the player; arguments go to the player. Until the player is
# built, the developer tool kwz-inspect stands in for it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here"/scripts/setup.sh
"$here"/scripts/build.sh "$here/build" -DCMAKE_BUILD_TYPE=Release
player="$here/build/kwz-host-desktop/sonderquay"
[ -x "$player" ] || player="$here/build/tools/kwz-inspect/kwz-inspect"
exec "$player" "$@"
