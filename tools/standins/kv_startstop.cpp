// kv-startstop: a stand-in for Earthworm's start-up program.
//
//   kv-startstop [--consoles] [STARTSTOP_FILE]
//
// Reads the startstop file (default startstop_unix.d; looked up in EW_PARAMS
// when relative): nRing, Ring, MyModuleId, HeartbeatInt, KillDelay,
// HardKillDelay, Process and Display; other keywords are ignored. Creates the
// rings, starts every Process command line without a shell (each child in a
// process group of its own, with this environment), beats its own heartbeat
// on the first ring, and restarts the child whose process id a TYPE_RESTART
// message names as Earthworm's start-up program does: it names the process in
// the flag (the flag ring in Earthworm's format, every ring's own flag in the
// project's), sends SIGTERM after KillDelay seconds, SIGKILL after KillDelay
// more when HardKillDelay is above 0 (with 0, its default, it gives up), and
// starts it again once it is gone; a child that has died (crashed or killed)
// is started again at once when a request names it. A TYPE_REQSTATUS message
// is answered with a TYPE_STATUS message on the same ring: a few lines about
// the installation, then its table of processes (name, process id, status,
// arguments) under the ruled heading Earthworm's start-up program writes. Its
// heartbeat is the time alone, as that program's is. On the terminate flag of
// its first ring, SIGTERM or SIGINT it sets every ring's terminate flag, waits
// KillDelay seconds for the children, kills what is left and removes the
// rings. With --consoles and DISPLAY set, a process whose Display is
// NewConsole runs in an xterm titled with its command line.
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "common.h"
#include "ewconfig.h"
#include "transport.h"

