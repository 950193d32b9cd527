#!/usr/bin/env bash
# Installs what is missing, builds everything and starts the application.
# Unless an ML connection string is configured (SARVELLE_ML_CONNECTION, or
# "ml_connection_string" in the settings file), the local direct ML service
# runs beside the application on 127.0.0.1 and stops when it exits.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/fetch-model.sh" || true
"$root/scripts/build.sh"
build="${OLV_BUILD_DIR:-$root/build}"
app="$build/sarvelle/sarvelle"
if [[ ! -x "$app" ]]; then
  echo "Everything is built, but the application (sarvelle) is not built yet."
  exit 0
fi
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
  echo "No display: set DISPLAY (or run under xvfb-run ./run.sh) to start the application." >&2
  exit 1
fi
# The window and the service allocate photos and masks of tens of megabytes
# per AI request: glibc's malloc backs them with transparent huge pages
# instead of thousands of 4 KiB page faults each.
export GLIBC_TUNABLES="${GLIBC_TUNABLES:+$GLIBC_TUNABLES:}glibc.malloc.hugetlb=1"
settings="${XDG_CONFIG_HOME:-$HOME/.config}/Olvanto/Sarvelle AI.conf"
service="$build/tools/ml_service/sarvelle_ml_service"
if [[ -z "${SARVELLE_ML_CONNECTION:-}" ]] && ! grep -qs '^ml_connection_string=' "$settings" && [[ -x "$service" ]]; then
  # When its ports are taken (a service already runs), it says so and ends
  # at once. Otherwise the window starts once the service says "ready" (it
  # loads its network first), or after a bounded wait.
  service_log="$(mktemp "${TMPDIR:-/tmp}/sarvelle_ml_service.XXXXXX")"
  "$service" > >(tee "$service_log") 2>&1 &
  service_pid=$!
  trap 'kill "$service_pid" 2>/dev/null || true; rm -f "$service_log"' EXIT
  wait_s="${SARVELLE_ML_READY_WAIT_S:-90}"
  [[ "$wait_s" =~ ^[0-9]+$ ]] || wait_s=90
  echo "Waiting up to ${wait_s} s for the AI service to load its network..."
  ready=0
  for (( tick = 0; tick < wait_s * 5; tick++ )); do
    if grep -qx 'ready' "$service_log"; then ready=1; break; fi
    kill -0 "$service_pid" 2>/dev/null || break
    sleep 0.2
  done
  if (( ready )); then
    echo "The AI service is ready."
  elif ! kill -0 "$service_pid" 2>/dev/null; then
    echo "The AI service ended (see its message above); the window uses a service that already runs, if any." >&2
  else
    echo "The AI service did not say it was ready within ${wait_s} s; the window starts anyway and shows" \
      "the service's state next to Calculate Mask." >&2
  fi
fi
"$app" "$@"
