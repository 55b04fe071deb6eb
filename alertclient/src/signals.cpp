/*
 * Turns signals into flags that the exchange code polls. SetSignals installs an action for each
 * signal in kHandled and pushes the previous one; ResetSignals pops one level, so the two are
 * called in pairs. CatchSignal stores into the lock-free atomics, and the waiting loops act on
 * them.
 */
#include "signals.h"

#include <signal.h>
#include <unistd.h>

std::atomic<int> TerminateSignal{0};
std::atomic<int> LastSignal{0};
std::atomic<int> DebugCommand{0};

namespace {

// A signal's place here is also its index in gSaved.
constexpr int kHandled[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTSTP, SIGTERM, SIGALRM,
                            SIGUSR1, SIGUSR2, SIGTTOU, SIGPIPE, SIGCHLD};
constexpr int kHandledCount = sizeof kHandled / sizeof kHandled[0];

struct SavedActions {
    struct sigaction actions[kSignalStackDepth];
    int depth = 0;
};
SavedActions gSaved[kHandledCount];

bool IsTerminate(int sig) {
    return sig == SIGHUP || sig == SIGINT || sig == SIGQUIT || sig == SIGTERM || sig == SIGTSTP;
}

void Install(int index, void (*handler)(int)) {
    struct sigaction next {};
    next.sa_handler = handler;
    sigfillset(&next.sa_mask);
    // Without SA_RESTART, blocking calls such as poll return EINTR after a caught signal.
    next.sa_flags = 0;
    struct sigaction previous {};
    sigaction(kHandled[index], &next, &previous);
    SavedActions& saved = gSaved[index];
    if (saved.depth < kSignalStackDepth) {
        saved.actions[saved.depth] = previous;
    }
    // Depth is counted even when the stack is full, so pushes and pops stay paired. After five
    // pushes the first pop sets SIG_DFL and the second restores actions[3].
    ++saved.depth;
}

}  // namespace

extern "C" void CatchSignal(int sig) {
    LastSignal = sig;
    if (IsTerminate(sig)) {
        // Further signals of this kind are ignored while the exchange winds down.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigfillset(&ignore.sa_mask);
        sigaction(sig, &ignore, nullptr);
        alarm(0);
        TerminateSignal = sig;
    } else if (sig == SIGUSR1) {
        DebugCommand = 1;
    } else if (sig == SIGUSR2) {
        DebugCommand = 2;
    }
    // SIGALRM only interrupts the blocking call in progress.
}

extern "C" void SetSignals(int ignore, void (*childAction)(int)) {
    // SIGTERM is not covered by ignore: it is caught either way.
    void (*terminate)(int) = ignore ? SIG_IGN : CatchSignal;
    for (int i = 0; i < kHandledCount; ++i) {
        switch (kHandled[i]) {
            case SIGHUP:
            case SIGINT:
            case SIGQUIT:
            case SIGTSTP:
                Install(i, terminate);
                break;
            case SIGTTOU:
                Install(i, ignore ? SIG_IGN : SIG_DFL);
                break;
            case SIGPIPE:
                Install(i, SIG_IGN);
                break;
            case SIGCHLD:
                Install(i, childAction);
                break;
            default:  // SIGTERM, SIGALRM, SIGUSR1, SIGUSR2
                Install(i, CatchSignal);
                break;
        }
    }
}

extern "C" void ResetSignals(void) {
    for (int i = 0; i < kHandledCount; ++i) {
        SavedActions& saved = gSaved[i];
        if (saved.depth == 0) {
            continue;  // nothing was installed, so nothing is undone
        }
        --saved.depth;
        if (saved.depth < kSignalStackDepth) {
            sigaction(kHandled[i], &saved.actions[saved.depth], nullptr);
        } else {
            struct sigaction fallback {};
            fallback.sa_handler = SIG_DFL;
            sigaction(kHandled[i], &fallback, nullptr);
        }
    }
}

// Saves nothing, so a later ResetSignals still restores what SetSignals replaced.
extern "C" int ChangeSignalAction(int sig, void (*handler)(int), int flags) {
    struct sigaction next {};
    next.sa_handler = handler;
    sigfillset(&next.sa_mask);
    next.sa_flags = flags;
    return sigaction(sig, &next, nullptr);
}
