"""How the real start-up program takes restart requests that come close together.

Driven by bench/restart_spacing.sh (see there for how to run it)."""

import argparse
import json
import os
import re
import signal
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import realew  # noqa: E402

MOD_MAKETRACE0 = 20
MOD_HUNG0 = 60


class FlagWatch(threading.Thread):
    """Polls the flag ring (read-only) and notes when each pid is first told to die: the
    moment the start-up program took its restart request from the ring."""

    def __init__(self, key, fork):
        super().__init__(daemon=True)
        self.key, self.fork, self.first = key, fork, {}
        self.stop = False
        self.start()

    def run(self):
        while not self.stop:
            w = realew.flag_words(self.key, 2 + 255)
            if len(w) >= 2:
                now = time.time()
                if self.fork:
                    dying = [-p for p in w[2:2 + max(0, min(w[0], 255))] if p < 0]
                else:
                    dying = w[2:2 + max(0, min(w[0], 255))]
                for pid in dying:
                    self.first.setdefault(pid, now)
            time.sleep(0.01)


def put_restart(inst, ringtool, ring, pid):
    subprocess.run([ringtool, "put", ring, "--inst", "INST_MENLO", "--mod",
                    "MOD_KORVANE", "--type", "TYPE_RESTART", "%d\n" % pid],
                   cwd=inst.params, env=inst.env, check=True)


