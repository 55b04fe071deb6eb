#!/usr/bin/env bash
# How the real start-up program takes restart requests that come close together: N modules
# hung at once (SIGSTOP), N TYPE_RESTART requests put on its first ring at a chosen spacing,
# on a ring as busy as a network's wave ring; counts the restarts it carried out, when it
# took each request from the ring (the moment it names the pid in the flag ring) and when
# each module beat again under its new pid.
#
#   bench/restart_spacing.sh BUILD_DIR [--flavour v7_10|fork|both] [--modules 8] [--runs 5]
#                            [--spacings 0,0.25,0.5,1,1.5,2,3] [--ring-kb 1024]
#                            [--writers 3] [--channels 200] [--kill-delay 2]
#                            [--hard-kill-delay 2] [--request-rings WAVE_RING[,PICK_RING]]
#                            [--json FILE] [--control]
#
# BUILD_DIR is a build tree with tools/ringtool (build/release). The real Earthworm programs
# (both flavours) are built from ../shared/peers/earthworm-real into BUILD_DIR/realew. The
# flavours run side by side, each on ring keys of its own; the ring is written by `--writers`
# maketraces of `--channels` channels at 100 Hz in 20-sample packets, the modules are
# gaplists beating every second on the same ring. --control runs the spacing 0 once more on a
# quiet ring (no maketrace), which tells a lapped read position from the other causes.
# --request-rings puts the requests on those rings in turn; naming PICK_RING adds a quiet
# second ring to the start-up program's file (PICK_RING alone: requests off the busy ring;
# WAVE_RING,PICK_RING: two requests taken in one pass of its loop).
# --json FILE also writes every request's times (FILE.control.json for the control run).
# Takes about 25 minutes with the defaults (the control 3 more). Not part of ./run bench.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:?usage: bench/restart_spacing.sh BUILD_DIR [options]}
shift
control=0
args=()
control_args=()
while [ $# -gt 0 ]; do
    case $1 in
    --control) control=1 ;;
    --json) args+=("$1" "$2"); control_args+=("$1" "${2%.json}.control.json"); shift ;;
    *) args+=("$1"); control_args+=("$1") ;;
    esac
    shift
done
defaults=(--ring-kb 1024 --writers 3 --channels 200)
python3 -B -u "$here/real_earthworm/restart_spacing.py" "$build" "${defaults[@]}" "${args[@]}"
if [ "$control" = 1 ]; then
    echo
    echo "Control: the same requests at spacing 0 on a quiet ring"
    python3 -B -u "$here/real_earthworm/restart_spacing.py" "$build" "${defaults[@]}" \
        "${control_args[@]}" --writers 0 --spacings 0
fi
