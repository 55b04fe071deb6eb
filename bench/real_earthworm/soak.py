"""Korvane supervising a real Earthworm installation of network size under injected faults.

Driven by bench/soak_real_earthworm.sh (see there for how to run it and what it prints)."""

import argparse
import glob
import os
import random
import signal
import sys
import threading
import time

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import realew  # noqa: E402

MOD0 = 20  # module ids of the installation's modules from here on


class Fault:
    def __init__(self, kind, file, pid, t):
        self.kind, self.file, self.pid, self.t = kind, file, pid, t
        self.request = None  # first restart request for the pid: (time, requesting module)
        self.back = None  # first heartbeat under a new pid: (time, pid)


class Soak:
    def __init__(self, build, korvane, flavour, args, seed):
        self.args, self.flavour = args, flavour
        self.rng = random.Random("%d-%s" % (seed, flavour))
        self.inst = realew.Installation(build, flavour, [("WAVE_RING", args.ring_kb),
                                                         ("PICK_RING", 1024)], "soak", korvane)
        self.korvane_bin = korvane
        self.faults = []
        self.korvane_restarts = []  # (time, signal name, context)
        self.korvane = None
        self.lines = []  # what it tells as it goes
        self.mod = {}  # input file -> module id
        self.files = []
        self.write_installation()

    def say(self, text):
        line = "%s %-5s %7.1f s  %s" % (time.strftime("%H:%M:%S"), self.flavour,
                                         time.time() - self.t_start, text)
        print(line, flush=True)

    def write_installation(self):
        a, inst = self.args, self.inst
        procs = []
        n = 0
        # The wave ring's writers: busy ones, then a few quiet ones on the pick ring.
        for i in range(a.writers):
            name, f = "MOD_MKT%02d" % i, "maketrace%02d.d" % i
            inst.add_module(name, MOD0 + n)
            inst.write(f, realew.maketrace_file(name, "WAVE_RING", a.channels, 100.0, 20,
                                                heartbeat=5))
            procs.append("maketrace " + f)
            self.mod[f] = MOD0 + n
            n += 1
        for i in range(2):
            name, f = "MOD_MKP%02d" % i, "maketrace_pick%02d.d" % i
            inst.add_module(name, MOD0 + n)
            inst.write(f, realew.maketrace_file(name, "PICK_RING", 4, 100.0, 100, heartbeat=5))
            procs.append("maketrace " + f)
            self.mod[f] = MOD0 + n
            n += 1
        while n < a.modules:
            ring = "WAVE_RING" if n % 2 else "PICK_RING"
            name, f = "MOD_GAP%02d" % n, "gaplist%02d.d" % n
            inst.add_module(name, MOD0 + n)
            inst.write(f, realew.gaplist_file(name, ring, heartbeat=5))
            procs.append("gaplist " + f)
            self.mod[f] = MOD0 + n
            n += 1
        self.files = sorted(self.mod)
        inst.write_startstop(procs, a.kill_delay, a.hard_kill_delay, heartbeat=5)
        inst.write("qzKorvane.ini", """[Korvane]
EmailRecipient=ops@example.org
PriorityEmailRecipient=oncall@example.org
StartStopIniFile=startstop_unix.d
MonitorHeartbeats=True
MyIdentity="Soak %s"
StatusRing=PICK_RING
AllowanceFloorSeconds=%d

[RingControl]
ModuleName=MOD_KORVANE
HeartbeatRing=PICK_RING
HeartbeatInterval=30

[IpServer]
Port=0
BindAddress=127.0.0.1
AllowedClients=127.0.0.1

[Metrics]
Enabled=False
""" % (self.flavour, a.allowance_floor))

    def korvane_log_bytes(self):
        return sum(os.path.getsize(p) for p in glob.glob(os.path.join(self.inst.log, "qzKorvane*")))

    def start_korvane(self):
        self.korvane = self.inst.spawn([self.korvane_bin, "--headless", "qzKorvane.ini"],
                                       out_path=os.path.join(self.inst.dir, "korvane.out"))

    def beats(self, t0=0.0):
        return realew.beats(self.hb_wave.since(t0) + self.hb_pick.since(t0))

    def all_beating(self):
        rows = self.inst.status()
        recent = self.beats(time.time() - 12)
        return all(rows.get(f, ("", 0, ""))[2] == "Alive" and
                   any(m == self.mod[f] and p == rows[f][1] for _, m, p in recent)
                   for f in self.files), rows

    def busy(self):
        """Input files with a fault not yet over (hung or killed and not back)."""
        return {f.file for f in self.faults if f.back is None}

    def update(self):
        """Matches restart requests and new heartbeats to the faults."""
        requests = [(t, m, text.strip()) for t, m, typ, text in self.restarts.since()]
        beats = self.beats()
        for f in self.faults:
            if f.request is None:
                for t, m, text in requests:
                    if t >= f.t and text == str(f.pid):
                        f.request = (t, m)
                        break
            if f.back is None:
                for t, m, p in beats:
                    if t >= f.t and m == self.mod[f.file] and p != f.pid:
                        f.back = (t, p)
                        self.say("%s %s (pid %d) back with pid %d after %.1f s"
                                 % (f.kind, f.file, f.pid, p, t - f.t))
                        break

    def current_pids(self):
        """Each module's pid as it beats now, when the status table listed it."""
        pids = {}
        for t, m, p in self.beats(time.time() - 12):
            pids[m] = p
        return {f: pids[m] for f, m in self.mod.items()
                if m in pids and pids[m] in self.inst.table_pids}

    def inject(self):
        """One fault or command, chosen at random."""
        a = self.args
        pids = self.current_pids()
        healthy = [f for f in self.files if f not in self.busy() and f in pids]
        hung = [f for f in self.faults if f.kind == "hang" and f.back is None]
        if self.rng.random() < a.korvane_share:
            kind = "korvane"
        else:
            kind = self.rng.choice(["hang"] * 3 + ["kill"] * 2 + ["ewrestart", "status"])
        if kind in ("hang", "kill", "ewrestart") and (not healthy or len(hung) >= a.max_hung):
            kind = "status"
        now = time.time()
        if kind == "status":
            rows = self.inst.status()
            self.say("status: exit %s, %d modules listed" % (self.inst.status_exit, len(rows)))
            return
        if kind == "korvane":
            self.restart_korvane("at random" + (" with a module hung" if hung else ""))
            return
        f = self.rng.choice(healthy)
        pid = pids[f]
        fault = Fault(kind, f, pid, now)
        if kind == "hang":
            self.inst.signal(pid, signal.SIGSTOP)
        elif kind == "kill":
            self.inst.signal(pid, signal.SIGKILL)
        else:
            r = self.inst.run(["restart", str(pid)], timeout=30)
            if r.returncode != 0:
                self.say("restart %d: exit %d %s" % (pid, r.returncode, r.stderr.strip()))
        self.faults.append(fault)
        self.say("%s %s (pid %d)" % (kind, f, pid))
        # Sometimes Korvane itself goes down right after.
        if kind in ("hang", "kill") and self.rng.random() < a.korvane_after_fault:
            time.sleep(self.rng.uniform(0, 3))
            self.restart_korvane("right after a " + kind)

    def restart_korvane(self, context):
        if self.korvane is None or self.korvane.poll() is not None:
            return
        sig = self.rng.choice([signal.SIGTERM, signal.SIGKILL])
        self.inst.signal(self.korvane.pid, sig)
        try:
            status = self.korvane.wait(timeout=30)
        except Exception:
            self.inst.signal(self.korvane.pid, signal.SIGKILL)
            status = self.korvane.wait()
        gap = self.rng.uniform(1, 10)
        self.korvane_restarts.append((time.time(), sig.name, context, status))
        self.say("Korvane %s (%s): exit %d, started again in %.0f s"
                 % (sig.name, context, status, gap))
        time.sleep(gap)
        self.start_korvane()

    def run(self):
        a, inst = self.args, self.inst
        self.t_start = time.time()
        inst.start()
        d = inst.dir
        self.hb_wave = realew.Sniffer(inst, "WAVE_RING", "TYPE_HEARTBEAT", d + "/hb_wave.out")
        self.hb_pick = realew.Sniffer(inst, "PICK_RING", "TYPE_HEARTBEAT", d + "/hb_pick.out")
        self.restarts = realew.Sniffer(inst, "WAVE_RING", "TYPE_RESTART", d + "/restart.out")
        end = time.time() + 120
        ok = False
        while time.time() < end and not ok:
            time.sleep(2)
            ok, rows = self.all_beating()
        if not ok:
            raise RuntimeError("%s: not every module beat within 120 s" % self.flavour)
        self.flag_before = realew.flag_ring(inst.flag_key, inst.fork)
        self.start_korvane()
        time.sleep(5)
        self.log0 = self.korvane_log_bytes()
        self.t_log0 = time.time()
        self.say("%d modules beating; Korvane started (pid %d)" % (len(self.files),
                                                                     self.korvane.pid))
        stop = time.time() + a.minutes * 60
        next_fault = time.time() + self.rng.expovariate(1 / a.fault_every)
        # The status table is read once a minute besides the random reads: v7.10 keeps an
        # entry in the flag ring for every run of the status command.
        next_status = time.time()
        while time.time() < stop:
            time.sleep(0.5)
            self.update()
            if time.time() >= next_status:
                inst.status()
                next_status = time.time() + 60
            if time.time() >= next_fault:
                self.inject()
                next_fault = time.time() + self.rng.expovariate(1 / a.fault_every)
            if self.korvane.poll() is not None and not any(
                    t > time.time() - 15 for t, *_ in self.korvane_restarts):
                log = [l for l in open(os.path.join(self.inst.dir, "korvane.out"),
                                       errors="replace").read().splitlines() if l.strip()]
                self.say("Korvane ended by itself: exit %d (%s); started again"
                         % (self.korvane.poll(), log[-1] if log else "it said nothing"))
                self.korvane_restarts.append((time.time(), "none", "ended by itself",
                                              self.korvane.poll()))
                self.start_korvane()
        # Those still out get a last chance: longer than any allowance plus a restart.
        settle = time.time() + a.allowance_floor + 30
        while time.time() < settle and self.busy():
            time.sleep(1)
            self.update()
        self.update()
        self.t_log1 = time.time()
        self.log1 = self.korvane_log_bytes()
        self.rows_end = inst.status()
        self.flag_end = realew.flag_ring(inst.flag_key, inst.fork)
        self.flag_words_end = realew.flag_words(inst.flag_key, 2 + 80)
        self.flag_running = sum(1 for x in (self.flag_end[2] if self.flag_end else [])
                                if x and os.path.exists("/proc/%d" % abs(x)))
        self.flag_stale = self.stale_entries()
        self.unwanted = self.unwanted_restarts()
        # Hung ones left are continued so that pau can end them.
        for f in self.faults:
            if f.kind == "hang" and f.back is None:
                inst.signal(f.pid, signal.SIGCONT)
        self.exits = self.pau()

    def stale_entries(self):
        """The flag ring's entries whose process is gone, by whose they were."""
        korvanes = {p.pid for p in self.inst.procs if p.args[0] == self.korvane_bin}
        modules = self.inst.table_pids | {f.pid for f in self.faults}
        kinds = {}
        for x in (self.flag_end[2] if self.flag_end else []):
            pid = abs(x)
            if not pid or os.path.exists("/proc/%d" % pid):
                continue
            kind = ("Korvane" if pid in korvanes else "a module's old pid" if pid in modules
                    else "another process (status, restart, ringtool)")
            kinds.setdefault(kind, set()).add(pid)
        return kinds

    def unwanted_restarts(self):
        """Pid changes of a module's heartbeats that no fault explains."""
        seen = {}
        for t, m, p in self.beats():
            seen.setdefault(m, [])
            if not seen[m] or seen[m][-1][1] != p:
                seen[m].append((t, p))
        faulted = {(self.mod[f.file], f.back[1]) for f in self.faults if f.back}
        out = []
        for f, m in self.mod.items():
            for t, p in seen.get(m, [])[1:]:
                if (m, p) not in faulted:
                    out.append((f, p, t))
        return out

    def pau(self):
        inst = self.inst
        exits = {"pau": inst.run(["pau"], timeout=60).returncode}
        named = {"startstop": inst.startstop, "korvane": self.korvane,
                 "sniffring WAVE_RING heartbeats": self.hb_wave.proc,
                 "sniffring PICK_RING heartbeats": self.hb_pick.proc,
                 "sniffring WAVE_RING restarts": self.restarts.proc}
        end = time.time() + 90
        for name, p in named.items():
            while p.poll() is None and time.time() < end:
                time.sleep(0.2)
            exits[name] = p.poll() if p.poll() is not None else "still running"
        left = [f for f, (_, pid, _) in self.rows_end.items()
                if f != "startstop_unix.d" and os.path.exists("/proc/%d" % pid)]
        exits["modules still running after pau"] = len(left)
        return exits

    def report(self, seed):
        a = self.args
        out = []
        p = out.append
        hours = (self.t_log1 - self.t_log0) / 3600
        p("")
        p("=== %s: %d modules, %.1f min, seed %d ===" % (self.flavour, len(self.files),
                                                        (self.t_log1 - self.t_start) / 60, seed))
        for kind in ("hang", "kill", "ewrestart"):
            fs = [f for f in self.faults if f.kind == kind]
            if not fs:
                continue
            back = [f for f in fs if f.back]
            req = [f.request[0] - f.t for f in fs if f.request]
            ret = [f.back[0] - f.t for f in back]
            p("%-9s injected %3d, restarted %3d, never restarted %3d" %
              (kind, len(fs), len(back), len(fs) - len(back)))
            if req:
                p("          fault to restart request: median %.1f s, max %.1f s (%d requests"
                  " seen)" % (realew.median(req), max(req), len(req)))
            if ret:
                p("          fault to module back:     median %.1f s, max %.1f s"
                  % (realew.median(ret), max(ret)))
            for f in fs:
                if not f.back:
                    why = ("requested at +%.1f s by module %d" % (f.request[0] - f.t, f.request[1])
                           if f.request else "no restart request seen")
                    row = self.rows_end.get(f.file, ("", 0, "not listed"))
                    p("          never restarted: %s (pid %d) at %s, +%.0f s into the run; %s;"
                      " at the end the status table shows pid %d %s"
                      % (f.file, f.pid, time.strftime("%H:%M:%S", time.localtime(f.t)),
                         f.t - self.t_start, why, row[1], row[2]))
        p("Korvane restarts: %d (%s)" % (len(self.korvane_restarts), ", ".join(
            "%s %s, exit %s" % (s, c, st) for _, s, c, st in self.korvane_restarts)))
        p("restarts of modules that were not hung or killed: %d%s" % (
            len(self.unwanted), "".join("\n          %s new pid %d at +%.0f s" %
                                        (f, pid, t - self.t_start) for f, pid, t in self.unwanted)))
        if hours > 0:
            p("Korvane's log: %d bytes -> %d bytes, %.0f bytes/hour" %
              (self.log0, self.log1, (self.log1 - self.log0) / hours))
        fb, fe = self.flag_before, self.flag_end
        p("flag ring before Korvane: words %s %s, %d pids" % (fb[0], fb[1], len(fb[2])))
        if fe:
            alive = self.flag_running
            p("flag ring at the end:     words %s %s, %d pids (%d of them running): %s" %
              (fe[0], fe[1], len(fe[2]), alive, " ".join(map(str, self.flag_words_end))))
        for kind, pids in sorted(self.flag_stale.items()):
            p("          entries of ended processes, %s: %s" % (kind, " ".join(map(str, sorted(pids)))))
        p("exit statuses at pau: " + ", ".join("%s %s" % kv for kv in self.exits.items()))
        return "\n".join(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--minutes", type=float, default=30)
    ap.add_argument("--flavour", default="both", choices=["v7_10", "fork", "both"])
    ap.add_argument("--modules", type=int, default=40)
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--fault-every", type=float, default=20, help="mean seconds between faults")
    ap.add_argument("--max-hung", type=int, default=3, help="modules hung at once at most")
    ap.add_argument("--korvane-share", type=float, default=0.12,
                    help="share of the events that end Korvane")
    ap.add_argument("--korvane-after-fault", type=float, default=0.15,
                    help="chance that Korvane is ended right after a hang or kill")
    ap.add_argument("--ring-kb", type=int, default=1024)
    ap.add_argument("--writers", type=int, default=2)
    ap.add_argument("--channels", type=int, default=200)
    ap.add_argument("--kill-delay", type=int, default=2)
    ap.add_argument("--hard-kill-delay", type=int, default=2)
    ap.add_argument("--allowance-floor", type=int, default=20)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    korvane = os.path.join(build, "manager", "app", "korvane")
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1, 1 << 30)
    print("seed %d (again with --seed %d)" % (seed, seed), flush=True)
    flavours = ["v7_10", "fork"] if args.flavour == "both" else [args.flavour]
    soaks = [Soak(build, korvane, f, args, seed) for f in flavours]

    def close_all(*_):
        for s in soaks:
            s.inst.close()
        os._exit(130)

    signal.signal(signal.SIGINT, close_all)
    signal.signal(signal.SIGTERM, close_all)
    errors = []

    def run(s):
        try:
            s.run()
        except Exception as e:  # reported below; the others go on
            errors.append("%s: %r" % (s.flavour, e))

    threads = [threading.Thread(target=run, args=(s,)) for s in soaks]
    try:
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for s in soaks:
            if hasattr(s, "exits"):
                print(s.report(seed))
        for e in errors:
            print("failed:", e)
    finally:
        for s in soaks:
            s.inst.close()
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
