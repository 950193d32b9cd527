#!/usr/bin/env bash
# Runs a fuzz target once more on an input that ran past its time limit, and
# says whether the first time was the busy machine's or a hang: "slow
# <seconds>" when the re-run finishes (status 0) within the limit, "hang
# <seconds> <status>" when it fails or takes longer than the limit, whatever
# its exit status (libFuzzer's alarm only looks now and then, so an input can run
# past the re-run's own -timeout and still end with 0). The command's output
# goes to <log>.
#
#   scripts/fuzz_timeout_rerun.sh <limit seconds> <log> <command> [argument...]
set -euo pipefail
if [[ $# -lt 3 || ! "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 <limit seconds> <log> <command> [argument...]" >&2
  exit 2
fi
limit="$1"
log="$2"
shift 2

start="$(date +%s%N)"
status=0
"$@" >"$log" 2>&1 || status=$?
end="$(date +%s%N)"
ms=$(((end - start) / 1000000))
seconds="$((ms / 1000)).$(((ms % 1000) / 100))"
if ((status == 0 && ms <= limit * 1000)); then
  echo "slow $seconds"
else
  echo "hang $seconds $status"
fi
