#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-19 and runs each for SECONDS (default 60) over a
# scratch copy of its committed corpus: fuzz.sh [SECONDS] [NAME-PATTERN]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
pattern=${2:-}
out="$here/build-fuzz"
"$here"/scripts/setup.sh
targets=()
for source in "$here"/kwz-*/fuzz/*.cpp; do
  name=$(basename "$source" .cpp)
  [[ -z "$pattern" || "$name" == *$pattern* ]] && targets+=("$source")
done
[ ${#targets[@]} -ne 0 ] || { echo "fuzz: no target matches '$pattern'"; exit 1; }
CC=clang-19 CXX=clang++-19 cmake -S "$here" -B "$out" -G Ninja -DKWZ_FUZZ=ON >/dev/null
cmake --build "$out" --parallel "$(nproc)" --target $(for t in "${targets[@]}"; do echo "fuzz-$(basename "$t" .cpp)"; done)
failed=()
for source in "${targets[@]}"; do
  name=$(basename "$source" .cpp)
  package=$(basename "$(dirname "$(dirname "$source")")")
  corpus=$(mktemp -d)
  seeds="$here/$package/fuzz/corpus/$name"
  [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/
  echo "fuzz: $package/$name for ${seconds}s"
  if ! "$out/$package/fuzz-$name" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$out/$name-" \
       "$corpus" 2>"$out/$name.log"; then
    failed+=("$name")
    tail -n 30 "$out/$name.log"
  fi
  grep -E '^stat::number_of_executed_units' "$out/$name.log" | sed 's/^/  /' || true
  rm -rf "$corpus"
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: findings in ${failed[*]} (inputs under $out/)"
  exit 1
fi
echo "fuzz: no findings"
