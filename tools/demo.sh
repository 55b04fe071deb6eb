#!/usr/bin/env bash
# The demonstration: what ./run demo runs after building into $1.
#
# It runs the demonstration installation of demo/params under the start-up
# program stand-in, in a ring namespace of its own, and shows the tools on it.
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Every run keeps its files in a folder of its own, so that runs never meet.
mkdir -p "$build/demo"
work=$(mktemp -d "$build/demo/run-$(date +%Y%m%d-%H%M%S)-XXXX")
mkdir -p "$work/log"
echo "files of this run: $work"

ringtool=$build/tools/ringtool/ringtool
export EW_PARAMS=$root/demo/params
export EW_INSTALLATION=INST_DEMO
export EW_LOG=$work/log
export EW_HOME=$root EW_VERSION=demo SYS_NAME=$(hostname)
export KV_RING_NAMESPACE=demo$$
export KV_RING_FORMAT=own
export PATH=$build/tools/standins:$build/tools/ringtool:$build/arcfeed:$PATH

startstop=
cleanup() {
    if [ -n "$startstop" ] && kill -0 "$startstop" 2>/dev/null; then
        kill -TERM "$startstop"
        wait "$startstop" || true
    fi
    "$ringtool" remove --all >/dev/null 2>&1 || true
}
trap cleanup EXIT

section() { printf '\n== %s\n' "$*"; }

section "support library, called from a C program"
"$build/tools/ewsupport-demo/ewsupport-demo"

section "korvane-check-config: what Korvane sees of the demonstration installation"
"$build/tools/korvane-check-config/korvane-check-config" "$EW_PARAMS/qzKorvane.ini" |
    sed -n '/^Startstop file/,$p' || echo "(the check lists problems: exit status $?)"

section "the installation under the start-up program stand-in (log: $work/startstop.log)"
kv-startstop startstop_unix.d >"$work/startstop.log" 2>&1 &
startstop=$!
for _ in $(seq 50); do
    "$ringtool" list 2>/dev/null | grep -q STATUS_RING && break
    sleep 0.1
done
"$ringtool" list

section "heartbeats of every module (ringtool sniff, 12 seconds)"
for ring in WAVE_RING PICK_RING HYPO_RING; do
    "$ringtool" sniff "$ring" --type TYPE_HEARTBEAT --timeout 12 --count 3 &
done
wait %2 %3 %4 2>/dev/null || true

section "arcfeed: the archive files of tests/data/arc onto HYPO_RING"
"$ringtool" sniff HYPO_RING --type TYPE_HYP2000ARC --count 5 --timeout 20 --json >"$work/arc.json" &
sniffer=$!
sleep 0.2
ls "$root"/tests/data/arc/*.arc | arcfeed HYPO_RING MOD_ARCFEED
wait "$sniffer" || true
echo "events received: $(wc -l <"$work/arc.json")"
cut -c1-120 "$work/arc.json"

section "vocaroc against the loopback alert test server (nobody is paged)"
server_out=$work/testserver.out
"$build/tools/vocaro-testserver/vocaro-testserver" --connections 1 >"$server_out" &
server=$!
for _ in $(seq 50); do
    grep -q '^listening' "$server_out" && break
    sleep 0.1
done
port=$(sed -n 's/^listening 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$server_out")
status=0
"$build/alertclient/vocaroc/vocaroc" -i Ops -m "test page" -host 127.0.0.1 -service "$port" ||
    status=$?
echo "vocaroc exit code: $status"
wait "$server" || true
echo "the request as the server decoded it:"
sed -n '2p' "$server_out" | cut -c1-400

section "korvane --headless cleans a watched directory at its first timer tick (about 80 seconds)"
# Korvane reads a copy of the installation's files, so its backups and the
# settings it saves stay in the build tree; the copy's settings watch a folder
# of eight data files and keep the newest three.
watched=$work/watched
mkdir -p "$watched"
for hours in 1 2 3 4 5 6 7 8; do
    touch -d "-$hours hours" "$watched/trace$hours.dat"
done
touch -d "-9 hours" "$watched/notes.txt"
cp -r "$EW_PARAMS" "$work/params"
sed -i "/^StatusRing=/a WatchedDir=\"$watched\",\"*.dat\", 1000000000, 0,False, 3,True, 30,False,0,0,0,False,False,False" \
    "$work/params/qzKorvane.ini"
grep '^WatchedDir=' "$work/params/qzKorvane.ini"
echo "before: $(cd "$watched" && ls | tr '\n' ' ')"
# The cleaning runs once an hour, at the first tick from minute 3 on, never in
# hour 0; the first tick comes 70 s after the start (a 10 s wait while loading,
# then 60 s), so wait until it falls in such a minute.
while [ "$(date -d '+68 sec' +%M)" -lt 3 ]; do sleep 5; done
if [ "$(date -d '+68 sec' +%H)" = 00 ]; then
    echo "(hour 0: the first cleaning waits for 01:03; the core tests show it on a fake clock)"
fi
EW_PARAMS=$work/params "$build/manager/app/korvane" --headless qzKorvane.ini &
korvane=$!
sleep 80
kill -TERM "$korvane" 2>/dev/null || echo "(korvane had already ended)"
wait "$korvane" || true
echo "after:  $(cd "$watched" && ls | tr '\n' ' ')"
grep -h -e 'Remote status server' -e 'Cleaning' -e 'Disk cleaning error' -e 'Program terminating' \
    "$work/log"/qzKorvane*.log_* || true

section "stopping the installation"
kill -TERM "$startstop"
wait "$startstop" || true
startstop=
tail -n 12 "$work/startstop.log"