namespace {

constexpr const char* kProgram = "kv-startstop";
// How long the terminate flag stays up before the rings go.
constexpr double kFlagSeenSeconds = 3.0;
constexpr const char* kUsage =
    "usage: kv-startstop [--consoles] [STARTSTOP_FILE]\n"
    "  Creates the rings of the startstop file (default startstop_unix.d, looked up in\n"
    "  EW_PARAMS), starts its Process lines, beats on the first ring and restarts a\n"
    "  process on a TYPE_RESTART request; SIGTERM or SIGINT stops everything.\n"
    "  --consoles  run NewConsole processes in an xterm when DISPLAY is set\n";

volatile sig_atomic_t g_stop = 0;

struct Ring {
    std::string name;
    long size_kb = 0;
    long key = -1;
    SHM_INFO region{};
};

struct Child {
    std::string command;  // as written in the file
    std::vector<std::string> argv;
    bool new_console = false;
    pid_t pid = 0;
    // The pid it had when it died, so that a restart request for it, sent by
    // a supervisor that saw its heartbeats stop, can still find it.
    pid_t dead_pid = 0;
    // While a restart is under way: how far the stopping has gone, and when
    // the next step is due.
    enum class Stop { Flagged, Terminated, Killed };
    Stop stop = Stop::Flagged;
    double stop_deadline = 0;
    bool restarting = false;
};

struct Config {
    std::vector<Ring> rings;
    long nring = -1;
    std::string module = "MOD_STARTSTOP";
    long heartbeat = 30;
    long kill_delay = 5;
    long hard_kill_delay = 0;  // as Earthworm's: no SIGKILL unless the file asks for it
    std::vector<Child> children;
};

std::vector<std::string> SplitCommand(const std::string& command) {
    std::vector<std::string> argv;
    for (std::string& word : standin::Words(command)) {
        argv.push_back(std::move(word));
    }
    return argv;
}

bool ReadConfig(const std::string& path, Config& config) {
    std::vector<std::vector<std::string>> statements;
    std::string resolved;
    if (!standin::ReadStatements(path, statements, resolved)) {
        standin::Log(kProgram, "cannot read startstop file " + path);
        return false;
    }
    for (const auto& w : statements) {
        const std::string& key = w[0];
        const std::string value = w.size() > 1 ? w[1] : "";
        if (standin::SameWord(key, "nRing")) {
            config.nring = standin::WholeNumber(value);
        } else if (standin::SameWord(key, "Ring")) {
            Ring ring;
            ring.name = value;
            ring.size_kb = w.size() > 2 ? standin::WholeNumber(w[2]) : -1;
            if (ring.name.empty() || ring.size_kb <= 0) {
                standin::Log(kProgram, "bad Ring line for " + value);
                return false;
            }
            config.rings.push_back(ring);
        } else if (standin::SameWord(key, "MyModuleId")) {
            config.module = value;
        } else if (standin::SameWord(key, "HeartbeatInt")) {
            config.heartbeat = standin::WholeNumber(value);
        } else if (standin::SameWord(key, "KillDelay")) {
            config.kill_delay = standin::WholeNumber(value);
        } else if (standin::SameWord(key, "HardKillDelay")) {
            config.hard_kill_delay = standin::WholeNumber(value);
        } else if (standin::SameWord(key, "Process")) {
            // The command line is one quoted word; Words() has dropped the quotes.
            Child child;
            child.command = value;
            child.argv = SplitCommand(value);
            if (child.argv.empty()) {
                standin::Log(kProgram, "empty Process line");
                return false;
            }
            config.children.push_back(child);
        } else if (standin::SameWord(key, "Display") && !config.children.empty()) {
            config.children.back().new_console = standin::SameWord(value, "NewConsole");
        }
    }
    if (config.nring >= 0 && config.nring != static_cast<long>(config.rings.size())) {
        standin::Log(kProgram, "nRing " + std::to_string(config.nring) + " but " +
                                   std::to_string(config.rings.size()) + " Ring lines");
        return false;
    }
    if (config.rings.empty() || config.heartbeat <= 0 || config.kill_delay < 0 ||
        config.hard_kill_delay < 0) {
        standin::Log(kProgram, "startstop file " + resolved +
                                   " needs Ring lines and a positive HeartbeatInt");
        return false;
    }
    return true;
}

bool Start(Child& child, bool consoles) {
    std::vector<std::string> argv = child.argv;
    if (consoles && child.new_console && std::getenv("DISPLAY") != nullptr) {
        argv.insert(argv.begin(), {"xterm", "-T", child.command, "-e"});
    }
    pid_t pid = fork();
    if (pid < 0) {
        standin::Log(kProgram, "cannot start " + child.command + ": " + std::strerror(errno));
        return false;
    }
    if (pid == 0) {
        setpgid(0, 0);
        // Modules find their configuration files in the parameter directory,
        // where Earthworm's start-up program runs them.
        if (const char* params = std::getenv("EW_PARAMS"); params != nullptr && *params != '\0') {
            if (chdir(params) != 0) {
                std::fprintf(stderr, "%s: cannot enter %s: %s\n", kProgram, params,
                             std::strerror(errno));
            }
        }
        std::vector<char*> args;
        for (std::string& a : argv) {
            args.push_back(a.data());
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        std::fprintf(stderr, "%s: cannot run %s: %s\n", kProgram, args[0], std::strerror(errno));
        _exit(127);
    }
    setpgid(pid, pid);
    child.pid = pid;
    child.dead_pid = 0;
    child.restarting = false;
    standin::Log(kProgram, "started \"" + child.command + "\" pid " + std::to_string(pid));
    return true;
}

// The parent process id of pid, or 0.
pid_t ParentOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    char state = 0;
    long ppid = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) {
        return 0;
    }
    return static_cast<pid_t>(ppid);
}

// The child that pid is, or was when it died, or that pid runs under (a
// module inside a console).
Child* ChildOf(Config& config, pid_t pid) {
    for (Child& child : config.children) {
        if (child.pid == 0 && child.dead_pid == pid) {
            return &child;
        }
    }
    for (int depth = 0; pid > 1 && depth < 8; ++depth) {
        for (Child& child : config.children) {
            if (child.pid == pid) {
                return &child;
            }
        }
        pid = ParentOf(pid);
    }
    return nullptr;
}

