#!/usr/bin/env bash
# The demonstration: what ./run demo runs after building into $1.
#
#   tools/demo.sh BUILD_DIR [--desktop]
#
# The demonstration installation (demo/params) runs under the start-up
# program stand-in, Korvane supervises it, and the status mailer delivers
# Korvane's notices to a mail server on this machine that only keeps them.
# One module is made to hang and Korvane has it restarted; while that takes
# its allowance, the other sections run: remote status, the status report,
# a watched folder cleaned, arcfeed and vocaroc. With a display Korvane runs
# as the desktop program, without one headless; --desktop runs the desktop
# program on a virtual display and saves screenshots of it. Everything the
# demonstration starts ends with it, also on Ctrl-C.
set -euo pipefail
build=$(cd "$1" && pwd)
shift
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mode=headless
[ -n "${DISPLAY:-}" ] && mode=desktop
[ "${1:-}" = "--desktop" ] && mode=virtual
started=$(date +%s)

# Every run keeps its files in a folder of its own, so that runs never meet.
mkdir -p "$build/runs"
work=$(mktemp -d "$build/runs/run-$(date +%Y%m%d-%H%M%S)-XXXX")
mkdir -p "$work/log" "$work/inbox" "$work/watched" "$work/screenshots"
cp -r "$root/demo/params" "$work/params"
echo "files of this run: $work"

export EW_PARAMS=$work/params EW_LOG=$work/log EW_INSTALLATION=INST_DEMO
export EW_HOME=$root EW_VERSION=demo SYS_NAME=$(hostname) EW_HELP=$root/docs
export KV_RING_FORMAT=own  # the namespace keeps the demonstration apart from other runs
export KV_RING_NAMESPACE=demo$$
for dir in tools/standins tools/ringtool tools/statusmailer tools/vocaro-testserver arcfeed \
    manager/app alertclient/vocaroc; do
    PATH=$build/$dir:$PATH
done
export PATH

pids=()
cleanup() {
    trap - EXIT INT TERM
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill -TERM "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    ringtool remove --all >/dev/null 2>&1 || true
}
trap cleanup EXIT
trap 'echo "the demonstration failed at line $LINENO; its files are in $work" >&2' ERR
trap 'echo; echo "interrupted: stopping everything the demonstration started"; exit 130' INT TERM

