"""A real Earthworm installation for the benchmarks beside it: the start-up program, its
operator commands, sniffring and real modules, built from ../shared/peers/earthworm-real
into the build tree, run on ring keys of their own in a scratch folder.

The benchmark scripts never attach a ring themselves except through Earthworm's own
programs (sniffring, restart, status) and ringtool; the flag ring is read read-only.
Every process started here is ended by Installation.close(), which the scripts call on
exit and on SIGINT/SIGTERM.
"""

import ctypes
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PEER = os.path.normpath(os.path.join(ROOT, "..", "shared", "peers", "earthworm-real"))
if not os.path.isdir(PEER):
    PEER = "/work/shared/peers/earthworm-real"

TYPE_HEARTBEAT = 3
TYPE_RESTART = 107
MOD_STARTSTOP = 1
MOD_KORVANE = 2
MOD_STATUS = 3

_libc = ctypes.CDLL(None, use_errno=True)
_libc.shmat.restype = ctypes.c_void_p
_libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
_libc.shmdt.argtypes = [ctypes.c_void_p]
IPC_CREAT, IPC_EXCL, IPC_RMID, SHM_RDONLY = 0o1000, 0o2000, 0, 0o10000


def _free_key(key):
    shm = _libc.shmget(key, 1, IPC_CREAT | IPC_EXCL | 0o600)
    if shm < 0:
        return False
    _libc.shmctl(shm, IPC_RMID, None)
    sem = _libc.semget(key, 1, IPC_CREAT | IPC_EXCL | 0o600)
    if sem < 0:
        return False
    _libc.semctl(sem, 0, IPC_RMID)
    return True


def free_keys(count, salt=0):
    """Ring keys no other run uses: derived from the process id, each checked free."""
    keys, k = [], 1000 + (os.getpid() * 37 + salt * 977) % 30000
    while len(keys) < count:
        k = 1000 if k >= 32000 else k + 1
        if k != 9999 and _free_key(k):
            keys.append(k)
    return keys


def remove_sysv(key):
    shm = _libc.shmget(key, 0, 0)
    if shm >= 0:
        _libc.shmctl(shm, IPC_RMID, None)
    sem = _libc.semget(key, 1, 0)
    if sem >= 0:
        _libc.semctl(sem, 0, IPC_RMID)


def flag_words(key, count=2 + 64):
    """The flag ring's words after the 40-byte segment header, read-only."""
    shm = _libc.shmget(key, 0, 0)
    if shm < 0:
        return []
    at = _libc.shmat(shm, None, SHM_RDONLY)
    if at in (None, ctypes.c_void_p(-1).value):
        return []
    words = list((ctypes.c_int * count).from_address(at + 40))
    _libc.shmdt(at)
    return words


def flag_ring(key, fork):
    """(first, second, pids) of either layout: v7.10 {nPidsToDie, nPids, pid[]}, the fork
    {npid, base, pid[] sorted, dying ones negated}."""
    w = flag_words(key, 2 + 255)
    if len(w) < 2:
        return None
    n = w[0] if fork else w[1]
    return w[0], w[1], w[2:2 + max(0, min(n, 255))]


def build_flavour(build, flavour):
    """The bin and environment folders of a flavour (v7_10 or fork), built once."""
    out = os.path.join(build, "realew", flavour)
    argv = ["bash", os.path.join(PEER, "build.sh"), out] + (["--fork"] if flavour == "fork" else [])
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
    return os.path.join(out, "bin"), os.path.join(out, "environment")


def _pid_alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


class Sniffer:
    """sniffring on one ring for one message type; every message with the time it was read."""

    RECEIVED = re.compile(r"Received <inst: *(\d+)> <mod: *(\d+)> <type: *(\d+)> <seq: *(\d+)>")

    def __init__(self, inst, ring, type_name, out_path):
        self.messages = []  # (time, mod, type, text)
        self.lock = threading.Lock()
        self.out = open(out_path, "w")
        self.proc = inst.spawn(["sniffring", ring, "INST_WILDCARD", "MOD_WILDCARD", type_name],
                               stdout=subprocess.PIPE)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        pending = None
        for raw in self.proc.stdout:
            now = time.time()
            line = raw.decode(errors="replace").rstrip("\n")
            self.out.write("%.3f %s\n" % (now, line))
            m = self.RECEIVED.search(line)
            if m:
                pending = (now, int(m.group(2)), int(m.group(3)))
            elif pending:
                with self.lock:
                    self.messages.append(pending + (line,))
                pending = None
        self.out.flush()

    def since(self, t0=0.0):
        with self.lock:
            return [m for m in self.messages if m[0] >= t0]


