#!/usr/bin/env bash
# Screenshots of the desktop program for the documentation: the demonstration
# installation under kv-startstop, korvane on a private Xvfb display with
# openbox; one picture of the main window per page, two of the restore
# button (flashing at first, green after the first check), the views, and a
# hang of pick_ew: the module shown silent, then its restart requested, then
# the text box once it is back (under a minute: the demonstration's
# installation allows a silent module 25 s).
#
#   tools/screenshots/take-screenshots.sh [BUILD_DIR] [OUT_DIR]
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build/release}" && pwd)
OUT=$(mkdir -p "${2:-$ROOT/docs/screenshots}" && cd "${2:-$ROOT/docs/screenshots}" && pwd)
# shellcheck source=demo-desktop.sh
. "$ROOT/tools/screenshots/demo-desktop.sh"
start_demo_desktop 1280x800
window=$WINDOW
button=$BUTTON
# At the top left, frame and all, where the clicks below expect it.
read -r left _ top _ < <(xprop -id "$window" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
xdotool windowmove --sync "$window" "$left" "$top"
xdotool windowmove "$button" 1170 60
sleep 1
import -frame -window "$button" "$OUT/restore-button-flashing.png"

# Past the first module-down check the button is green.
sleep 16
import -frame -window "$button" "$OUT/restore-button.png"
xdotool windowactivate --sync "$window"
pages=(active-modules active-rings watched-directories scn ringids instids moduleids
       messageids environment ew_linux-bash)
for page in "${pages[@]}"; do
    sleep 0.5
    import -frame -window "$window" "$OUT/main-$page.png"
    xdotool key ctrl+Tab
done
# The views, opened with the mouse. The main window sits at the top left,
# its buttons at its right edge
# (right: one past its last column); the restore button is moved out of the
# way first.
xdotool windowmove "$button" 1170 700
click() { xdotool mousemove "$1" "$2" click 1; sleep "${3:-0.5}"; }
right=$(xwininfo -id "$window" | awk '/Absolute upper-left X:/ { x = $4 } /Width:/ { w = $2 } END { print x + w }')
# shoot TITLE_PATTERN NAME [FROM_RIGHT]: a picture of the window, then a
# click on the button at its bottom right (Return or Cancel), or FROM_RIGHT
# pixels from its right edge.
shoot() {
    local id WIDTH HEIGHT
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true)
    [ -n "$id" ] || { echo "no window $1" >&2; return 1; }
    import -frame -window "$id" "$OUT/$2.png"
    eval "$(xdotool getwindowgeometry --shell "$id" | grep -e WIDTH -e HEIGHT)"
    xdotool mousemove --window "$id" $((WIDTH - ${3:-40})) $((HEIGHT - 22)) click 1
    sleep 0.5
}
xdotool windowactivate --sync "$window"
click 67 61                    # Active Modules
click 100 161                  # the pick_ew row (below the summary and the column headers)
click $((right - 88)) 205 1.5   # Properties
shoot '^MOD_PICK_EW$' module-properties
click 174 61                   # Active Rings
click 60 124                   # PICK_RING
click $((right - 61)) 93 3      # Activity; its grid fills within a few ticks
shoot '^PICK_RING, Id=1005$' ring-activity
click 296 61                   # Watched Directories
click 100 150                  # the watched folder
click $((right - 61)) 149 1.5   # Properties
shoot "^$WORK/watched\$" dir-properties
click $((right - 61)) 93 1.5    # Add: the directory chooser
shoot '^Choose new directory$' choose-directory 139   # Cancel, left of Ok

# A hang: pick_ew stops beating (SIGUSR1 to its own process, a child of the
# kv-startstop started here) and Korvane asks for its restart once the
# allowance has passed; kv-startstop restarts it.
xdotool key Escape
click 67 61                    # Active Modules
pick=$(ps -o pid=,args= --ppid "$STARTSTOP" | awk '$3 == "pick_ew.d" { print $1 }')
[ -n "$pick" ] || { echo "no pick_ew process" >&2; exit 1; }
kill -USR1 "$pick"
pick_state() { module_states | awk '$1 == "pick_ew.d" { print $2 }'; }
# Each picture once Korvane's state shows it, and the window's next redraw (every second).
until_logged() {
    for _ in $(seq 1200); do
        korvane_log | grep -q -e "$1" && return
        sleep 0.1
    done
}
for _ in $(seq 600); do
    [ "$(pick_state 2>/dev/null)" = silent ] && break
    sleep 0.1
done
sleep 1.2
import -frame -window "$window" "$OUT/main-hang-silent.png"
until_logged "Sending restart command for kv-module pick_ew.d"
sleep 1.2
import -frame -window "$window" "$OUT/main-hang-restart-requested.png"
until_logged "kv-module pick_ew.d is back with pid"
sleep 1.2
import -frame -window "$window" "$OUT/main-after-restart.png"
echo "screenshots in $OUT"
