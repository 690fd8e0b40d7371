#!/usr/bin/env bash
# Sets up, builds and starts the player; arguments go to the player.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here"/scripts/setup.sh
"$here"/scripts/build.sh "$here/build" -DCMAKE_BUILD_TYPE=Release
exec "$here/build/kwz-host-desktop/sonderquay" "$@"