def beats(messages):
    """Heartbeats as (time, mod, pid); the start-up program's (no pid) left out."""
    out = []
    for t, mod, typ, text in messages:
        f = text.split()
        if typ == TYPE_HEARTBEAT and len(f) >= 2 and f[1].isdigit():
            out.append((t, mod, int(f[1])))
    return out


class Installation:
    """A scratch installation of one flavour: name files with keys of its own, a startstop
    file with the given modules, and the processes started on it."""

    def __init__(self, build, flavour, rings, tag, korvane_bin=None):
        self.build = os.path.abspath(build)
        self.flavour = flavour
        self.fork = flavour == "fork"
        self.bin, env = build_flavour(self.build, flavour)
        self.dir = tempfile.mkdtemp(prefix="kv-%s-%s-" % (tag, flavour))
        self.params = os.path.join(self.dir, "params")
        self.log = os.path.join(self.dir, "log")
        os.makedirs(self.params)
        os.makedirs(self.log)
        self.procs = []  # every Popen started here
        self.table_pids = set()  # pids the status table listed: the only others signalled
        self.rings = list(rings)  # [(name, size_kb)], the first is the start-up program's
        keys = free_keys(len(self.rings) + 2, salt=hash(flavour) % 97)
        self.keys = dict(zip([r for r, _ in self.rings] + ["FLAG_RING", "NAMED_EVENT_RING"], keys))
        self.flag_key = self.keys["FLAG_RING"]
        self.names = open(os.path.join(env, "earthworm.d")).read()
        for ring, key in self.keys.items():
            pattern = r"(\n *Ring +%s +)[0-9]+" % ring
            if re.search(pattern, self.names):
                self.names = re.sub(pattern, r"\g<1>%d" % key, self.names)
            else:
                self.names += " Ring %s %d\n" % (ring, key)
        self.names += " Module MOD_KORVANE %d\n Message TYPE_KVSTATUS 150\n" % MOD_KORVANE
        self.names += " Module MOD_STATUS %d\n" % MOD_STATUS
        shutil.copy(os.path.join(env, "earthworm_global.d"), self.params)
        self.env = dict(os.environ)
        path = self.bin
        if korvane_bin:
            path += ":" + os.path.dirname(korvane_bin)
        self.env.update(PATH=path + ":" + os.environ["PATH"], EW_PARAMS=self.params,
                        EW_LOG=self.log, EW_INSTALLATION="INST_MENLO",
                        KV_RING_FORMAT="earthworm", KV_RING_NAMESPACE="bench%d" % os.getpid())
        self.env.pop("DISPLAY", None)
        self.startstop = None
        self.status_exit = None  # the status command's last exit status

    def add_module(self, name, mod_id):
        self.names += " Module %s %d\n" % (name, mod_id)

    def write(self, name, text):
        with open(os.path.join(self.params, name), "w") as f:
            f.write(text)

    def write_startstop(self, processes, kill_delay=2, hard_kill_delay=2, heartbeat=2):
        """processes: command lines ("gaplist g01.d")."""
        text = " nRing %d\n" % len(self.rings)
        for ring, size in self.rings:
            text += " Ring %s %d\n" % (ring, size)
        text += (" MyModuleId MOD_STARTSTOP\n HeartbeatInt %d\n MyClassName OTHER\n"
                 " MyPriority 0\n LogFile 1\n KillDelay %d\n HardKillDelay %d\n"
                 % (heartbeat, kill_delay, hard_kill_delay))
        for p in processes:
            text += ' Process "%s"\n Class/Priority OTHER 0\n' % p
        self.write("startstop_unix.d", text)
        self.write("earthworm.d", self.names)

    def spawn(self, argv, stdout=None, out_path=None):
        if out_path:
            stdout = open(out_path, "ab")
        p = subprocess.Popen(argv, cwd=self.params, env=self.env, stdin=subprocess.DEVNULL,
                             stdout=stdout if stdout is not None else subprocess.DEVNULL,
                             stderr=subprocess.STDOUT)
        assert p.pid > 0
        self.procs.append(p)
        return p

    def run(self, argv, timeout=30):
        r = subprocess.run(argv, cwd=self.params, env=self.env, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=timeout, text=True)
        return r

    def start(self):
        self.startstop = self.spawn(["startstop", "startstop_unix.d"],
                                    out_path=os.path.join(self.dir, "startstop.out"))
        first = self.keys[self.rings[0][0]]
        end = time.time() + 30
        while _libc.shmget(first, 0, 0) < 0 or _libc.shmget(self.flag_key, 0, 0) < 0:
            if time.time() > end or self.startstop.poll() is not None:
                raise RuntimeError("the start-up program made no rings:\n" + self.startstop_out())
            time.sleep(0.2)

    def startstop_out(self):
        try:
            return open(os.path.join(self.dir, "startstop.out"), errors="replace").read()
        except OSError:
            return ""

    def status(self):
        """Earthworm's status command: {argument: (program, pid, state)}."""
        try:
            r = self.run(["status"], timeout=30)
        except subprocess.TimeoutExpired:
            self.status_exit = "timed out"
            return {}
        self.status_exit = r.returncode
        rows, table = {}, False
        for line in r.stdout.splitlines():
            if "-------   ------" in line:
                table = True
                continue
            f = line.split()
            if not table or len(f) < 4 or not f[1].isdigit():
                table = table and bool(f)
                continue
            rows[f[-1]] = (f[0], int(f[1]), f[2])
            self.table_pids.add(int(f[1]))
        return rows

    def signal(self, pid, sig):
        """Signals one of this installation's processes (ours, or listed by status)."""
        ours = {p.pid for p in self.procs}
        if pid <= 0 or (pid not in ours and pid not in self.table_pids):
            raise ValueError("pid %d is not this installation's" % pid)
        try:
            os.kill(pid, sig)
            return True
        except ProcessLookupError:
            return False

    def pau(self, timeout=60):
        """Earthworm's pau; its exit status and that of every process started here."""
        statuses = {"pau": self.run(["pau"], timeout=timeout).returncode}
        end = time.time() + timeout
        for p in self.procs:
            while p.poll() is None and time.time() < end:
                time.sleep(0.2)
        return statuses

    def close(self):
        """Ends what still runs (continued first, so that stopped ones die), removes the
        rings, and the scratch folder unless KV_KEEP_FILES is set."""
        module_pids = [pid for pid in self.table_pids
                       if self.startstop is None or pid != self.startstop.pid]
        for p in reversed(self.procs):
            if p.poll() is None:
                try:
                    os.kill(p.pid, signal.SIGCONT)
                    os.kill(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        end = time.time() + 10
        for p in self.procs:
            while p.poll() is None and time.time() < end:
                time.sleep(0.1)
            if p.poll() is None:
                p.kill()
                p.wait()
        # Modules the start-up program left behind (it kills them at its end; this is the
        # fallback after a SIGKILL of it): only pids its status table listed, still its
        # modules' programs.
        for pid in module_pids:
            try:
                with open("/proc/%d/environ" % pid, "rb") as f:
                    mine = ("EW_PARAMS=" + self.params).encode() in f.read().split(b"\0")
            except OSError:
                continue
            if mine:
                for sig in (signal.SIGCONT, signal.SIGKILL):
                    try:
                        os.kill(pid, sig)
                    except ProcessLookupError:
                        pass
        for key in self.keys.values():
            remove_sysv(key)
        if not os.environ.get("KV_KEEP_FILES"):
            shutil.rmtree(self.dir, ignore_errors=True)
        else:
            print("files kept in", self.dir)


def gaplist_file(mod_name, ring, heartbeat=1):
    return ("InRing %s\nMyModuleId %s\nHeartbeatInt %d\nMinGapToLog 4.0\n"
            "TablePrintInterval 3600\nReportDeadChan 10.0\n"
            "GetLogo INST_WILDCARD MOD_WILDCARD TYPE_TRACEBUF2\n"
            "Label Test\nScnl MKT CH0 EW --\n" % (ring, mod_name, heartbeat))


def maketrace_file(mod_name, ring, nchan, rate, size, heartbeat=2, interval=0):
    return ("ModuleId %s\nOutRing %s\nHeartbeatInt %d\nChanRate %.1f\nChanMsgSize %d\n"
            "nChan %d\nSCNL MK%s CHA NN AA\nInterval %d\n"
            % (mod_name, ring, heartbeat, rate, size, nchan, mod_name[-2:], interval))


def tracebuf_bytes_per_second(nchan, rate, size):
    """Bytes a maketrace puts on its ring a second (64-byte header + 4-byte samples,
    plus the ring's own message header)."""
    return nchan * rate / size * (64 + 4 * size + 16)


def median(values):
    v = sorted(values)
    if not v:
        return float("nan")
    n = len(v)
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2
