#!/usr/bin/env bash
# Makes the README's screenshot, docs/main-window.png: the main window with a
# cut-out in the composite view, on a private X server (Xvfb, 1280 x 1024).
#
# The photo is a studio scene drawn here (a striped ball on a stand before a
# light backdrop; our own picture, no outside photo). The program runs with a
# home and settings folder of its own, "Auto Calculate" switched on and its
# own AI service on a free port base, so the mask is computed as the photo
# opens; F4 then shows the composite view, and the window is grabbed.
#
# Needs a built tree (./run.sh or scripts/build.sh) and the packages of
# scripts/screenshot-packages.txt, which it installs when missing; ./test.sh
# does not need them. Usage: scripts/make-screenshot.sh [output.png]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${OLV_BUILD_DIR:-$root/build}"
output="${1:-$root/docs/main-window.png}"
app="$build/sarvelle/sarvelle"
service="$build/tools/ml_service/sarvelle_ml_service"
for program in "$app" "$service"; do
  [[ -x "$program" ]] || { echo "make-screenshot: $program is not built (run scripts/build.sh)" >&2; exit 1; }
done
"$root/scripts/setup.sh" "$root/scripts/screenshot-packages.txt"

work="$(mktemp -d "${TMPDIR:-/tmp}/sarvelle_screenshot.XXXXXX")"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [[ -n "${SARVELLE_SCREENSHOT_KEEP:-}" ]]; then echo "make-screenshot: kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

# 1. The scene, 1600 x 1200, written as PPM by numpy and turned into a JPEG.
mkdir -p "$work/home/Pictures" "$work/config/Olvanto" "$work/runtime"
chmod 700 "$work/runtime"
/usr/bin/python3 - "$work/scene.ppm" <<'PY'
import sys
import numpy as np

W, H = 1600, 1200
y, x = np.mgrid[0:H, 0:W].astype(np.float32)
# A light studio sweep, brighter in the middle.
ground = 0.86 - 0.40 * ((x - W / 2) / W) ** 2 - 0.06 * (y / H)
img = np.stack([ground * 0.97, ground * 0.98, ground], -1)
cx, cy, r = W * 0.5, H * 0.47, 300.0
# A soft floor shadow under the object.
floor = np.exp(-(((x - cx) / (r * 1.05)) ** 2 + ((y - (cy + r * 0.98)) / (r * 0.16)) ** 2) * 2.2)
img *= (1 - 0.45 * floor)[..., None]

def coverage(distance):
    return np.clip(0.5 - distance / 1.2, 0, 1)

# The ball: diffuse and specular light from the upper left, blue stripes.
ball = coverage(np.sqrt((x - cx) ** 2 + (y - cy) ** 2) - r)
nx, ny = (x - cx) / r, (y - cy) / r
nz = np.sqrt(np.clip(1 - nx ** 2 - ny ** 2, 0, 1))
light = np.array([-0.5, -0.6, 0.62])
light /= np.linalg.norm(light)
lit = np.clip(nx * light[0] + ny * light[1] + nz * light[2], 0, 1)
colour = np.array([0.95, 0.42, 0.08])[None, None, :] * (0.18 + 0.82 * lit[..., None]) + 0.9 * (lit ** 40)[..., None]
stripe = (np.sin((ny * 3.2 + nx * 0.6) * np.pi) > 0.85) & (nz > 0)
colour = np.where(stripe[..., None], colour * np.array([0.25, 0.55, 1.0]) + np.array([0.0, 0.12, 0.35]), colour)
img = img * (1 - ball[..., None]) + np.clip(colour, 0, 1) * ball[..., None]
# The stand under it.
box = np.maximum(np.maximum(cx - 120 - x, x - cx - 120), np.maximum(cy + r - 40 - y, y - cy - r - 60))
stand = coverage(box) * (1 - ball)
shade = 0.18 + 0.10 * np.cos((x - cx) / 120 * np.pi / 2)
img = img * (1 - stand[..., None]) + np.stack([shade, shade * 1.02, shade * 1.08], -1) * stand[..., None]
img += np.random.default_rng(7).normal(0, 0.006, img.shape)
pixels = (np.clip(img, 0, 1) * 255 + 0.5).astype(np.uint8)
with open(sys.argv[1], "wb") as out:
    out.write(b"P6\n%d %d\n255\n" % (W, H))
    out.write(pixels.tobytes())
PY
convert "$work/scene.ppm" -quality 92 "$work/home/Pictures/b_studio_ball.jpg"
# The photo the window opens with: the mask is computed for the photo stepped
# to (Auto Calculate acts on photos opened once the window runs).
convert -size 1600x1200 gradient:'#d8dadd-#b8babd' -quality 92 "$work/home/Pictures/a_backdrop.jpg"

# 2. Settings: Auto Calculate on, the window at the top left.
printf '[General]\nauto_ai_mask=true\n' >"$work/config/Olvanto/Sarvelle AI.conf"

# 3. The X server (it picks a free display) and the AI service on a port
# base of its own.
exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
display=""
for ((tick = 0; tick < 100; tick++)); do
  if read -r -t 0.1 display <&"$displayfd" && [[ -n "$display" ]]; then break; fi
done
[[ -n "$display" ]] || { echo "make-screenshot: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$display"

base=$((20000 + RANDOM % 20000))
"$service" --port-base "$base" --networks GenericSegNet >"$work/service.log" 2>&1 &
pids+=($!)
for ((tick = 0; tick < 900; tick++)); do
  grep -qx 'ready' "$work/service.log" && break
  kill -0 "${pids[-1]}" 2>/dev/null || { cat "$work/service.log" >&2; exit 1; }
  sleep 0.2
done
grep -qx 'ready' "$work/service.log" || { echo "make-screenshot: the AI service did not get ready" >&2; exit 1; }

# 4. The program, started with the first photo; Ctrl+Right steps to the
# scene, whose mask Auto Calculate asks for.
HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" \
  SARVELLE_ML_CONNECTION="direct://127.0.0.1:$base/GenericBackgroundRemoval" SARVELLE_VERBOSE=1 \
  "$app" "$work/home/Pictures/a_backdrop.jpg" >"$work/app.log" 2>&1 &
pids+=($!)
window=""
for ((tick = 0; tick < 300; tick++)); do
  sleep 0.2
  window="$(xdotool search --classname '^sarvelle$' 2>/dev/null | head -n 1 || true)"
  [[ -n "$window" ]] && grep -q 'Event loop started' "$work/app.log" && break
done
[[ -n "$window" ]] || { echo "make-screenshot: no window" >&2; cat "$work/app.log" >&2; exit 1; }
sleep 2
xdotool windowfocus --sync "$window" || true
xdotool key --clearmodifiers ctrl+Right
# The window's own lines (SARVELLE_VERBOSE=1) tell when the AI task is done.
for ((tick = 0; tick < 900; tick++)); do
  grep -q 'AI Mask Task gave\|is done with' "$work/app.log" && break
  sleep 0.2
done
grep -q 'AI Mask Task gave\|is done with' "$work/app.log" ||
  { echo "make-screenshot: the AI mask did not arrive within 180 s" >&2; exit 1; }
sleep 3
xdotool key --clearmodifiers F4
sleep 3

# 5. The window, as the screen shows it.
mkdir -p "$(dirname "$output")"
import -window "$window" "$work/window.png"
convert "$work/window.png" -strip -define png:compression-level=9 "$output"
echo "make-screenshot: wrote $output ($(identify -format '%wx%h' "$output"))"
