// What the operator is told of one supervised module beside its row: waiting
// for its first heartbeat, up, silent for some seconds, down, restart
// requested, or not back after the request; the age of its last heartbeat and
// how often a restart was asked for. Plain values, so that every page showing
// modules (the window, the status page, the metrics) reads them alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/manager/ManagerView.h"
#include "foundations/DateTime.h"
#include "installation/GeneralProps.h"

namespace korvane {

class Manager;

enum class ModuleCondition {
    Unsupervised,      // no heartbeat interval, or monitoring is off
    Waiting,           // not heard beating since the watch began; its first allowance still runs
    Up,                // beats within two intervals (room for a heartbeat read a tick late)
    Silent,            // its heartbeat is overdue, but its allowance still runs
    Down,              // no heartbeat within its allowance, and no restart asked for
    RestartRequested,  // a restart asked for, waiting for its next heartbeat
    NotBack,           // still silent once the start-up program and the module had their time
};

// "not supervised", "waiting", "up", "silent", "down", "restart requested", "did not come
// back": the state's name on the status page, in JSON and in the metrics.
const char* ConditionName(ModuleCondition condition);

struct ModuleState {
    ModuleCondition condition = ModuleCondition::Unsupervised;
    // Whole seconds since the last heartbeat; none before the first.
    std::optional<int64_t> heartbeatAge;
    // Whole seconds without a heartbeat (since the watch began when none came).
    int64_t silentSeconds = 0;
    DateTime restartRequested{};
    uint64_t restarts = 0;

    // "waiting for its first heartbeat", "up", "silent for 40 s", "down: silent for 300 s",
    // "restart requested at 12:03:32", "did not come back", "not supervised".
    std::string Text() const;
    // The palette colour of the condition: grey waiting, green up, yellow silent, red when
    // down or once a restart was asked for; 0 when not supervised.
    int Colour() const;
    // The state, the heartbeat's age and the restart count as one line:
    // "up  last heartbeat 3 s ago  restarts 0".
    std::string Line() const;
};

// What the supervision knows of a module beside its record.
struct ModuleWatch {
    bool heard = false;             // beaten since the watch began
    double silentFrom = 0;          // monotonic time its allowance runs from
    int32_t allowance = 0;          // seconds of silence before a restart is asked for
    int32_t comebackAllowance = 0;  // seconds after a request before it is taken not to be back
    bool monitored = true;
};

// The state of a module record at monotonic time `now`.
ModuleState ModuleStateOf(const qzGeneralProps& module, double now, const ModuleWatch& watch);
// The state of the module at `position` (from 1) of the manager's list: the one rule of every
// page that shows modules.
ModuleState ModuleStateOf(const Manager& manager, int position, double now);

}  // namespace korvane
