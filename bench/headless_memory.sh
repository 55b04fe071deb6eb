#!/usr/bin/env bash
# Resident memory of `korvane --headless` supervising a live installation.
#
#   bench/headless_memory.sh BUILD_DIR [MINUTES] [MODULES]
#
# Copies the demonstration installation (demo/params) to a scratch folder, or,
# with MODULES given, makes one with that many beating modules, runs it under
# the start-up program stand-in in a ring namespace of its own, starts
# korvane --headless beside it and prints its resident set (VmRSS) and peak
# (VmHWM) once a minute and at the end.
set -euo pipefail
build=$(cd "$1" && pwd)
minutes=${2:-10}
modules=${3:-0}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d)
params=$work/params
cp -r "$root/demo/params" "$params"
mkdir -p "$work/log"
# Any free port for the remote status server, so that runs can overlap.
sed -i 's/^Port=.*/Port=0/' "$params/qzKorvane.ini"

if [ "$modules" -gt 0 ]; then
    {
        printf ' nRing 4\n Ring WAVE_RING 1024\n Ring PICK_RING 4096\n'
        printf ' Ring HYPO_RING 1024\n Ring STATUS_RING 256\n'
        printf ' MyModuleId MOD_STARTSTOP\n HeartbeatInt 15\n KillDelay 3\n HardKillDelay 2\n'
        for i in $(seq "$modules"); do
            printf ' Process "kv-module bench_%03d.d"\n' "$i"
        done
    } >"$params/startstop_unix.d"
    for i in $(seq "$modules"); do
        printf ' Module MOD_BENCH_%03d %d\n' "$i" $((100 + i)) >>"$params/earthworm.d"
        printf 'MyModuleId MOD_BENCH_%03d\nRingName PICK_RING\nHeartBeatInt 10\n' "$i" \
            >"$params/bench_$(printf %03d "$i").d"
    done
fi

export EW_PARAMS=$params EW_LOG=$work/log EW_INSTALLATION=INST_DEMO EW_HOME=$work
export EW_VERSION=bench SYS_NAME=$(hostname) KV_RING_NAMESPACE=mem$$ KV_RING_FORMAT=own
export PATH=$build/tools/standins:$PATH

startstop=
korvane=
cleanup() {
    for pid in $korvane $startstop; do
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

kv-startstop startstop_unix.d >"$work/startstop.log" 2>&1 &
startstop=$!
sleep 2
"$build/manager/app/korvane" --headless "$params/qzKorvane.ini" >"$work/korvane.out" 2>&1 &
korvane=$!

rss() { awk '/^(VmRSS|VmHWM)/ {printf "%s %s kB  ", $1, $2}' "/proc/$korvane/status"; }
for minute in $(seq "$minutes"); do
    sleep 60
    kill -0 "$korvane" || { echo "korvane ended early"; cat "$work/korvane.out"; exit 1; }
    echo "minute $minute: $(rss)"
done
modules_seen=$(grep -c 'kv-module' "$params/startstop_unix.d" || true)
echo "korvane --headless, $modules_seen modules, after $minutes minutes: $(rss)"
