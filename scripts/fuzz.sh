#!/usr/bin/env bash
# Builds the fuzz tree (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, -DOLV_FUZZ=ON) in build-fuzz/ (or
# $OLV_FUZZ_BUILD_DIR) and runs each fuzz target for the given number of
# seconds (default 60): all targets of fuzz/ (the application's brush-file
# and remote-command targets and the image decoder's freeimage_load and
# raw_decode included), or the ones named. --list prints the names of all
# targets, one a line, and does nothing else (CI checks it against the
# build's targets).
#
#   scripts/fuzz.sh [seconds] [target...]      e.g. scripts/fuzz.sh 600 json ipc
#   scripts/fuzz.sh --list
#
# Environment:
#   OLV_FUZZ_JOBS=N    how many targets fuzz at the same time, and how many
#                      compilers the build runs (default: half the processors,
#                      at least 1). The default run, every target for 60 s,
#                      takes about (number of targets) x 60 s / N.
#   OLV_FUZZ_MERGE=0   do not merge what the run learned into fuzz/corpus/.
#   OLV_FUZZ_BUILD_DIR the fuzz tree (default build-fuzz/).
#
# Each target starts from a copy of its seed corpus (fuzz/corpus/<target>/)
# and its regressions, with -rss_limit_mb=2048 and -timeout=10. A finding
# (crash, hang, memory blow-up or leak) ends the fuzzer; a hang is run once
# more (scripts/fuzz_timeout_rerun.sh, with twice the time as libFuzzer's
# bound), and one that then finishes within the 10 s is noted as slow (the
# machine was busy), not counted; one that takes longer again is a hang,
# whatever the re-run's exit status. A finding's input and the
# fuzzer's whole report with the stacks are kept as
# build-fuzz/runs/<time>/<target>/findings/<kind>-<hash> and <...>.log, and
# the fuzzer starts again on the same corpus (without that input) for the
# rest of the target's time. In freeimage_load and raw_decode, a finding
# whose stack stops in a system library (scripts/fuzz_finding_origin.sh
# says where) goes to build-fuzz/runs/<time>/<target>/library_findings/
# instead: the application runs those readers in the image decoder program,
# whose time and memory bounds end such a fault there; the summary names the
# libraries and does not count them. One line per target gives the
# executions, the coverage and the findings; the script ends with status 1
# when any target found something in our code, else 0.
#
# At the end of each target the inputs of its run that reach code the seed
# corpus does not are merged into fuzz/corpus/<target>/ (libFuzzer's
# -merge=1): commit them, so that the next run starts from what this one
# learned. Minimise a finding with
# `fuzz_<target> -minimize_crash=1 -runs=10000 <file>` and keep it in
# fuzz/regressions/<target>/ once the parser is mended, or in
# fuzz/library_findings/<target>/ with a replay test when it is a fault of a
# system library that no change of ours mends.
#
# clang and libFuzzer are not needed by the ordinary build, so this script
# installs them itself (the "fuzz:" lines of scripts/debian-packages.txt)
# rather than test.sh.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${OLV_FUZZ_BUILD_DIR:-$root/build-fuzz}"

seconds=60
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

parallel="${OLV_FUZZ_JOBS:-$(($(nproc) / 2))}"
if ! [[ "$parallel" =~ ^[0-9]+$ ]] || ((parallel < 1)); then
  parallel=1
fi

"$root/scripts/setup.sh" --fuzz

# shellcheck source=scripts/ccache_launcher.sh
source "$root/scripts/ccache_launcher.sh" "$root"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DOLV_FUZZ=ON "${ccache_launcher_options[@]}" >/dev/null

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
cmake --build "$build" --parallel "$parallel" --target "${targets[@]/#/fuzz_}"

run="$build/runs/$(date -u +%Y%m%d-%H%M%S)"
mkdir -p "$run"
echo "Fuzzing ${#targets[@]} target(s) for ${seconds} s each, $parallel at a time; findings go to $run"
asan_options="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# Allocation stacks come from the fast unwinder, except in the targets
# that call Qt's JSON parser (see fuzz_target); fuzz/lsan.supp names the
# leaks that are not ours.
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/fuzz/lsan.supp}"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
merge="${OLV_FUZZ_MERGE:-1}"