hung=
# A silent module's allowance: its heartbeat interval (pick_ew.d's 5 s) plus the
# floor (AllowanceFloorSeconds=20 in demo/params/qzKorvane.ini).
allowance=25
# Seconds until the restart Korvane will ask for, once a module hangs.
restart_in() { local left=$((hung + allowance - $(date +%s))); echo $((left > 0 ? left : 0)); }
section() {
    printf '\n== %s   [%d s%s]\n' "$*" $(($(date +%s) - started)) \
        "${hung:+; the restart in about $(restart_in) s}"
}
# Waits up to $1 seconds for the command to succeed.
wait_for() {
    local end=$(($(date +%s) + $1))
    shift
    until "$@" >/dev/null 2>&1; do
        [ "$(date +%s)" -lt "$end" ] || return 1
        sleep 0.5
    done
}
korvane_log() { cat "$work/log"/qzKorvane*.log_* 2>/dev/null; }
logged() { korvane_log | grep -q -e "$1"; }
newest_mail() { ls -t "$work/inbox"/*.eml 2>/dev/null | head -n 1; }
mail_with() { grep -l -e "$1" "$work/inbox"/*.eml 2>/dev/null | head -n 1; }
pid_of_module() { grep -o "started \"kv-module $1\" pid [0-9]*" "$work/startstop.log" | tail -n 1 | sed 's/.* //'; }
sendlatest() {
    (exec 3<>"/dev/tcp/127.0.0.1/$port" && printf 'SENDLATEST\r\n\r\n' >&3 && tr '\r' '\n' <&3)
}

# The copy's settings: a watched folder of eight data files of which the
# newest three are kept; the status mailer as one more module.
for hours in 1 2 3 4 5 6 7 8; do
    head -c $((hours * 1000)) /dev/zero >"$work/watched/trace$hours.dat"
    touch -d "-$hours hours" "$work/watched/trace$hours.dat"
done
touch -d "-9 hours" "$work/watched/notes.txt"
sed -i "/^StatusRing=/a WatchedDir=\"$work/watched\",\"*.dat\", 1000000000, 0,False, 3,True, 30,False,0,0,0,False,False,False" \
    "$EW_PARAMS/qzKorvane.ini"
# Debian's Python, whose aiosmtpd package the mail server needs.
/usr/bin/python3 "$root/tests/statusmailer/smtp_server.py" "$work/inbox" >"$work/smtp.log" 2>&1 &
pids+=($!)
wait_for 30 grep -q '^listening' "$work/smtp.log" || { cat "$work/smtp.log"; exit 1; }
smtp_port=$(sed -n 's/^listening \([0-9]*\)$/\1/p' "$work/smtp.log")
echo " Module   MOD_STATUSMAILER  8" >>"$EW_PARAMS/earthworm.d"
cat >"$EW_PARAMS/statusmailer.d" <<MAILER
 MyModuleId   MOD_STATUSMAILER
 RingName     STATUS_RING
 HeartBeatInt 10
 SpoolDir     mailspool
 Sender       korvane@demo.example.org
 SmtpUrl      smtp://127.0.0.1:$smtp_port
 RetryFirst   1
 RetryMost    5
MAILER
cat >>"$EW_PARAMS/startstop_unix.d" <<'STARTSTOP'
 Process          "kv-statusmailer statusmailer.d"
 PriorityClass     Normal
 ThreadPriority    Normal
 Display           NewConsole
STARTSTOP

section "The configuration check"
status=0
korvane --check-config qzKorvane.ini >"$work/check.txt" || status=$?
sed -n '/^Startstop file/,$p' "$work/check.txt"
echo "(exit status $status: 0 when no problem is found)"

section "The installation starts under the start-up program; Korvane supervises it"
kv-startstop startstop_unix.d >"$work/startstop.log" 2>&1 &
pids+=($!)
startstop=$!
wait_for 20 sh -c 'ringtool list | grep -q STATUS_RING'
ringtool sniff WAVE_RING --type TYPE_RESTART >"$work/restarts.txt" 2>&1 &
pids+=($!)
if [ $mode = virtual ]; then
    exec 3>"$work/display"
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
    pids+=($!)
    exec 3>&-
    wait_for 20 test -s "$work/display"
    export DISPLAY=:$(head -n 1 "$work/display")
    openbox --sm-disable --startup "touch $work/openbox-ready" >"$work/openbox.log" 2>&1 &
    pids+=($!)
    wait_for 20 test -e "$work/openbox-ready"
fi
if [ $mode = headless ]; then
    korvane --headless qzKorvane.ini >"$work/korvane.out" 2>&1 &
else
    korvane qzKorvane.ini >"$work/korvane.out" 2>&1 &
fi
korvane=$!
pids+=($korvane)
echo "korvane ($mode, pid $korvane) loads after its 10-second wait"
wait_for 60 logged 'Remote status server listening' || { cat "$work/korvane.out"; exit 1; }
port=$(korvane_log | sed -n 's/.*Remote status server listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' | tail -n 1)
ringtool list

section "Every module's heartbeat"
sniffers=()
for ring in WAVE_RING PICK_RING HYPO_RING STATUS_RING; do
    ringtool sniff "$ring" --type TYPE_HEARTBEAT --count 2 --timeout 15 >"$work/beats-$ring.txt" &
    sniffers+=($!)
done
wait "${sniffers[@]}" 2>/dev/null || true
echo "Each heartbeat: when it was read, the ring, the sender's installation, module and message"
echo "type, its sequence number and length; then its text: the sender's clock (seconds since"
echo "1970 UTC) and its process id, by which Korvane can have it restarted."
cat "$work"/beats-*.txt
wait_for 60 logged $'\t09030\tlast= '

section "Remote status: the SENDLATEST answer on 127.0.0.1:$port"
wait_for 30 bash -c "$(declare -f sendlatest); port=$port; ! sendlatest | grep -q 'Stopped='" || true
sendlatest

section "One module made to hang"
pick=$(pid_of_module pick_ew.d)
kill -USR1 "$pick"
hung=$(date +%s)
echo "kv-module pick_ew.d (pid $pick) stops beating now. Its heartbeat interval is 5 s and the"
echo "demonstration's floor 20 s, so Korvane allows it $allowance s after its last heartbeat, then has"
echo "the start-up program restart it (a real network keeps the floor of 180 s or its own)."
echo "Meanwhile:"


section "The status report, asked for now (SIGUSR2; on the desktop: Email Current Status)"
kill -USR2 "$korvane"
wait_for 60 mail_with '^Subject: .*Current Lumivex status' || echo "(not delivered yet)"
cat "$(mail_with '^Subject: .*Current Lumivex status')" 2>/dev/null | sed -e '/^Message-ID/d' -e '/^MIME/d' \
    -e '/^Content-/d' -e '/^X-Korvane/d' || true

section "A watched folder cleaned now (SIGUSR1; on the desktop: Clean now)"
echo "before: $(cd "$work/watched" && ls | tr '\n' ' ')"
kill -USR1 "$korvane"
wait_for 60 test "$(ls "$work/watched" | wc -l)" -eq 4 || true
echo "after:  $(cd "$work/watched" && ls | tr '\n' ' ')"
korvane_log | grep -e 'Cleaning' | cut -f 1,4 | tail -n 2 || true  # the desktop shows it in its window

section "arcfeed: the archive files of tests/data/arc onto HYPO_RING"
ringtool sniff HYPO_RING --type TYPE_HYP2000ARC --count 5 --timeout 20 --json >"$work/arc.json" &
sniffer=$!
sleep 0.5
ls "$root"/tests/data/arc/*.arc | arcfeed HYPO_RING MOD_ARCFEED
wait "$sniffer" || true
echo "events received: $(wc -l <"$work/arc.json")"
cut -c1-110 "$work/arc.json"

section "A page through vocaroc to the loopback alert test server (nobody is paged)"
vocaro-testserver --connections 1 >"$work/testserver.out" &
server=$!
pids+=($server)
wait_for 10 grep -q '^listening' "$work/testserver.out"
vport=$(sed -n 's/^listening 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/testserver.out")
status=0
vocaroc -i Ops -m "test page" -host 127.0.0.1 -service "$vport" || status=$?
echo "vocaroc exit code: $status"
wait "$server" || true
echo "the request as the server decoded it:"
sed -n '2p' "$work/testserver.out" | cut -c1-300

if [ $mode = virtual ]; then
    section "Screenshots of the desktop program while pick_ew hangs"
    # Taken once Korvane has asked for the restart, so that pick_ew.d's row shows it (the
    # window is redrawn every second; the start-up program needs seconds more to kill the module).
    wait_for $((allowance + 60)) logged 'Sending restart command for kv-module pick_ew.d' ||
        echo "(no restart request yet)"
    sleep 1.5
    button=$(xdotool search --onlyvisible --name '^ $' | head -n 1)
    import -window root "$work/screenshots/desktop-hang.png"
    [ -n "$button" ] && import -frame -window "$button" "$work/screenshots/restore-button.png"
    ls "$work/screenshots"
fi

section "Waiting for the restart"
# One line every ten seconds, to a terminal or a pipe alike.
until grep -q 'TYPE_RESTART' "$work/restarts.txt"; do
    [ $((hung + allowance + 90 - $(date +%s))) -gt 0 ] || { echo "no restart request came"; exit 1; }
    echo "  about $(restart_in) s left"
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        grep -q 'TYPE_RESTART' "$work/restarts.txt" && break
        sleep 1
    done
done
hung=  # asked for: the sections after this one count no more
echo "Korvane's restart request on WAVE_RING (the text is the hung process id):"
cat "$work/restarts.txt"
korvane_log | grep -e 'Sending restart command' | cut -f 1,4 || true
wait_for 60 sh -c "grep -o 'started \"kv-module pick_ew.d\" pid [0-9]*' '$work/startstop.log' | tail -n 1 | grep -vq ' $pick\$'"
echo "The start-up program restarted it:"
grep -e 'restarting "kv-module pick_ew.d"' -e 'started "kv-module pick_ew.d"' "$work/startstop.log" | tail -n 2
echo "pick_ew runs again with pid $(pid_of_module pick_ew.d) (it was $pick)"
wait_for 60 logged 'pick_ew.d is back with pid' || true
korvane_log | grep -e 'pick_ew.d is back with pid' | cut -f 1,4 | tail -n 1 || true

section "The notice, as the operators read it in their mail"
wait_for 60 mail_with '^Subject: .*Attempting restart' || echo "(not delivered yet)"
cat "$(mail_with '^Subject: .*Attempting restart')" 2>/dev/null | sed -e '/^Message-ID/d' -e '/^MIME/d' \
    -e '/^Content-/d' -e '/^X-Korvane/d' || true

section "Remote status again: every module runs"
wait_for 30 bash -c "$(declare -f sendlatest); port=$port; sendlatest | grep -q 'Executing=kv-module pick_ew.d'" || true
sendlatest

if [ $mode = virtual ]; then
    import -window root "$work/screenshots/desktop-after.png"
fi

section "The installation stops; Korvane ends with it"
kill -TERM "$startstop"
wait "$startstop" || true
wait_for 30 logged 'Program terminating' || true
korvane_log | grep -e 'Form unloading' -e 'Program terminating' | cut -f 1,4 | tail -n 2 || true
echo
echo "the demonstration took $(($(date +%s) - started)) s; its files are in $work"