def one_run(inst, args, ringtool, hb, flags, spacing, files):
    """Hangs every module of `files`, asks for their restarts `spacing` s apart; returns
    {file: (request time, taken time or None, back time or None)} and the start-up
    program's lines of the run."""
    rows = inst.status()
    old = {f: rows[f][1] for f in files}
    out0 = len(inst.startstop_out())
    for f in files:
        flags.first.pop(old[f], None)  # a pid told to die in an earlier run
        inst.signal(old[f], signal.SIGSTOP)
    time.sleep(0.2)
    req = {}
    t0 = time.time()
    for i, f in enumerate(files):
        delay = t0 + i * spacing - time.time()
        if delay > 0:
            time.sleep(delay)
        req[f] = time.time()
        put_restart(inst, ringtool, args.request_rings[i % len(args.request_rings)], old[f])
    last = time.time()
    restart = 2 * (args.kill_delay + 1) + args.hard_kill_delay + 1
    deadline = last + len(files) * 1.5 + restart + 8
    mod = {f: MOD_HUNG0 + i for i, f in enumerate(sorted(files))}
    back, new_pids = {}, {}
    while time.time() < deadline and len(back) < len(files):
        time.sleep(0.2)
        for t, m, pid in realew.beats(hb.since(t0)):
            for f in files:
                if m == mod[f] and pid != old[f] and f not in back:
                    back[f] = t
    # A second restart of one that came back shows as yet another pid.
    time.sleep(2 * (args.kill_delay + 1) + 2 if back else 0)
    for t, m, pid in realew.beats(hb.since(t0)):
        for f in files:
            if m == mod[f] and pid != old[f]:
                new_pids.setdefault(f, set()).add(pid)
    lines = inst.startstop_out()[out0:]
    # Those never restarted are continued: their request never reached the start-up
    # program, so nothing waits for them to end.
    for f in files:
        if f not in back:
            inst.signal(old[f], signal.SIGCONT)
    # Wait until every module beats again under the pid the table shows.
    end = time.time() + 30
    while time.time() < end:
        rows = inst.status()
        recent = realew.beats(hb.since(time.time() - 3))
        if all(rows.get(f, ("", 0, ""))[2] == "Alive" and
               any(m == mod[f] and pid == rows[f][1] for _, m, pid in recent) for f in files):
            break
        time.sleep(0.5)
    result = {f: (req[f], flags.first.get(old[f]), back.get(f), len(new_pids.get(f, ())))
              for f in files}
    return result, lines


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--flavour", default="both", choices=["v7_10", "fork", "both"])
    ap.add_argument("--modules", type=int, default=8)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--spacings", default="0,0.25,0.5,1,1.5,2,3")
    ap.add_argument("--ring-kb", type=int, default=512)
    ap.add_argument("--writers", type=int, default=2, help="maketraces on the ring")
    ap.add_argument("--channels", type=int, default=200, help="channels of each maketrace")
    ap.add_argument("--kill-delay", type=int, default=2)
    ap.add_argument("--hard-kill-delay", type=int, default=2)
    ap.add_argument("--json", help="also write every run's times to this file")
    ap.add_argument("--request-rings", default="WAVE_RING",
                    help="rings the requests go to in turn; PICK_RING adds a quiet second ring")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    ringtool = os.path.join(build, "tools", "ringtool", "ringtool")
    flavours = ["v7_10", "fork"] if args.flavour == "both" else [args.flavour]
    spacings = [float(s) for s in args.spacings.split(",")]
    args.request_rings = args.request_rings.split(",")
    rings = [("WAVE_RING", args.ring_kb)]
    if "PICK_RING" in args.request_rings:
        rings.append(("PICK_RING", 256))
    rate, size = 100.0, 20  # 5 packets a second a channel
    per_second = args.writers * realew.tracebuf_bytes_per_second(args.channels, rate, size)
    wrap = args.ring_kb * 1024 / per_second if per_second else float("inf")
    print("ring %d kB, %d maketrace(s) x %d channels: %.0f kB/s, the ring wraps every %.1f s"
          % (args.ring_kb, args.writers, args.channels, per_second / 1024, wrap))
    print("KillDelay %d, HardKillDelay %d; %d modules hung at once, %d runs a spacing;"
          " requests on %s in turn" % (args.kill_delay, args.hard_kill_delay, args.modules,
                                       args.runs, ", ".join(args.request_rings)))
    sys.stdout.flush()

    results = {}
    threads = []
    insts = []

    def close_all(*_):
        for inst in insts:
            inst.close()
        os._exit(130)

    signal.signal(signal.SIGINT, close_all)
    signal.signal(signal.SIGTERM, close_all)

    def flavour_runs(flavour):
        inst = realew.Installation(build, flavour, rings, "spacing")
        insts.append(inst)
        procs = []
        for i in range(args.writers):
            name = "MOD_MAKETRACE%02d" % i
            inst.add_module(name, MOD_MAKETRACE0 + i)
            inst.write("maketrace%02d.d" % i,
                       realew.maketrace_file(name, "WAVE_RING", args.channels, rate, size))
            procs.append("maketrace maketrace%02d.d" % i)
        files = []
        for i in range(args.modules):
            name = "MOD_HUNG%02d" % i
            inst.add_module(name, MOD_HUNG0 + i)
            inst.write("hung%02d.d" % i, realew.gaplist_file(name, "WAVE_RING"))
            procs.append("gaplist hung%02d.d" % i)
            files.append("hung%02d.d" % i)
        inst.write_startstop(procs, args.kill_delay, args.hard_kill_delay)
        inst.start()
        hb = realew.Sniffer(inst, "WAVE_RING", "TYPE_HEARTBEAT", os.path.join(inst.dir, "hb.out"))
        flags = FlagWatch(inst.flag_key, inst.fork)
        end = time.time() + 60
        while time.time() < end:
            rows = inst.status()
            if sum(1 for f in files if rows.get(f, ("", 0, ""))[2] == "Alive") == len(files):
                break
            time.sleep(1)
        time.sleep(3)
        for spacing in spacings:
            for run in range(args.runs):
                r, lines = one_run(inst, args, ringtool, hb, flags, spacing, files)
                results[(flavour, spacing, run)] = (r, lines)
                done = sum(1 for v in r.values() if v[2] is not None)
                twice = sum(1 for v in r.values() if v[3] > 1)
                said = lines.count("successfully restarted")
                print("%-5s spacing %4.2f s run %d: %d/%d restarted%s; the start-up program"
                      " said \"successfully restarted\" %d times" %
                      (flavour, spacing, run + 1, done, len(files),
                       " (%d of them twice)" % twice if twice else "", said))
                sys.stdout.flush()
        flags.stop = True
        print("%s: pau exit status %d" % (flavour, inst.pau()["pau"]))
        inst.close()

    for flavour in flavours:
        t = threading.Thread(target=flavour_runs, args=(flavour,))
        t.start()
        threads.append(t)
    for t in threads:
        t.join()

    if args.json:
        with open(args.json, "w") as f:
            json.dump({"args": vars(args), "wrap": wrap,
                       "runs": [{"flavour": k[0], "spacing": k[1], "run": k[2], "modules": r,
                                 "startstop": lines} for k, (r, lines) in results.items()]},
                      f, indent=1)
    report(results, flavours, spacings, args, wrap)


