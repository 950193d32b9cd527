#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test through ctest.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$root/scripts/setup.sh"
# The local ML service's segmentation network (once; SARVELLE_NO_MODEL=1
# skips it). Without it, the tests of the real network are skipped.
if ! "$root/scripts/fetch-model.sh"; then
  echo "No segmentation network installed: the tests of the real network (label ml_model) are skipped."
  export SARVELLE_NO_MODEL=1
fi
"$root/scripts/build.sh"
cd "${OLV_BUILD_DIR:-$root/build}"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
ctest --output-on-failure --parallel "$(nproc)" --timeout 600