void ReapChildren(Config& config, bool consoles) {
    int status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        for (Child& child : config.children) {
            if (child.pid != pid) {
                continue;
            }
            std::string how = WIFEXITED(status)
                                  ? "exited with status " + std::to_string(WEXITSTATUS(status))
                                  : "killed by signal " + std::to_string(WTERMSIG(status));
            standin::Log(kProgram,
                         "\"" + child.command + "\" pid " + std::to_string(pid) + " " + how);
            child.pid = 0;
            child.dead_pid = pid;
            tport_flag_forget(static_cast<int>(pid));
            if (child.restarting) {
                Start(child, consoles);
            }
        }
    }
}

void AskRestart(Config& config, pid_t pid, bool consoles) {
    Child* child = ChildOf(config, pid);
    if (child == nullptr) {
        standin::Log(kProgram, "restart request for pid " + std::to_string(pid) +
                                   ", which is none of my processes; ignored");
        return;
    }
    if (child->restarting) {
        return;
    }
    if (child->pid == 0) {
        standin::Log(kProgram, "restarting \"" + child->command + "\", which died as pid " +
                                   std::to_string(pid));
        Start(*child, consoles);
        return;
    }
    standin::Log(kProgram, "restarting \"" + child->command + "\" pid " +
                               std::to_string(child->pid) + " at the request for pid " +
                               std::to_string(pid));
    child->restarting = true;
    child->stop = Child::Stop::Flagged;
    child->stop_deadline = standin::Now() + static_cast<double>(config.kill_delay);
    // The flag names the process, which ends itself: in Earthworm's format
    // through the flag ring (the ring layer falls back to the ring's own flag
    // for a process that is not listed there), in the project's through every
    // ring's flag.
    if (tport_format() == TPORT_FORMAT_EARTHWORM) {
        tport_putflag(&config.rings.front().region, static_cast<int>(child->pid));
    } else {
        for (Ring& ring : config.rings) {
            tport_putflag(&ring.region, static_cast<int>(child->pid));
        }
    }
    standin::Log(kProgram, "flagged pid " + std::to_string(child->pid) + " to end");
}

// The next step for a child that does not end: SIGTERM after KillDelay,
// SIGKILL after KillDelay more only when HardKillDelay is above 0, then
// giving up as Earthworm's start-up program does.
void StopOverdue(Config& config) {
    const double now = standin::Now();
    for (Child& child : config.children) {
        if (!child.restarting || child.pid == 0 || now < child.stop_deadline) {
            continue;
        }
        const std::string who = "\"" + child.command + "\" pid " + std::to_string(child.pid);
        if (child.stop == Child::Stop::Flagged) {
            standin::Log(kProgram, who + " did not end itself in " +
                                       std::to_string(config.kill_delay) + " s; terminating it");
            kill(-child.pid, SIGTERM);
            child.stop = Child::Stop::Terminated;
            child.stop_deadline = now + static_cast<double>(config.kill_delay);
        } else if (child.stop == Child::Stop::Terminated && config.hard_kill_delay > 0) {
            standin::Log(kProgram, "killing " + who);
            kill(-child.pid, SIGKILL);
            child.stop = Child::Stop::Killed;
            child.stop_deadline = now + static_cast<double>(config.hard_kill_delay);
        } else {
            standin::Log(kProgram, std::string(child.stop == Child::Stop::Killed ? "killing "
                                                                                 : "terminating ") +
                                       who + " failed; cannot restart" +
                                       (config.hard_kill_delay > 0 ? "" : " (HardKillDelay is 0)"));
            child.restarting = false;
        }
    }
}