# At most this many findings per target and run: the same fault found again
# and again would otherwise fill the disk.
max_findings=20
# Seconds one input may take.
input_timeout=10

# Fuzzes one target for its time; writes its summary line to
# $run/<target>/summary, and "found" to $run/<target>/status when it found
# something.
fuzz_target() {
  local t="$1"
  local out="$run/$t"
  local bin="$build/fuzz/fuzz_$t"
  mkdir -p "$out/corpus" "$out/findings"
  cp -r "$root/fuzz/corpus/$t/." "$out/corpus/" 2>/dev/null || true
  if [[ -d "$root/fuzz/regressions/$t" ]]; then
    cp -r "$root/fuzz/regressions/$t/." "$out/corpus/"
  fi
  local options="$asan_options"
  if [[ "$t" == freeimage_load || "$t" == raw_decode ]]; then
    # The application runs these readers in the image decoder program under
    # an address-space limit: a picture too large for it is refused there,
    # as one too large for this bound is here (the allocation gives null).
    options="$asan_options:max_allocation_size_mb=1536"
  fi
  # grep without -q reads all of nm's output: nm ended by SIGPIPE would make
  # the pipe false under pipefail.
  if nm -D --undefined-only "$bin" 2>/dev/null | grep -F 'QJsonDocument8fromJson' >/dev/null; then
    # Qt's JSON parser loses a few blocks on some malformed documents.
    # Qt is built without frame pointers, so the fast unwinder's stack of
    # such a block ends in an unnamed Qt Core function; the full stack
    # reaches QJsonDocument::fromJson, which fuzz/lsan.supp names. These
    # targets run several times fewer inputs per second for it, and every
    # leak of ours (also one whose block Qt Core allocated) stays a finding.
    options="$options:fast_unwind_on_malloc=0:malloc_context_size=255"
  fi
  local deadline=$((SECONDS + seconds))
  local runs=0 findings=0 library=0 execs=0 cov="" ft="" origin=""
  while ((SECONDS < deadline && findings + library < max_findings)); do
    runs=$((runs + 1))
    local log="$out/run-$runs.log"
    local status=0
    # At least one second: libFuzzer takes 0 as no limit at all.
    local left=$((deadline - SECONDS))
    ((left >= 1)) || left=1
    ASAN_OPTIONS="$options" "$bin" "$out/corpus" -max_total_time="$left" -rss_limit_mb=2048 \
      -timeout="$input_timeout" -artifact_prefix="$out/findings/" -print_final_stats=1 >"$log" 2>&1 || status=$?
    local n
    n="$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | tail -1 | grep -oE '[0-9]+$' || true)"
    if [[ -z "$n" ]]; then
      n="$(grep -oE '^#[0-9]+' "$log" | tail -1 | tr -d '#' || true)"
    fi
    execs=$((execs + ${n:-0}))
    cov="$(grep -oE 'cov: [0-9]+' "$log" | tail -1 | grep -oE '[0-9]+' || echo "$cov")"
    ft="$(grep -oE 'ft: [0-9]+' "$log" | tail -1 | grep -oE '[0-9]+' || echo "$ft")"
    if ((status == 0)); then
      break
    fi
    # The whole report (the sanitizer's or the fuzzer's, with its stacks)
    # goes beside the input it names.
    local unit
    unit="$(grep -oE 'Test unit written to [^ ]+' "$log" | tail -1 | sed 's/^Test unit written to //' || true)"
    if [[ -z "$unit" || ! -f "$unit" ]]; then
      echo "  $t: the fuzzer ended with status $status without a finding (log: $log)" >>"$out/summary.notes"
      findings=$((findings + 1))
      break
    fi
    if [[ -f "$unit.log" ]]; then
      # The same input again (it is in the corpus the fuzzer starts from):
      # nothing more to learn from this target in this run.
      break
    fi
    local hash took rerun_status
    hash="$(sha1sum <"$unit" | cut -d' ' -f1)"
    local again=""
    if [[ "$(basename "$unit")" == timeout-* ]]; then
      again="$(ASAN_OPTIONS="$options" "$root/scripts/fuzz_timeout_rerun.sh" "$input_timeout" "$out/rerun-$hash.log" \
        "$bin" "$unit" -timeout=$((2 * input_timeout)) -rss_limit_mb=2048)"
    fi
    if [[ "$again" == slow* ]]; then
      # A timeout that the same input does not give again, finishing within
      # the limit, is the busy machine's (the sanitizers' own work on large
      # blocks slows some readers tenfold), not a hang: noted, not counted.
      echo "  $t: input $hash ran past ${input_timeout} s once and then finished in ${again#slow } s (slow, not a hang: $out/rerun-$hash.log)" \
        >>"$out/summary.notes"
      mv "$unit" "$out/slow-$hash"
    elif [[ "$t" == freeimage_load || "$t" == raw_decode ]] &&
      origin="$("$root/scripts/fuzz_finding_origin.sh" "$log")" && [[ "$origin" == library* ]]; then
      # A system library's fault on the image decoder program's path: the
      # application meets it in that program, under its time and memory
      # bounds, so it is kept and listed but is no finding of ours.
      mkdir -p "$out/library_findings"
      cp "$log" "$out/library_findings/$(basename "$unit").log"
      mv "$unit" "$out/library_findings/"
      echo "${origin#library }" >>"$out/library_findings/libraries"
      library=$((library + 1))
    else
      if [[ "$again" == hang* ]]; then
        read -r _ took rerun_status <<<"$again"
        echo "  $t: input $hash ran past ${input_timeout} s and its re-run did not finish within them either (${took} s, status ${rerun_status}): a hang ($out/rerun-$hash.log)" \
          >>"$out/summary.notes"
      fi
      cp "$log" "$unit.log"
      findings=$((findings + 1))
    fi
    # Start again without that input.
    find "$out/corpus" -type f -exec sha1sum {} + | awk -v h="$hash" '$1 == h {print $2}' | xargs -r rm -f
  done
  local crashes hangs memory
  crashes="$(find "$out/findings" -name 'crash-*' ! -name '*.log' | wc -l)"
  hangs="$(find "$out/findings" -name 'timeout-*' ! -name '*.log' | wc -l)"
  memory="$(find "$out/findings" \( -name 'oom-*' -o -name 'leak-*' \) ! -name '*.log' | wc -l)"
  local merged=""
  if [[ "$merge" != 0 ]]; then
    local before after
    before="$(find "$root/fuzz/corpus/$t" -type f | wc -l)"
    mkdir -p "$root/fuzz/corpus/$t"
    ASAN_OPTIONS="$options" "$bin" -merge=1 -rss_limit_mb=2048 -timeout="$input_timeout" "$root/fuzz/corpus/$t" "$out/corpus" \
      >"$out/merge.log" 2>&1 || true
    after="$(find "$root/fuzz/corpus/$t" -type f | wc -l)"
    merged="  merged $((after - before))"
  fi
  printf '%-36s executions %-10s coverage %-6s features %-7s crashes %s  hangs %s  memory %s%s\n' \
    "$t" "$execs" "${cov:-?}" "${ft:-?}" "$crashes" "$hangs" "$memory" "$merged" >"$out/summary"
  if ((crashes + hangs + memory + findings > 0)); then
    echo "  findings, each with its report and stacks (<input>.log): $out/findings" >>"$out/summary"
    echo found >"$out/status"
  fi
  if ((library > 0)); then
    echo "  $library in system libraries ($(sort -u "$out/library_findings/libraries" | paste -sd, - | sed 's/,/, /g')), met by the application in the image decoder program under its bounds, not counted: $out/library_findings" \
      >>"$out/summary"
  fi
  if [[ -f "$out/summary.notes" ]]; then
    cat "$out/summary.notes" >>"$out/summary"
  fi
}

for t in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= parallel)); do
    wait -n || true
  done
  fuzz_target "$t" &
done
wait
status=0
for t in "${targets[@]}"; do
  cat "$run/$t/summary" 2>/dev/null || echo "$t: no summary (see $run/$t)"
  if [[ -f "$run/$t/status" || ! -f "$run/$t/summary" ]]; then
    status=1
  fi
done
if [[ "$merge" != 0 ]]; then
  echo "New corpus inputs (if any) are in fuzz/corpus/: commit them with the run's changes."
fi
exit "$status"
