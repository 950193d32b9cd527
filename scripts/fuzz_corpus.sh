#!/usr/bin/env bash
# Re-makes the seed corpora of fuzz/corpus/ with our own writers: builds the
# generator in the ordinary tree (build/ or $OLV_BUILD_DIR) and runs it. Files
# that the fuzzer added to a corpus by hand stay; generated ones are rewritten.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${OLV_BUILD_DIR:-$root/build}"
if [[ ! -f "$build/build.ninja" ]]; then
  "$root/scripts/setup.sh"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" --target fuzz_corpus_maker
"$build/fuzz/fuzz_corpus_maker" "$root/fuzz/corpus"
echo "Seed corpora written to $root/fuzz/corpus"
