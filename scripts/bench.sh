#!/usr/bin/env bash
# Installs what the benchmarks need (the application's packages and those of
# scripts/bench-packages.txt), builds the Release tree, runs every benchmark
# with repetitions and prints one Markdown table: each family's ours and
# reference time (the fastest repetition), ours/reference and the thread
# count, under a line with the date, the core count, the CPU and the load average at
# the start of the runs. Progress goes to standard error, the table to
# standard output. ml_forward_bench runs with glibc's huge-page malloc
# (GLIBC_TUNABLES=glibc.malloc.hugetlb=1), as run.sh starts the window and
# the service.
#
# Environment:
#   OLV_BUILD_DIR           the build tree (default: build/)
#   OLV_BENCH_REPETITIONS   repetitions of every benchmark (default: 5)
#   OLV_BENCH_FILTER        a --benchmark_filter expression (default: all)
#   OLV_BENCH_RESULTS       folder for the JSON results (default:
#                           <build tree>/bench-results)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${OLV_BUILD_DIR:-$root/build}"
repetitions="${OLV_BENCH_REPETITIONS:-5}"
filter="${OLV_BENCH_FILTER:-.}"
results="${OLV_BENCH_RESULTS:-$build/bench-results}"

"$root/scripts/setup.sh" >&2
"$root/scripts/setup.sh" "$root/scripts/bench-packages.txt" >&2
OLV_BUILD_DIR="$build" "$root/scripts/build.sh" >&2

mkdir -p "$results"
rm -f "$results"/*.json
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
started="$(date -u '+%Y-%m-%d %H:%M UTC')"
cores="$(nproc)"
cpu="$(sed -n 's/^model name\s*:\s*//p' /proc/cpuinfo | head -n 1)"
cpu="${cpu:-an unnamed CPU}"
load="$(cut -d' ' -f1-3 /proc/loadavg)"
for exe in "$build"/bench/*_bench; do
  name="$(basename "$exe")"
  echo "== $name" >&2
  runner=()
  if [[ "$name" == ml_forward_bench ]]; then
    # The AI mask as the user waits for it: with the malloc that run.sh
    # gives the window and the service (huge pages for large blocks).
    runner=(env "GLIBC_TUNABLES=${GLIBC_TUNABLES:+$GLIBC_TUNABLES:}glibc.malloc.hugetlb=1")
  fi
  # One untimed warm-up iteration before each benchmark's timed runs.
  "${runner[@]}" "$exe" --benchmark_filter="$filter" --benchmark_repetitions="$repetitions" \
    --benchmark_min_warmup_time=0.000000001 \
    --benchmark_out="$results/$name.json" --benchmark_out_format=json >&2
done

python3 "$root/bench/compare_ratios.py" --markdown \
  --header "Measured $started on $cores cores ($cpu), load average $load at the start; every time is the fastest of $repetitions repetitions (wall time)." \
  "$results"/*.json
