// kv-module: a stand-in for an Earthworm module that beats.
//
//   kv-module INPUT_FILE [--traffic-interval SECONDS] [--crash-after SECONDS]
//
// The input file (looked up in EW_PARAMS when relative) gives MyModuleId,
// HeartBeatInt (or HeartbeatInt) and RingName; optionally TrafficType and
// TrafficInterval (a message of that type every so many seconds) and
// CrashAfter. The module beats "<time> <pid>\n" on the ring, stops beating on
// SIGUSR1 (a hang, during which it also ignores SIGTERM, SIGINT and the
// ring's flag) and resumes on SIGUSR2, dies by SIGKILL after CrashAfter seconds (CrashAfter 0:
// at once, before its first heartbeat; no CrashAfter: never), and exits when
// the ring's terminate flag is set or on SIGTERM.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common.h"
#include "ewconfig.h"
#include "transport.h"

namespace {

constexpr const char* kProgram = "kv-module";

// Holds the number of the last SIGTERM or SIGINT, 0 while none is pending; the main loop also
// clears it during a hang.
volatile sig_atomic_t g_stop = 0;
// What the signals ask for. The main loop keeps its own copy in hanging and acts when the two
// differ.
volatile sig_atomic_t g_hang = 0;

// The defaults of module, heartbeat and ring fail the check in ReadSettings, so the file has to
// supply them. A traffic interval of 0 means no traffic, and a negative crash_after means never.
struct Settings {
    std::string module = "";
    long heartbeat = -1;
    std::string ring;
    std::string traffic_type = "TYPE_TRACEBUF2";
    double traffic_interval = 0;
    double crash_after = -1;  // never
};

constexpr const char* kUsage =
    "usage: kv-module INPUT_FILE [--traffic-interval SECONDS] [--crash-after SECONDS]\n"
    "  Beats on the RingName of the input file (looked up in EW_PARAMS) every HeartBeatInt\n"
    "  seconds as MyModuleId; SIGUSR1 stops beating (a hang), SIGUSR2 resumes; exits on\n"
    "  the ring's terminate flag or SIGTERM.\n"
    "  --traffic-interval S  also put a TrafficType message every S seconds\n"
    "  --crash-after S       die by SIGKILL after S seconds (CrashAfter)\n";

int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// Fills the settings from the file alone; main applies the command line options afterwards. A
// repeated keyword overwrites the earlier value, and unknown keywords are skipped.
bool ReadSettings(const std::string& path, Settings& s) {
    std::vector<std::vector<std::string>> statements;
    std::string resolved;
    if (!standin::ReadStatements(path, statements, resolved)) {
        standin::Log(kProgram, "cannot read input file " + path);
        return false;
    }
    for (const auto& words : statements) {
        // Safe to index, because ReadStatements drops lines without words.
        const std::string& key = words[0];
        const std::string value = words.size() > 1 ? words[1] : "";
        if (standin::SameWord(key, "MyModuleId") || standin::SameWord(key, "MyModId")) {
            s.module = value;
        } else if (standin::SameWord(key, "HeartBeatInt") ||
                   standin::SameWord(key, "HeartbeatInterval")) {
            // A missing or malformed value such as 5s gives -1, which the check after the loop
            // rejects.
            s.heartbeat = standin::WholeNumber(value);
        } else if (standin::SameWord(key, "RingName")) {
            s.ring = value;
        } else if (standin::SameWord(key, "TrafficType")) {
            s.traffic_type = value;
        } else if (standin::SameWord(key, "TrafficInterval")) {
            s.traffic_interval = std::atof(value.c_str());
        } else if (standin::SameWord(key, "CrashAfter")) {
            s.crash_after = std::atof(value.c_str());
        }
    }
    if (s.module.empty() || s.heartbeat <= 0 || s.ring.empty()) {
        standin::Log(kProgram, "input file " + resolved +
                                   " needs MyModuleId, a positive HeartBeatInt and RingName");
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Tested before the argument count and the input file, so help works alone and exits with 0;
    // wrong usage exits with 2 and a failed setup with 1.
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc < 2) {
        return Usage();
    }
    Settings s;
    std::string input = argv[1];
    // Negative means the option was not given. That leaves 0 usable as an override:
    // --traffic-interval 0 turns off traffic that the file asks for.
    double traffic = -1;
    double crash = -1;
    for (int i = 2; i < argc; ++i) {
        // An option that comes last has no value to read, so it falls through to the usage message
        // instead of reading past the arguments.
        if (i + 1 < argc && std::strcmp(argv[i], "--traffic-interval") == 0) {
            traffic = std::atof(argv[++i]);
        } else if (i + 1 < argc && std::strcmp(argv[i], "--crash-after") == 0) {
            crash = std::atof(argv[++i]);
        } else {
            return Usage();
        }
    }
    if (!ReadSettings(input, s)) {
        return 1;
    }
    if (traffic >= 0) {
        s.traffic_interval = traffic;
    }
    if (crash >= 0) {
        s.crash_after = crash;
    }

    unsigned char heartbeat_type = 0;
    unsigned char traffic_type = 0;
    unsigned char module = 0;
    long key = 0;
    // Evaluation stops at the first failure, which has already been logged. The traffic type is
    // looked up only when traffic is wanted, so an unknown TrafficType does no harm while the
    // interval is 0.
    if (!standin::LookupType(kProgram, "TYPE_HEARTBEAT", heartbeat_type) ||
        !standin::LookupModule(kProgram, s.module, module) ||
        !standin::LookupRing(kProgram, s.ring, key) ||
        (s.traffic_interval > 0 &&
         !standin::LookupType(kProgram, s.traffic_type.c_str(), traffic_type))) {
        return 1;
    }
    const unsigned char inst = standin::LocalInstallation(kProgram);

    SHM_INFO region{};
    if (tport_attach(&region, key) != 0) {
        standin::Log(kProgram, "cannot attach to ring " + s.ring + ": " + tport_error());
        return 1;
    }
    standin::CatchSignals(&g_stop, {SIGTERM, SIGINT});
    struct sigaction sa {};
    // One handler serves both signals: SIGUSR1 sets the flag and SIGUSR2 clears it. It can be a
    // plain function pointer because it captures nothing and touches only a global.
    sa.sa_handler = [](int sig) { g_hang = sig == SIGUSR1 ? 1 : 0; };
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, nullptr);
    sigaction(SIGUSR2, &sa, nullptr);

