#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test through ctest.
# The time of each phase (set-up, build, tests) is printed as the phase ends
# and once more together at the end, also when a phase fails.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

phase=""
phase_start=$SECONDS
run_start=$SECONDS
phase_lines=()
minutes() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }
# Ends the running phase (if any) and starts the named one.
start_phase() {
  if [[ -n "$phase" ]]; then
    local took
    took="$(minutes $((SECONDS - phase_start)))"
    phase_lines+=("$(printf '%-8s %s' "$phase" "$took")")
    echo "== $phase took $took"
  fi
  phase="$1"
  phase_start=$SECONDS
}
report_phases() {
  local status=$?
  if [[ -n "$phase" ]]; then
    local line
    line="$(printf '%-8s %s' "$phase" "$(minutes $((SECONDS - phase_start)))")"
    if ((status != 0)); then line+=" (failed, status $status)"; fi
    phase_lines+=("$line")
  fi
  echo "== Phase times:"
  printf '   %s\n' "${phase_lines[@]}"
  echo "   total    $(minutes $((SECONDS - run_start)))"
}
trap report_phases EXIT

start_phase set-up
"$root/scripts/setup.sh"
# The local ML service's segmentation network (once; SARVELLE_NO_MODEL=1
# skips it). Without it, the tests of the real network are skipped.
if ! "$root/scripts/fetch-model.sh"; then
  echo "No segmentation network installed: the tests of the real network (label ml_model) are skipped."
  export SARVELLE_NO_MODEL=1
fi
start_phase build
"$root/scripts/build.sh"
start_phase tests
cd "${OLV_BUILD_DIR:-$root/build}"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
# Many tests spend much of their time waiting (for a child program, the file
# system, a timer of the window): two tests per processor keep the
# processors busy.
ctest --output-on-failure --parallel "$((2 * $(nproc)))" --timeout 600
