# Sourced by the screenshot scripts: the demonstration installation under
# kv-startstop and korvane on a private Xvfb display with openbox.
#
#   start_demo_desktop SCREEN     SCREEN as WIDTHxHEIGHT
#
# Needs ROOT and BUILD set. Sets WORK (removed at exit, with every process
# started here ended, last first), STARTSTOP (kv-startstop's pid), WINDOW
# (the main window's id) and BUTTON (the restore button's id).
PIDS=()
cleanup() {
    for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do
        kill -TERM "${PIDS[i]}" 2>/dev/null || true
        wait "${PIDS[i]}" 2>/dev/null || true
    done
    rm -rf "$WORK"
}

# What Korvane has logged so far.
korvane_log() { cat "$WORK"/log/* 2>/dev/null || true; }

start_demo_desktop() {
    WORK=$(mktemp -d /tmp/korvane-shots.XXXXXX)
    trap cleanup EXIT
    mkdir -p "$WORK/log"
    cp -r "$ROOT/demo/params" "$WORK/params"
    sed -i 's/Port=16070/Port=0/' "$WORK/params/qzKorvane.ini"
    # The metrics listener on any free port: its JSON status tells the modules' states.
    sed -i -e '/^\[Metrics\]/,$s/^Enabled=False/Enabled=True/' \
        -e '/^\[Metrics\]/,$s/^Port=16071/Port=0/' "$WORK/params/qzKorvane.ini"
    # One watched directory, so that its page has a row.
    mkdir -p "$WORK/watched"
    sed -i "/^StatusRing=/a WatchedDir=\"$WORK/watched\",\"*.dat\", 1000000000, 0,False, 3,True, 30,False,0,0,0,False,False,False" \
        "$WORK/params/qzKorvane.ini"
    export KV_RING_NAMESPACE=shots$$ KV_RING_FORMAT=own EW_PARAMS=$WORK/params EW_LOG=$WORK/log
    export EW_INSTALLATION=INST_DEMO HOME=$WORK XDG_CONFIG_HOME=$WORK/config
    export PATH=$BUILD/tools/standins:$BUILD/manager/app:$PATH
    unset QT_QPA_PLATFORM WAYLAND_DISPLAY

    exec 3>"$WORK/display"
    Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp -noreset >"$WORK/xvfb.out" 2>&1 &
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

    WINDOW=""
    for _ in $(seq 300); do
        WINDOW=$(xdotool search --onlyvisible --name '^qzKorvane qzKorvane.ini$' 2>/dev/null | head -1) || true
        [ -n "$WINDOW" ] && break
        sleep 0.1
    done
    [ -n "$WINDOW" ] || { echo "no main window" >&2; cat "$WORK/korvane.out" >&2; exit 1; }
    BUTTON=$(xdotool search --onlyvisible --name '^ $' | head -1)
}

# The state of each module in Korvane's JSON status, one "input_file state" a line.
module_states() {
    local port
    port=$(korvane_log | sed -n 's/.*Metrics server listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' | tail -n 1)
    [ -n "$port" ] || return 1
    curl -s "http://127.0.0.1:$port/status.json" | python3 -c 'import json, sys
for m in json.load(sys.stdin)["modules"]:
    print(m["input_file"], m["state"])'
}
