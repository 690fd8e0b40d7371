#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-19 and runs each for SECONDS (default 60) over a
# scratch copy of its committed corpus: fuzz.sh [SECONDS] [NAME-PATTERN]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
pattern=${2:-}
"$here"/scripts/setup.sh
CC=clang-19 CXX=clang++-19 "$here"/scripts/build.sh "$here/build-fuzz" -DKWZ_FUZZ=ON
failed=()
for source in "$here"/kwz-*/fuzz/*.cpp; do
  name=$(basename "$source" .cpp)
  [[ -z "$pattern" || "$name" == *$pattern* ]] || continue
  package=$(basename "$(dirname "$(dirname "$source")")")
  binary="$here/build-fuzz/$package/fuzz-$name"
  corpus=$(mktemp -d)
  seeds="$here/$package/fuzz/corpus/$name"
  [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/
  echo "fuzz: $package/$name for ${seconds}s"
  if ! "$binary" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$here/build-fuzz/$name-" \
       "$corpus" 2>"$here/build-fuzz/$name.log"; then
    failed+=("$name")
    tail -n 30 "$here/build-fuzz/$name.log"
  fi
  grep -E '^stat::number_of_executed_units' "$here/build-fuzz/$name.log" | sed "s/^/  /" || true
  rm -rf "$corpus"
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: findings in ${failed[*]} (inputs under build-fuzz/)"
  exit 1
fi
echo "fuzz: no findings"
