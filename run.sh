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
settings="${XDG_CONFIG_HOME:-$HOME/.config}/Olvanto/Sarvelle AI.conf"
service="$build/tools/ml_service/sarvelle_ml_service"
if [[ -z "${SARVELLE_ML_CONNECTION:-}" ]] && ! grep -qs '^ml_connection_string=' "$settings" && [[ -x "$service" ]]; then
  # When its ports are taken (a service already runs), it says so and ends.
  "$service" &
  service_pid=$!
  trap 'kill "$service_pid" 2>/dev/null || true' EXIT
fi
"$app" "$@"
