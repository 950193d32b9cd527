#!/usr/bin/env bash
# Fetches ONNX Runtime for Node.js, which the local ML service's fastest
# backend runs the segmentation network on (a `node` worker, see
# tools/ml_service/onnx_worker.h), into
# ${XDG_CACHE_HOME:-$HOME/.cache}/sarvelle/onnxruntime/node_modules/.
#
# The npm packages onnxruntime-node and onnxruntime-common (MIT licence;
# onnxruntime-node ships the native library) are fetched at pinned versions
# with `npm pack` (never `npm install`, whose install script downloads more),
# checked against their known SHA-256 and unpacked on this machine: only the
# package files, the JavaScript and this platform's native library. Nothing
# is committed or redistributed. A folder that records the same packages
# skips every step. scripts/fetch-model.sh runs this script.
#
# SARVELLE_NO_MODEL=1 skips it. Any failure leaves the service on OpenCV's
# dnn module: the script says why. Exit status 0 when the runtime is
# installed, 3 when it is not (skipped or failed).
set -uo pipefail

node_package="onnxruntime-node@1.30.0"
node_sha256="6e3390d6b783e7be946fad629292799da28d0b42f84856e50d2c1b0383291e75"
common_package="onnxruntime-common@1.30.0"
common_sha256="7906c439e0d3e0f4048caa23b64cdfadc0f455c377f579ce1ab2a4b778f07d5f"
parent="${XDG_CACHE_HOME:-$HOME/.cache}/sarvelle"
dest="$parent/onnxruntime"
record="$node_package $node_sha256 $common_package $common_sha256"

say() { echo "fetch-onnxruntime: $*"; }
give_up() {
  say "$* - the ML service runs its network on OpenCV's dnn module instead (several times slower)."
  exit 3
}

if [[ "${SARVELLE_NO_MODEL:-}" == 1 ]]; then
  say "SARVELLE_NO_MODEL=1: ONNX Runtime not fetched."
  exit 3
fi
if [[ -f "$dest/installed" && "$(cat "$dest/installed")" == "$record" &&
      -f "$dest/node_modules/onnxruntime-node/package.json" ]]; then
  exit 0
fi

command -v npm >/dev/null 2>&1 || give_up "npm is missing (scripts/fetch-model.sh installs Debian's npm)"
command -v node >/dev/null 2>&1 || give_up "Node.js (node) is missing: install Debian's nodejs"
case "$(uname -m)" in
  x86_64) arch=x64 ;;
  aarch64) arch=arm64 ;;
  *) give_up "no ONNX Runtime build for $(uname -m) in $node_package" ;;
esac

mkdir -p "$parent" || give_up "cannot create $parent"
work="$(mktemp -d "$parent/fetch-onnxruntime.XXXXXX")" || give_up "cannot create a work folder in $parent"
trap 'rm -rf "$work"' EXIT

say "fetching ONNX Runtime ($node_package and $common_package, MIT licence) into $dest on this machine."
(cd "$work" && npm pack --ignore-scripts --silent "$node_package" "$common_package" >/dev/null 2>"$work/npm.log") ||
  give_up "npm pack failed: $(tail -n 1 "$work/npm.log")"
node_tgz="$work/onnxruntime-node-1.30.0.tgz"
common_tgz="$work/onnxruntime-common-1.30.0.tgz"
[[ -f "$node_tgz" && -f "$common_tgz" ]] || give_up "npm pack left no package files"
[[ "$(sha256sum "$node_tgz" | cut -d' ' -f1)" == "$node_sha256" ]] ||
  give_up "$node_package does not match its known SHA-256"
[[ "$(sha256sum "$common_tgz" | cut -d' ' -f1)" == "$common_sha256" ]] ||
  give_up "$common_package does not match its known SHA-256"

staged="$work/onnxruntime"
mkdir -p "$staged/node_modules/onnxruntime-node" "$staged/node_modules/onnxruntime-common" ||
  give_up "cannot create $staged"
tar -xzf "$node_tgz" -C "$staged/node_modules/onnxruntime-node" --strip-components=1 \
  package/package.json package/README.md package/dist "package/bin/napi-v6/linux/$arch" 2>"$work/tar.log" ||
  give_up "$node_package does not unpack: $(tail -n 1 "$work/tar.log")"
tar -xzf "$common_tgz" -C "$staged/node_modules/onnxruntime-common" --strip-components=1 \
  package/package.json package/README.md package/dist 2>"$work/tar.log" ||
  give_up "$common_package does not unpack: $(tail -n 1 "$work/tar.log")"
# The native library must load here (glibc, CPU).
node -e "require(process.argv[1])" "$staged/node_modules/onnxruntime-node" 2>"$work/node.log" ||
  give_up "Node.js cannot load ONNX Runtime: $(tail -n 1 "$work/node.log")"

echo "$record" >"$staged/installed"
rm -rf "$dest" && mv "$staged" "$dest" || give_up "cannot write $dest"
say "ONNX Runtime installed in $dest."
exit 0
