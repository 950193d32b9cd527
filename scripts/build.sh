#!/usr/bin/env bash
# Configures and builds the Release tree in build/ with all cores. The
# configure step runs only when the build folder has no CMake cache yet (or
# an interrupted configure left no build.ninja) or when options are given
# (-D...); otherwise the build step alone runs, and
# CMake re-runs its configure by itself when a CMake file changed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${OLV_BUILD_DIR:-$root/build}"
launcher=()
if command -v ccache >/dev/null 2>&1; then
  # ccache takes the paths inside the base folder (this clone, unless
  # CCACHE_BASEDIR names another) as relative ones, so that a clone at another
  # path (a CI job's fresh folder) finds the same entries: nothing of the
  # clone's path is compiled in (the tests find their trees when they run).
  # The build folder must sit at the same place inside each clone. The launcher
  # carries the base folder, so a later `cmake --build` keeps it.
  ccache_launcher="env;CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root};ccache"
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER="$ccache_launcher" -DCMAKE_C_COMPILER_LAUNCHER="$ccache_launcher")
fi
if [[ ! -f "$build/CMakeCache.txt" || ! -f "$build/build.ninja" || $# -gt 0 ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" "$@"
fi
cmake --build "$build" --parallel "$(nproc)"
