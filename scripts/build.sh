#!/usr/bin/env bash
# Configures and builds the Release tree in build/ (or $OLV_BUILD_DIR) with
# $OLV_BUILD_JOBS compilers at a time (default: one per processor). The
# configure step runs only when the build folder has no CMake cache yet (or
# an interrupted configure left no build.ninja) or when options are given
# (-D...); otherwise the build step alone runs, and
# CMake re-runs its configure by itself when a CMake file changed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${OLV_BUILD_DIR:-$root/build}"
# shellcheck source=scripts/ccache_launcher.sh
source "$root/scripts/ccache_launcher.sh" "$root"
if [[ ! -f "$build/CMakeCache.txt" || ! -f "$build/build.ninja" || $# -gt 0 ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${ccache_launcher_options[@]}" "$@"
fi
jobs="${OLV_BUILD_JOBS:-$(nproc)}"
if ! [[ "$jobs" =~ ^[0-9]+$ ]] || ((jobs < 1)); then
  jobs="$(nproc)"
fi
cmake --build "$build" --parallel "$jobs"
