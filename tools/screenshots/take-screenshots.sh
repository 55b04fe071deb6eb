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
WORK=$(mktemp -d /tmp/korvane-shots.XXXXXX)
PIDS=()
cleanup() {
    for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do
        kill -TERM "${PIDS[i]}" 2>/dev/null || true
        wait "${PIDS[i]}" 2>/dev/null || true
    done
    rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/log"
cp -r "$ROOT/demo/params" "$WORK/params"
sed -i 's/Port=16070/Port=0/' "$WORK/params/qzKorvane.ini"
# The metrics listener on any free port: its JSON status says when pick_ew is silent.
sed -i -e '/^\[Metrics\]/,$s/^Enabled=False/Enabled=True/' -e '/^\[Metrics\]/,$s/^Port=16071/Port=0/' \
    "$WORK/params/qzKorvane.ini"
# One watched directory, so that its page has a row.
mkdir -p "$WORK/watched"
sed -i "/^StatusRing=/a WatchedDir=\"$WORK/watched\",\"*.dat\", 1000000000, 0,False, 3,True, 30,False,0,0,0,False,False,False" \
    "$WORK/params/qzKorvane.ini"
export KV_RING_NAMESPACE=shots$$ KV_RING_FORMAT=own EW_PARAMS=$WORK/params EW_LOG=$WORK/log
export EW_INSTALLATION=INST_DEMO HOME=$WORK XDG_CONFIG_HOME=$WORK/config
export PATH=$BUILD/tools/standins:$BUILD/manager/app:$PATH
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

exec 3>"$WORK/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset >"$WORK/xvfb.out" 2>&1 &
PIDS+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -1 "$WORK/display")
openbox --sm-disable --startup "touch $WORK/openbox-ready" >"$WORK/openbox.out" 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do [ -e "$WORK/openbox-ready" ] && break; sleep 0.1; done

(cd "$WORK/params" && exec kv-startstop startstop_unix.d) >"$WORK/startstop.out" 2>&1 &
STARTSTOP=$!
PIDS+=($!)
korvane qzKorvane.ini >"$WORK/korvane.out" 2>&1 &
PIDS+=($!)

window=""
for _ in $(seq 300); do
    window=$(xdotool search --onlyvisible --name '^qzKorvane qzKorvane.ini$' 2>/dev/null | head -1) || true
    [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "no main window" >&2; exit 1; }
button=$(xdotool search --onlyvisible --name '^ $' | head -1)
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
# The views, opened with the mouse. The main window sits at the top left
# (openbox's placement on an empty screen); the restore button is moved
# out of the way first.
xdotool windowmove "$button" 1170 700
click() { xdotool mousemove "$1" "$2" click 1; sleep "${3:-0.5}"; }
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
click 1013 205 1.5             # Properties
shoot '^MOD_PICK_EW$' module-properties
click 174 61                   # Active Rings
click 60 124                   # PICK_RING
click 1040 93 3                # Activity; its grid fills within a few ticks
shoot '^PICK_RING, Id=1005$' ring-activity
click 296 61                   # Watched Directories
click 100 150                  # the watched folder
click 1040 149 1.5             # Properties
shoot "^$WORK/watched\$" dir-properties
click 1040 93 1.5              # Add: the directory chooser
shoot '^Choose new directory$' choose-directory 139   # Cancel, left of Ok

# A hang: pick_ew stops beating (SIGUSR1 to its own process, a child of the
# kv-startstop started here) and Korvane asks for its restart once the
# allowance has passed; kv-startstop restarts it.
xdotool key Escape
click 67 61                    # Active Modules
pick=$(ps -o pid=,args= --ppid "$STARTSTOP" | awk '$3 == "pick_ew.d" { print $1 }')
[ -n "$pick" ] || { echo "no pick_ew process" >&2; exit 1; }
kill -USR1 "$pick"
korvane_log() { cat "$WORK"/log/* 2>/dev/null || true; }
mport=$(korvane_log | sed -n 's/.*Metrics server listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' | tail -n 1)
pick_state() {
    curl -s "http://127.0.0.1:$mport/status.json" | python3 -c 'import json, sys
print(next(m["state"] for m in json.load(sys.stdin)["modules"] if m["input_file"] == "pick_ew.d"))'
}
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
