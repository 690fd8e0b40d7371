#!/usr/bin/env bash
# Sets up, builds the player alone and starts it; arguments go to the player.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here"/scripts/setup.sh
"$here"/scripts/build.sh "$here/build" -DCMAKE_BUILD_TYPE=Release -- sonderquay
exec "$here/build/sonderquay/sonderquay" "$@"
