#!/usr/bin/env bash
# Installs what is missing, builds everything and starts the application.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
app="${OLV_BUILD_DIR:-$root/build}/sarvelle/sarvelle"
if [[ ! -x "$app" ]]; then
  echo "Everything is built, but the application (sarvelle) is not built yet."
  exit 0
fi
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
  echo "No display: set DISPLAY (or run under xvfb-run ./run.sh) to start the application." >&2
  exit 1
fi
exec "$app" "$@"