def predicted(n, spacing, wrap, period=1.0, phase=0.5):
    """Restarts a reader that takes the oldest request still in the ring once a `period`
    carries out, when a request is overwritten `wrap` seconds after it was put."""
    arrivals = [k * spacing for k in range(n)]
    taken, t, pending = 0, phase, list(arrivals)
    while pending:
        pending = [a for a in pending if t - a < wrap]  # the rest were overwritten
        ready = [a for a in pending if a <= t]
        if ready:
            pending.remove(ready[0])
            taken += 1
        elif not pending:
            break
        t += period
    return taken


def report(results, flavours, spacings, args, wrap):
    print()
    print("flavour spacing runs restarted/  lost in   predicted  taken from the ring, s after its "
          "request (k=1..N, median)   back, s after the first request (k=1..N, median)   "
          "restart: back - taken (median, max)")
    print("                     requested each run  (lapping)")
    safe = {}
    for flavour in flavours:
        for spacing in spacings:
            runs = [results[k] for k in sorted(results) if k[0] == flavour and k[1] == spacing]
            if not runs:
                continue
            done = req = 0
            lost, taken, back, durations = [], {}, {}, []
            for r, _ in runs:
                order = sorted(r, key=lambda f: r[f][0])
                first = r[order[0]][0]
                lost.append(sum(1 for f in order if r[f][2] is None))
                for k, f in enumerate(order):
                    t_req, t_take, t_back = r[f][:3]
                    req += 1
                    if t_back is not None:
                        done += 1
                        back.setdefault(k, []).append(t_back - first)
                    if t_take is not None:
                        taken.setdefault(k, []).append(t_take - t_req)
                    if t_take is not None and t_back is not None:
                        durations.append(t_back - t_take)
            cols = lambda d: " ".join("%4.1f" % realew.median(d[k]) if k in d else "   -"
                                      for k in range(args.modules))
            print("%-7s %5.2f  %3d  %3d/%-3d    %-10s %3d/%-3d    %s   %s   %.1f, %.1f"
                  % (flavour, spacing, len(runs), done, req, ",".join(map(str, lost)),
                     len(runs) * predicted(args.modules, spacing, wrap), req, cols(taken),
                     cols(back), realew.median(durations),
                     max(durations) if durations else float("nan")))
            if done == req and flavour not in safe:
                safe[flavour] = spacing
    print()
    for flavour in flavours:
        print("%s: the closest spacing that lost none: %s" %
              (flavour, "%.2f s" % safe[flavour] if flavour in safe else "none of those tried"))
    # What the start-up program said about the requests it could not match.
    for (flavour, spacing, run), (_, lines) in sorted(results.items()):
        odd = [l for l in lines.splitlines() if re.search(r"not my child|failed|cannot", l)]
        for l in odd:
            print("%s %.2f run %d: %s" % (flavour, spacing, run + 1, l.strip()))


if __name__ == "__main__":
    main()