std::string Padded(const std::string& text, size_t width) {
    return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

// The answer to a status request: the host, the rings, then one row a process under the ruled
// heading, the start-up program's own first.
std::string StatusTable(const Config& config, const std::string& file, time_t started) {
    utsname host{};
    uname(&host);
    char start[64] = "";
    char now[64] = "";
    const time_t current = time(nullptr);
    std::strftime(start, sizeof start, "%a %b %d %H:%M:%S %Y\n", std::gmtime(&started));
    std::strftime(now, sizeof now, "%a %b %d %H:%M:%S %Y\n", std::gmtime(&current));
    std::string text = std::string("\n        Hostname-OS:            ") + host.nodename + " - " +
                       host.sysname + " " + host.release +
                       "\n        Start time (UTC):       " + start +
                       "        Current time (UTC):     " + now;
    for (size_t i = 0; i < config.rings.size(); ++i) {
        const Ring& ring = config.rings[i];
        text += "        Ring " + Padded(std::to_string(i + 1), 2) +
                " name/key/size:  " + ring.name + " / " + std::to_string(ring.key) + " / " +
                std::to_string(ring.size_kb) + " kb\n";
    }
    size_t width = 7;
    for (const Child& child : config.children) {
        width = std::max(width, child.argv.front().size());
    }
    text += "\n" + Padded("Process", width) + "  Process               Class/    CPU\n" +
            Padded(" Name  ", width) + "    Id      Status     Priority   Used    Argument\n" +
            Padded("-------", width) + "  -------   ------     --------   ----    --------\n";
    text += Padded(kProgram, width) + " " + Padded(std::to_string(getpid()), 7) +
            "    Alive      " + file + "\n";
    for (const Child& child : config.children) {
        const pid_t pid = child.pid != 0 ? child.pid : child.dead_pid;
        const char* status =
            child.restarting ? "Restarting" : (child.pid != 0 ? "Alive     " : "Dead      ");
        std::string arguments;
        for (size_t i = 1; i < child.argv.size(); ++i) {
            arguments += " " + child.argv[i];
        }
        text += Padded(child.argv.front(), width) + " " + Padded(std::to_string(pid), 7) + "    " +
                status + arguments + "\n";
    }
    return text;
}

bool AnyRunning(const Config& config) {
    for (const Child& child : config.children) {
        if (child.pid != 0) {
            return true;
        }
    }
    return false;
}

void Shutdown(Config& config) {
    standin::Log(kProgram, "shutting down: terminate flag set on every ring");
    for (Ring& ring : config.rings) {
        tport_putflag(&ring.region, TERMINATE);
    }
    double deadline = standin::Now() + static_cast<double>(config.kill_delay);
    for (Child& child : config.children) {
        child.restarting = false;
    }
    // Modules that are not its children (Korvane among them) read the flag at
    // their next pass: the rings stay at least that long.
    const double flagSeen = standin::Now() + kFlagSeenSeconds;
    while (AnyRunning(config) && standin::Now() < deadline) {
        ReapChildren(config, false);
        usleep(50 * 1000);
    }
    for (int sig : {SIGTERM, SIGKILL}) {
        bool sent = false;
        for (Child& child : config.children) {
            if (child.pid != 0) {
                standin::Log(kProgram, std::string(sig == SIGTERM ? "stopping" : "killing") +
                                           " \"" + child.command + "\" pid " +
                                           std::to_string(child.pid));
                kill(-child.pid, sig);
                sent = true;
            }
        }
        if (!sent) {
            break;
        }
        deadline = standin::Now() + static_cast<double>(config.hard_kill_delay);
        while (AnyRunning(config) && standin::Now() < deadline) {
            ReapChildren(config, false);
            usleep(50 * 1000);
        }
    }
    while (standin::Now() < flagSeen) {
        usleep(50 * 1000);
    }
    for (Ring& ring : config.rings) {
        tport_destroy(&ring.region);
        standin::Log(kProgram, "removed ring " + ring.name);
    }
    tport_destroy_flag();
}

}  // namespace

