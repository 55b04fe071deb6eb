#!/usr/bin/env bash
# Korvane under a flood of random logos: how much its log and memory grow, whether a real
# module's heartbeats on the flooded ring are still credited, and the ring's kind count.
#
#   bench/logo_flood.sh BUILD_DIR [RATE] [SECONDS]
#
# Runs the demonstration installation (demo/params) under the start-up program stand-in in a
# ring namespace of its own, starts korvane --headless with its metrics listener, waits for the
# picker's first credited heartbeat, then puts RATE messages a second (default 10000) of random
# logos on PICK_RING for SECONDS seconds (default 60), a rate Korvane's once-a-second reading
# keeps up with (the ring holds 1 MB). Every 5 seconds it samples Korvane's log size, resident
# memory, the picker's heartbeat age and korvane_ring_message_kinds of PICK_RING; at the end it
# prints the growth of log and memory and the extremes of the samples.
set -euo pipefail
rate=${2:-10000}
seconds=${3:-60}
source "$(dirname "${BASH_SOURCE[0]}")/live_installation.sh"
live_setup "$1" "flood$$"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 - "$params/qzKorvane.ini" "$port" <<'PY'
import re, sys
path, port = sys.argv[1], sys.argv[2]
text = open(path).read()
text = re.sub(r"\[Metrics\][^\[]*", "", text)
text += "\n[Metrics]\nEnabled=True\nPort=%s\n" % port
open(path, "w").write(text)
PY

live_start

metric() {  # NAME LABEL-FRAGMENT: the value of the first sample that matches
    curl -s "http://127.0.0.1:$port/metrics" | awk -v n="$1" -v l="$2" \
        'index($0, n) == 1 && index($0, l) { print $NF; exit }'
}
rss() { awk '/^VmRSS/ {print $2}' "/proc/$korvane/status"; }
logsize() { cat "$work"/log/* 2>/dev/null | wc -c; }
hbage() { metric korvane_module_heartbeat_age_seconds 'program="kv-module",input_file="pick_ew.d"'; }

for _ in $(seq 120); do
    age=$(hbage || true)
    if [ -n "$age" ] && awk -v a="$age" 'BEGIN { exit !(a < 30) }'; then break; fi
    kill -0 "$korvane" || { echo "korvane ended early"; cat "$work/korvane.out"; exit 1; }
    sleep 1
done
sleep 5  # loading's delayed start and first report are over
log0=$(logsize)
rss0=$(rss)
echo "before: log $log0 bytes, RSS $rss0 kB, picker heartbeat age $(hbage) s"

"$build/bench/core/logo_flood" 1005 "$rate" "$seconds" >"$work/flood.out" &
flood=$!
maxage=0 minkinds= maxrss=$rss0
while kill -0 "$flood" 2>/dev/null; do
    sleep 5
    age=$(hbage)
    kinds=$(metric korvane_ring_message_kinds 'ring="PICK_RING"')
    now=$(rss)
    echo "  log $(logsize) bytes, RSS $now kB, picker heartbeat age $age s, PICK_RING kinds $kinds"
    maxage=$(awk -v a="$age" -v m="$maxage" 'BEGIN { print (a > m ? a : m) }')
    minkinds=${minkinds:-$kinds}
    minkinds=$(awk -v a="$kinds" -v m="$minkinds" 'BEGIN { print (a < m ? a : m) }')
    maxrss=$((now > maxrss ? now : maxrss))
done
wait "$flood"
cat "$work/flood.out"
sleep 2  # Korvane's next reading takes the rest
log1=$(logsize)
rss1=$(rss)
echo "log grew by $((log1 - log0)) bytes; RSS grew by $((rss1 - rss0)) kB (peak $((maxrss - rss0)) kB)"
echo "picker heartbeat age at most $maxage s during the flood; PICK_RING kinds at least $minkinds"
echo "reading-error lines in the log: $(cat "$work"/log/* | grep -c 'getmessage return error' || true)"
grep -h 'getmessage return error' "$work"/log/* | tail -2 || true
