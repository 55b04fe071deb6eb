#!/usr/bin/env bash
# Screenshots of the desktop program for the documentation: the demonstration
# installation under kv-startstop, korvane on a private Xvfb display with
# openbox; one picture of the main window per page and two of the restore
# button (flashing at first, green after the first check).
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
       messageids environment ew_nt-cmd)
for page in "${pages[@]}"; do
    sleep 0.5
    import -frame -window "$window" "$OUT/main-$page.png"
    xdotool key ctrl+Tab
done
echo "screenshots in $OUT"
