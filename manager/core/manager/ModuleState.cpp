/*
 * Derives a module's condition from its record and words it for the operators. The state is a
 * snapshot: the caller passes the monotonic time and the allowance, and the text, colour and line
 * methods read only the stored values.
 */
#include "core/manager/ModuleState.h"

#include <cmath>

namespace korvane {

std::string ModuleState::Text() const {
    switch (condition) {
        case ModuleCondition::Up:
            return "up";
        case ModuleCondition::Silent:
            return "silent for " + std::to_string(silentSeconds) + " s";
        case ModuleCondition::RestartRequested:
            return "restart requested at " + restartRequested.Text(DateTimeFormat::Hhmmss);
        case ModuleCondition::NotBack:
            return "did not come back";
        case ModuleCondition::Unsupervised:
            break;
    }
    return "not supervised";
}

int ModuleState::Colour() const {
    switch (condition) {
        case ModuleCondition::Up:
            return kLightGreen;
        case ModuleCondition::Silent:
            return kLightYellow;
        case ModuleCondition::RestartRequested:
        case ModuleCondition::NotBack:
            return kLightRed;
        case ModuleCondition::Unsupervised:
            break;
    }
    return 0;
}

std::string ModuleState::Line() const {
    std::string line = Text();
    line += heartbeatAge ? "  last heartbeat " + std::to_string(*heartbeatAge) + " s ago"
                         : "  no heartbeat yet";
    return line + "  restarts " + std::to_string(restarts);
}

ModuleState ModuleStateOf(const qzGeneralProps& module, double now, int32_t allowance,
                          bool monitored) {
    ModuleState state;
    state.restarts = module.RestartRequests();
    const auto since = [now](double then) {
        // A stamp later than now counts as 0 s, and fractions are dropped, so 60.9 s reads as 60.
        return static_cast<int64_t>(std::floor(std::max(0.0, now - then)));
    };
    state.silentSeconds = since(module.HeartbeatRcvdMonotonic());
    // Until the first heartbeat the record holds the load's grace minute.
    if (module.dtHeartbeatRcvd() != module.StartTime.AddSeconds(60)) {
        state.heartbeatAge = state.silentSeconds;
    }
    // The age, silence and restart count are already filled in, so an unsupervised module still
    // shows them in its line.
    if (module.HeartBeatInterval <= 0 || !monitored) {
        return state;
    }
    // Tested before silence, because a module waiting for its restart is usually silent too and
    // would otherwise show as merely silent.
    if (module.Restarting()) {
        state.restartRequested = module.RestartTime;
        // The allowance itself still counts as waiting: with 120, the module is not back from 121
        // whole seconds after the request.
        state.condition = since(module.RestartMonotonic()) > allowance
                              ? ModuleCondition::NotBack
                              : ModuleCondition::RestartRequested;
    } else if (state.silentSeconds > module.HeartBeatInterval) {
        // An interval of 60 is still up at 60 whole seconds and silent at 61.
        state.condition = ModuleCondition::Silent;
    } else {
        state.condition = ModuleCondition::Up;
    }
    return state;
}

}  // namespace korvane
