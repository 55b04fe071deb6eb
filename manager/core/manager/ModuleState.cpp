/*
 * Judges how a module stands from its record, the clock and the facts in ModuleWatch, and turns
 * the result into a name, a text, a colour and a status line. The Manager overload gathers those
 * facts and passes them to the other one, which picks the condition by a chain of tests whose
 * order matters. Nothing is stored between calls, so a state holds only for the time it was given.
 */
#include "core/manager/ModuleState.h"

#include <cmath>

#include "core/manager/Manager.h"

namespace korvane {

const char* ConditionName(ModuleCondition condition) {
    switch (condition) {
        case ModuleCondition::Waiting:
            return "waiting";
        case ModuleCondition::Up:
            return "up";
        case ModuleCondition::Silent:
            return "silent";
        case ModuleCondition::Down:
            return "down";
        case ModuleCondition::RestartRequested:
            return "restart requested";
        case ModuleCondition::NotBack:
            return "did not come back";
        case ModuleCondition::Unsupervised:
            break;
    }
    return "not supervised";
}

std::string ModuleState::Text() const {
    switch (condition) {
        case ModuleCondition::Waiting:
            return "waiting for its first heartbeat";
        case ModuleCondition::Silent:
            return "silent for " + std::to_string(silentSeconds) + " s";
        case ModuleCondition::Down:
            return "down: silent for " + std::to_string(silentSeconds) + " s";
        case ModuleCondition::RestartRequested:
            return "restart requested at " + restartRequested.Text(DateTimeFormat::Hhmmss);
        default:
            return ConditionName(condition);
    }
}

int ModuleState::Colour() const {
    switch (condition) {
        case ModuleCondition::Waiting:
            return kLightGrey;
        case ModuleCondition::Up:
            return kLightGreen;
        case ModuleCondition::Silent:
            return kLightYellow;
        case ModuleCondition::Down:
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
    // The waiting text already says that no heartbeat has come, so only the other conditions add
    // it.
    if (heartbeatAge) {
        line += "  last heartbeat " + std::to_string(*heartbeatAge) + " s ago";
    } else if (condition != ModuleCondition::Waiting) {
        line += "  no heartbeat yet";
    }
    return line + "  restarts " + std::to_string(restarts);
}

ModuleState ModuleStateOf(const qzGeneralProps& module, double now, const ModuleWatch& watch) {
    ModuleState state;
    state.restarts = module.RestartRequests();
    const auto since = [now](double then) {
        // Whole seconds, rounded down, and 0 when the moment lies after now; 20.9 s counts as 20.
        return static_cast<int64_t>(std::floor(std::max(0.0, now - then)));
    };
    state.silentSeconds = since(watch.silentFrom);
    if (watch.heard) {
        state.heartbeatAge = since(module.HeartbeatRcvdMonotonic());
    }
    // Without a heartbeat interval silence means nothing, so the condition stays as initialised;
    // the restart count and the ages are already filled in.
    if (module.HeartBeatInterval <= 0) {
        return state;
    }
    // Tested before silence, so a module with a restart pending shows the request and not Down.
    // With a comeback allowance of 90, 90 s still reads as requested and 91 s as not back.
    if (module.Restarting()) {
        // A restart asked for by hand counts while monitoring is off too.
        state.restartRequested = module.RestartTime;
        state.condition = since(module.RestartMonotonic()) > watch.comebackAllowance
                              ? ModuleCondition::NotBack
                              : ModuleCondition::RestartRequested;
    } else if (!watch.monitored) {
        return state;
    } else if (state.silentSeconds > watch.allowance) {
        state.condition = ModuleCondition::Down;  // nothing to restart (no process id)
    } else if (!watch.heard) {
        state.condition = ModuleCondition::Waiting;
    } else if (state.silentSeconds > 2 * static_cast<int64_t>(module.HeartBeatInterval)) {
        // More than two intervals without a beat: with an interval of 10 and an allowance of 60,
        // 20 s is Up, 21 to 60 s Silent and 61 s Down. An allowance below two intervals leaves no
        // room for Silent.
        state.condition = ModuleCondition::Silent;
    } else {
        state.condition = ModuleCondition::Up;
    }
    return state;
}

ModuleState ModuleStateOf(const Manager& manager, int position, double now) {
    // Positions count from 1; 0 wraps round to a huge index, for which at() throws.
    const qzGeneralProps& g = manager.Modules().at(static_cast<size_t>(position) - 1)->GeneralProps;
    // The values are matched by place, so the two allowances must keep their order.
    return ModuleStateOf(g, now,
                         {manager.Heard(position), manager.SilentFrom(position), g.Allowance(),
                          manager.ComebackAllowance(g), manager.MonitorHeartbeats()});
}

}  // namespace korvane
