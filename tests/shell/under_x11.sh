#!/usr/bin/env bash
# Runs desktop test programs under a private X server (Xvfb) with a window
# manager (openbox), as on a technician's desktop rather than offscreen.
# Both are started here and stopped afterwards; a missing one fails the run.
#   under_x11.sh TEST_PROGRAM...
set -euo pipefail
for tool in Xvfb openbox; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/setup" >&2; exit 1; }
done
scratch=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT

Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp 5>"$scratch/display" 2>"$scratch/xvfb.log" &
pids+=("$!")
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
[ -s "$scratch/display" ] || { echo "Xvfb did not start: $(cat "$scratch/xvfb.log")" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$scratch/display")
openbox --sm-disable >"$scratch/openbox.log" 2>&1 &
pids+=("$!")
sleep 1  # the window manager takes over the screen

# Sanitizer builds: what the X11 platform's system libraries keep until exit is theirs.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(cd "$(dirname "$0")" && pwd)/x11_leaks.supp"

status=0
for program in "$@"; do
  echo "== $(basename "$program") under X ($DISPLAY, openbox)"
  QT_QPA_PLATFORM=xcb "$program" || status=1
done
exit $status
