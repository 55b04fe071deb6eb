// What the operator is told of one supervised module beside its row: up,
// silent for some seconds, restart requested, or not back after the
// request; the age of its last heartbeat and how often a restart was asked
// for. Plain values, so that every page showing modules reads them alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/manager/ManagerView.h"
#include "foundations/DateTime.h"
#include "installation/GeneralProps.h"

namespace korvane {

enum class ModuleCondition {
    Unsupervised,      // no heartbeat interval, or monitoring is off
    Up,                // beats within its interval
    Silent,            // no heartbeat for longer than its interval
    RestartRequested,  // a restart asked for, waiting for its next heartbeat
    NotBack,           // still silent once the start-up program and the module had their time
};

struct ModuleState {
    ModuleCondition condition = ModuleCondition::Unsupervised;
    // Whole seconds since the last heartbeat; none before the first.
    std::optional<int64_t> heartbeatAge;
    // Whole seconds without a heartbeat (since loading when none came).
    int64_t silentSeconds = 0;
    DateTime restartRequested{};
    uint64_t restarts = 0;

    // "up", "silent for 40 s", "restart requested at 12:03:32", "did not
    // come back", "not supervised".
    std::string Text() const;
    // The restore button's palette colour of the condition: green up, yellow silent, red once
    // a restart was asked for; 0 when not supervised.
    int Colour() const;
    // The state, the heartbeat's age and the restart count as one line:
    // "up  last heartbeat 3 s ago  restarts 0".
    std::string Line() const;
};

// The state of a module record at monotonic time `now`, with the allowance
// the supervision gives it (HeartbeatAllowance of its interval).
ModuleState ModuleStateOf(const qzGeneralProps& module, double now, int32_t allowance,
                          bool monitored = true);

}  // namespace korvane
