#!/usr/bin/env bash
# Korvane supervising a real Earthworm installation of network size, under faults injected
# at random moments, against the real start-up program of each flavour (v7.10 and the fork).
#
#   bench/soak_real_earthworm.sh BUILD_DIR [--minutes 30] [--flavour v7_10|fork|both]
#                                [--seed N] [--modules 40] [--fault-every 20] [--max-hung 3]
#                                [--ring-kb 1024] [--writers 2] [--channels 200]
#                                [--kill-delay 2] [--hard-kill-delay 2] [--allowance-floor 20]
#                                [--korvane-share 0.12] [--korvane-after-fault 0.15]
#
# BUILD_DIR is a build tree with manager/app/korvane (build/release). The real programs are
# built from ../shared/peers/earthworm-real into BUILD_DIR/realew. Each flavour gets a scratch
# installation on ring keys of its own (both run side by side with --flavour both): a busy
# WAVE_RING (the start-up program's first ring, where restart requests go; `--writers`
# maketraces of `--channels` channels at 100 Hz), a quieter PICK_RING, `--modules` modules in
# all (maketraces and gaplists, each with its input file, beating every 5 s), KillDelay and
# HardKillDelay 2, and korvane --headless with AllowanceFloorSeconds=20.
#
# Once every module beats and Korvane runs, it injects one event every `--fault-every`
# seconds on average (seeded; the seed is printed first, --seed repeats a run): it hangs a
# module (SIGSTOP; at most `--max-hung` at once), kills one (SIGKILL), runs Earthworm's own
# `restart PID` or `status`, or ends Korvane (SIGTERM or SIGKILL at random; `--korvane-share`
# of the events, some while a module is hung, and `--korvane-after-fault` of the hangs and
# kills are followed by Korvane's end within 3 s) and starts it again 1-10 s later. It
# watches heartbeats and restart requests through sniffring, and reads the status table once
# a minute and at random (v7.10 keeps a flag-ring entry for every run of `status`). After the
# minutes it waits out the allowance once more, reads the flag ring (read-only), runs pau
# and prints for each flavour: faults injected / restarted / never restarted (which, when,
# whether a request was seen), time from fault to restart request and to the module beating
# under a new pid (median, max; a module's first beat comes up to 5 s after its start),
# Korvane's restarts, restarts of modules no fault touched (must be none), the growth of
# Korvane's log per hour, the flag ring's words and the entries of ended processes in it, and
# the exit statuses at pau. It signals only the processes it started and the pids the status
# table lists for its installation, and ends everything it started on exit, SIGINT or SIGTERM.
# KV_KEEP_FILES=1 keeps the scratch folders (logs, sniffed heartbeats) for a look after.
# Not part of ./run bench.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:?usage: bench/soak_real_earthworm.sh BUILD_DIR [--minutes N] [--flavour v7_10|fork|both]}
shift
exec python3 -B -u "$here/real_earthworm/soak.py" "$build" "$@"