    standin::Log(kProgram, s.module + " pid " + std::to_string(getpid()) + " beating every " +
                               std::to_string(s.heartbeat) + " s on " + s.ring);
    const MSG_LOGO hb_logo{heartbeat_type, module, inst};
    const MSG_LOGO traffic_logo{traffic_type, module, inst};
    const double start = standin::Now();
    // The first heartbeat is due in the first pass, while the first traffic message waits one full
    // interval.
    double next_beat = start;
    double next_traffic = start + s.traffic_interval;
    bool hanging = false;
    long sent = 0;
    for (;;) {
        // Must come before the plain stop test below, which would otherwise end a hung module.
        // Clearing g_stop also means that a stop ignored during the hang does not take effect
        // after SIGUSR2.
        if (g_stop != 0 && hanging) {
            // A hung module does not answer a polite stop; only SIGKILL ends it.
            standin::Log(kProgram,
                         s.module + " is hung and ignores signal " + std::to_string(g_stop));
            g_stop = 0;
        }
        if (g_stop != 0) {
            break;
        }
        // A hung module reads no flag either: only SIGKILL ends it.
        int flag = hanging ? 0 : tport_getflag(&region);
        if (flag == TERMINATE || flag == static_cast<int>(getpid())) {
            standin::Log(kProgram, s.module +
                                       (flag == TERMINATE ? " terminate flag set"
                                                          : " flag names this process") +
                                       "; exiting");
            break;
        }
        double now = standin::Now();
        // Placed before the heartbeat so that a delay of 0 is met in the first pass, before
        // anything is put on the ring. It also applies during a hang. SIGKILL cannot be caught, so
        // the ring is not detached, as in a real crash.
        if (s.crash_after >= 0 && now - start >= s.crash_after) {
            standin::Log(kProgram, s.module + " crashing");
            kill(getpid(), SIGKILL);
        }
        // True only in the pass where the state changes, so each change is logged once.
        if ((g_hang != 0) != hanging) {
            hanging = g_hang != 0;
            standin::Log(kProgram, s.module + (hanging ? " stops beating" : " beats again"));
            // Makes a resumed module beat in this same pass and drops the beats it missed. With an
            // interval of 10 s and a hang from 20 to 65 s, the old schedule would put several
            // overdue beats in quick succession.
            next_beat = now;
        }
        if (!hanging && now >= next_beat) {
            std::string text = standin::HeartbeatText();
            // A failed put is only logged; the schedule still moves on, so the next attempt comes
            // one interval later.
            if (tport_putmsg(&region, &hb_logo, static_cast<long>(text.size()), text.data()) !=
                PUT_OK) {
                standin::Log(kProgram, "heartbeat put failed: " + std::string(tport_error()));
            } else {
                standin::Log(kProgram, s.module + " heartbeat " + text.substr(0, text.size() - 1));
            }
            // Counts from the planned time, not from now, so the delay of the polling does not add
            // up: a beat due at 10.00 and sent at 10.04 is followed by one due at 20.00.
            next_beat += static_cast<double>(s.heartbeat);
        }
        if (!hanging && s.traffic_interval > 0 && now >= next_traffic) {
            // The running number makes each message distinct, so a reader of the ring can spot a
            // gap.
            std::string text = s.module + " message " + std::to_string(++sent) + "\n";
            tport_putmsg(&region, &traffic_logo, static_cast<long>(text.size()), text.data());
            next_traffic += s.traffic_interval;
        }
        // Bounds how late a beat, flag or stop is noticed to about 50 ms without keeping the
        // processor busy.
        usleep(50 * 1000);
    }
    // Still 0 when the ring's flag ended the loop, which has logged its own reason.
    if (g_stop != 0) {
        standin::Log(kProgram, s.module + " stopped by signal " + std::to_string(g_stop));
    }
    // Both ways out of the loop arrive here. The module only detaches, since it attached to a ring
    // that it did not create.
    tport_detach(&region);
    return 0;
}
