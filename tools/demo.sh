#!/usr/bin/env bash
# The demonstration: what ./run demo runs after building into $1.
#
# It runs the demonstration installation of demo/params under the start-up
# program stand-in, in a ring namespace of its own, and shows the tools on it.
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$build/demo
mkdir -p "$work/log"

ringtool=$build/tools/ringtool/ringtool
export EW_PARAMS=$root/demo/params
export EW_INSTALLATION=INST_DEMO
export EW_LOG=$work/log
export EW_HOME=$root EW_VERSION=demo SYS_NAME=$(hostname)
export KV_RING_NAMESPACE=demo$$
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
    sed -n '/^Startstop file/,$p'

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

section "stopping the installation"
kill -TERM "$startstop"
wait "$startstop" || true
startstop=
tail -n 12 "$work/startstop.log"
