# Sourced by the live benchmarks: the demonstration installation (demo/params) copied to a
# scratch folder, its environment in a ring namespace of its own, and the start-up program
# stand-in and korvane --headless started on it and ended with the script.
#
#   live_setup BUILD_DIR NAMESPACE   sets build, root, work, params; the remote status server on
#                                    any free port
#   live_start                       starts both; sets startstop and korvane (process ids)
live_setup() {
    build=$(cd "$1" && pwd)
    root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    work=$(mktemp -d)
    params=$work/params
    cp -r "$root/demo/params" "$params"
    mkdir -p "$work/log"
    # Any free port for the remote status server, so that runs can overlap.
    sed -i 's/^Port=.*/Port=0/' "$params/qzKorvane.ini"
    export EW_PARAMS=$params EW_LOG=$work/log EW_INSTALLATION=INST_DEMO EW_HOME=$work
    export EW_VERSION=bench SYS_NAME=$(hostname) KV_RING_NAMESPACE=$2 KV_RING_FORMAT=own
    export PATH=$build/tools/standins:$PATH
    startstop=
    korvane=
    trap live_cleanup EXIT
}

live_cleanup() {
    for pid in $korvane $startstop; do
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}

live_start() {
    kv-startstop startstop_unix.d >"$work/startstop.log" 2>&1 &
    startstop=$!
    sleep 2
    "$build/manager/app/korvane" --headless "$params/qzKorvane.ini" >"$work/korvane.out" 2>&1 &
    korvane=$!
}