int main(int argc, char** argv) {
    bool consoles = false;
    std::string file = "startstop_unix.d";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--consoles") == 0) {
            consoles = true;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (argv[i][0] == '-') {
            std::fputs(kUsage, stderr);
            return 2;
        } else {
            file = argv[i];
        }
    }
    Config config;
    if (!ReadConfig(file, config)) {
        return 1;
    }
    unsigned char heartbeat_type = 0;
    unsigned char restart_type = 0;
    // Name files without the status messages leave the table unasked for.
    unsigned char request_type = 0;
    unsigned char status_type = 0;
    const bool tables =
        GetType("TYPE_REQSTATUS", &request_type) == 0 && GetType("TYPE_STATUS", &status_type) == 0;
    unsigned char module = 0;
    if (!standin::LookupType(kProgram, "TYPE_HEARTBEAT", heartbeat_type) ||
        !standin::LookupType(kProgram, "TYPE_RESTART", restart_type) ||
        !standin::LookupModule(kProgram, config.module, module)) {
        return 1;
    }
    for (Ring& ring : config.rings) {
        if (!standin::LookupRing(kProgram, ring.name, ring.key)) {
            return 1;
        }
    }
    const unsigned char inst = standin::LocalInstallation(kProgram);

    // Our signal handlers are set before any child exists; children get the
    // default actions back through exec.
    standin::CatchSignals(&g_stop, {SIGTERM, SIGINT});
    const bool earthworm = tport_format() == TPORT_FORMAT_EARTHWORM;
    if (tport_create_flag() != 0) {
        standin::Log(kProgram, std::string("cannot create the flag ring: ") + tport_error());
        return 1;
    }
    if (earthworm) {
        TPORT_FLAG_INFO flag{};
        tport_flag_info(&flag);
        standin::Log(kProgram, std::string("created the flag ring (") +
                                   (flag.layout == TPORT_FLAG_SORTED ? "sorted" : "counted") +
                                   " layout)");
    }
    for (size_t i = 0; i < config.rings.size(); ++i) {
        Ring& ring = config.rings[i];
        if (tport_remove(ring.key) == 0) {
            standin::Log(kProgram, "removed a stale ring " + ring.name);
        }
        if (tport_create(&ring.region, ring.size_kb * 1024, ring.key) != 0) {
            standin::Log(kProgram, "cannot create ring " + ring.name + ": " + tport_error());
            for (size_t j = 0; j < i; ++j) {
                tport_destroy(&config.rings[j].region);
            }
            tport_destroy_flag();
            return 1;
        }
        standin::Log(kProgram, "created ring " + ring.name + " key " + std::to_string(ring.key) +
                                   " size " + std::to_string(ring.size_kb) + " kB");
    }
    for (Child& child : config.children) {
        Start(child, consoles);
    }

    Ring& first = config.rings.front();
    tport_flush(&first.region);
    const MSG_LOGO hb_logo{heartbeat_type, module, inst};
    const MSG_LOGO status_logo{status_type, module, inst};
    const MSG_LOGO filters[2] = {{restart_type, WILD, WILD}, {request_type, WILD, WILD}};
    const time_t started = time(nullptr);
    double next_beat = standin::Now();
    std::vector<char> buffer(4096);
    while (g_stop == 0) {
        if (standin::Now() >= next_beat) {
            std::string text = std::to_string(static_cast<long long>(time(nullptr))) + "\n";
            tport_putmsg(&first.region, &hb_logo, static_cast<long>(text.size()), text.data());
            next_beat += static_cast<double>(config.heartbeat);
        }
        MSG_LOGO logo{};
        long length = 0;
        int rc;
        while ((rc = tport_getmsg(&first.region, filters, tables ? 2 : 1, &logo, &length,
                                  buffer.data(), static_cast<long>(buffer.size()) - 1, nullptr)) !=
                   GET_NONE &&
               rc != GET_ERROR) {
            if (rc == GET_TOOBIG) {
                continue;
            }
            buffer[static_cast<size_t>(length)] = '\0';
            if (tables && logo.type == request_type) {
                const std::string table = StatusTable(config, file, started);
                tport_putmsg(&first.region, &status_logo, static_cast<long>(table.size()),
                             table.data());
                continue;
            }
            long pid = std::strtol(buffer.data(), nullptr, 10);
            if (pid > 0) {
                AskRestart(config, static_cast<pid_t>(pid), consoles);
            }
        }
        ReapChildren(config, consoles);
        StopOverdue(config);
        // Earthworm's pau (or ringtool) ends the installation through the flag.
        if (tport_getflag(&first.region) == TERMINATE) {
            standin::Log(kProgram, "terminate flag set on " + first.name);
            break;
        }
        usleep(50 * 1000);
    }
    Shutdown(config);
    standin::Log(kProgram, "done");
    return 0;
}
