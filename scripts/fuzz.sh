#!/usr/bin/env bash
# Builds the fuzz tree (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, -DOLV_FUZZ=ON) in build-fuzz/ (or
# $OLV_FUZZ_BUILD_DIR) and runs each fuzz target for the given number of
# seconds (default 300): all targets of fuzz/ (the application's brush-file
# and remote-command targets and the image decoder's freeimage_load
# included), or the ones named. --list prints the names of all targets, one
# a line, and does nothing else (CI checks it against the build's targets).
#
#   scripts/fuzz.sh [seconds] [target...]      e.g. scripts/fuzz.sh 600 json ipc
#   scripts/fuzz.sh --list
#
# Each target starts from a copy of its seed corpus (fuzz/corpus/<target>/)
# and its regressions, with -rss_limit_mb=2048 and -timeout=10. One line per
# target gives the executions, the coverage and the findings. Every crash,
# hang (timeout) or memory blow-up (oom) is saved with the fuzzer's log (its
# stack) under the run folder it names, build-fuzz/runs/<time>/<target>/;
# minimise one with `fuzz_<target> -minimize_crash=1 -runs=10000 <file>` and
# keep it in fuzz/regressions/<target>/ once the parser is mended, or in
# fuzz/library_findings/<target>/ with a replay test when it is a fault of a
# system library that no change of ours mends.
#
# clang and libFuzzer are not needed by the ordinary build, so this script
# installs them itself (the "fuzz:" lines of scripts/debian-packages.txt)
# rather than test.sh.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${OLV_FUZZ_BUILD_DIR:-$root/build-fuzz}"

seconds=300
if [[ $# -gt 0 && "$1" =~ ^[0-9]+$ ]]; then
  seconds="$1"
  shift
fi

all_targets() {
  for src in "$root"/fuzz/*_fuzz.cpp; do
    name="$(basename "$src" .cpp)"
    echo "${name%_fuzz}"
  done
}
if [[ $# -gt 0 && "$1" == "--list" ]]; then
  all_targets
  exit 0
fi

"$root/scripts/setup.sh" --fuzz

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DOLV_FUZZ=ON "${launcher[@]}" >/dev/null

targets=("$@")
if ((${#targets[@]} == 0)); then
  mapfile -t targets < <(all_targets)
fi
for t in "${targets[@]}"; do
  if [[ ! -f "$root/fuzz/${t}_fuzz.cpp" ]]; then
    echo "No fuzz target '$t' (fuzz/${t}_fuzz.cpp)" >&2
    exit 2
  fi
done
cmake --build "$build" --parallel "${OLV_FUZZ_JOBS:-$(nproc)}" --target "${targets[@]/#/fuzz_}"

run="$build/runs/$(date -u +%Y%m%d-%H%M%S)"
mkdir -p "$run"
echo "Fuzzing ${#targets[@]} target(s) for ${seconds} s each; findings go to $run"
status=0
asan_options="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# The fast unwinder stays (full stacks at every allocation make the
# JSON-heavy targets several times slower).
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp}"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
for t in "${targets[@]}"; do
  out="$run/$t"
  mkdir -p "$out/corpus" "$out/findings"
  cp -r "$root/fuzz/corpus/$t/." "$out/corpus/" 2>/dev/null || true
  if [[ -d "$root/fuzz/regressions/$t" ]]; then
    cp -r "$root/fuzz/regressions/$t/." "$out/corpus/"
  fi
  log="$out/fuzz.log"
  export ASAN_OPTIONS="$asan_options"
  if [[ "$t" == freeimage_load ]]; then
    # The application runs these readers in the image decoder program under
    # an address-space limit: a picture too large for it is refused there,
    # as one too large for this bound is here (the allocation gives null).
    export ASAN_OPTIONS="$asan_options:max_allocation_size_mb=1536"
  fi
  set +e
  # -fork keeps fuzzing after a finding, so one run reports every kind of
  # fault; each finding's stack stays in the fuzzer's logs.
  "$build/fuzz/fuzz_$t" "$out/corpus" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
    -artifact_prefix="$out/findings/" -print_final_stats=1 -fork=1 -ignore_crashes=1 -ignore_timeouts=1 \
    -ignore_ooms=1 >"$log" 2>&1
  set -e
  execs="$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | tail -1 | grep -oE '[0-9]+$' || true)"
  if [[ -z "$execs" ]]; then
    execs="$(grep -oE '#[0-9]+' "$log" | tail -1 | tr -d '#' || true)"
  fi
  cov="$(grep -oE 'cov: [0-9]+' "$log" | tail -1 | grep -oE '[0-9]+' || true)"
  ft="$(grep -oE 'ft: [0-9]+' "$log" | tail -1 | grep -oE '[0-9]+' || true)"
  crashes="$(find "$out/findings" -name 'crash-*' | wc -l)"
  hangs="$(find "$out/findings" -name 'timeout-*' | wc -l)"
  ooms="$(find "$out/findings" -name 'oom-*' -o -name 'leak-*' | wc -l)"
  # The fuzzer's per-finding logs hold the stacks; keep them beside the inputs.
  find "$out" -maxdepth 3 -name 'fuzz-*.log' -exec cp {} "$out/findings/" \; 2>/dev/null || true
  printf '%-16s executions %-10s coverage %-6s features %-7s crashes %s  hangs %s  memory %s\n' \
    "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$crashes" "$hangs" "$ooms"
  if ((crashes + hangs + ooms > 0)); then
    status=1
    echo "  findings and their stacks: $out/findings (log: $log)"
  fi
done
exit "$status"
