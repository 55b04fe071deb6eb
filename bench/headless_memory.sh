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
minutes=${2:-10}
modules=${3:-0}
source "$(dirname "${BASH_SOURCE[0]}")/live_installation.sh"
live_setup "$1" "mem$$"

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

live_start

rss() { awk '/^(VmRSS|VmHWM)/ {printf "%s %s kB  ", $1, $2}' "/proc/$korvane/status"; }
for minute in $(seq "$minutes"); do
    sleep 60
    kill -0 "$korvane" || { echo "korvane ended early"; cat "$work/korvane.out"; exit 1; }
    echo "minute $minute: $(rss)"
done
modules_seen=$(grep -c 'kv-module' "$params/startstop_unix.d" || true)
echo "korvane --headless, $modules_seen modules, after $minutes minutes: $(rss)"
