#!/usr/bin/env bash
# The desktop program at its first size on a small screen: the demonstration
# installation under kv-startstop, korvane on a private 1024 x 700 Xvfb
# display with openbox; once every module beats, a picture of the whole
# screen. Says where the main window lies and fails when it is not wholly on
# the screen.
#
#   tools/screenshots/main-1024x700.sh [BUILD_DIR] [OUT_FILE]
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build/release}" && pwd)
OUT=${2:-$ROOT/docs/screenshots/main-1024x700.png}
mkdir -p "$(dirname "$OUT")"
# shellcheck source=demo-desktop.sh
. "$ROOT/tools/screenshots/demo-desktop.sh"
start_demo_desktop 1024x700

# Past loading, every module up and the restore button green (the first
# module-down check, 15 s after loading).
for _ in $(seq 900); do
    states=$(module_states 2>/dev/null) || true
    if [ -n "$states" ] && ! grep -qv ' up$' <<<"$states"; then
        break
    fi
    sleep 0.1
done
grep -qv ' up$' <<<"$states" && echo "not every module is up: $states" >&2
sleep 16
xdotool windowactivate --sync "$WINDOW"
sleep 1.2  # the window's next redraw (every second)
import -window root "$OUT"

# The frame's extent on the screen: the window's place and size from the
# server, widened by the frame the window manager drew around it.
eval "$(xwininfo -id "$WINDOW" | awk '/Absolute upper-left X:/ { print "X=" $4 }
    /Absolute upper-left Y:/ { print "Y=" $4 } /Width:/ { print "WIDTH=" $2 } /Height:/ { print "HEIGHT=" $2 }')"
read -r left right top bottom < <(xprop -id "$WINDOW" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
x0=$((X - left)) y0=$((Y - top)) x1=$((X + WIDTH + right)) y1=$((Y + HEIGHT + bottom))
echo "main window ${WIDTH}x${HEIGHT}, its frame from $x0,$y0 to $x1,$y1 on the 1024x700 screen"
echo "screenshot in $OUT"
[ "$x0" -ge 0 ] && [ "$y0" -ge 0 ] && [ "$x1" -le 1024 ] && [ "$y1" -le 700 ] ||
    { echo "the main window is not wholly on the screen" >&2; exit 1; }
