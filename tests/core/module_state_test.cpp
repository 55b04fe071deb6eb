// The state beside a module's row through a hang: up, silent, restart
// requested, not back, and up again with the restart counted.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/manager/Manager.h"
#include "core/manager/ModuleState.h"

namespace korvane {
namespace {

// Walks one module and one fake clock through a fixed run of events and checks condition, printed
// line and colour after each. The steps share both objects, so their order is part of the test:
// every age and time of day printed is the sum of the advances before it. The last checks reuse
// the same module to show when it counts as unsupervised.
TEST(ModuleStateTest, AHangFromUpToNotBackAndBackAgain) {
    // The restart line prints a time of day, which has to be the same on every machine.
    setenv("TZ", "UTC", 1);
    tzset();
    FakeClock clock;
    qzGeneralProps module(clock, "INST_TEST", 42);
    module.HeartBeatInterval = 30;
    // The last two ages give its value: 252 - 41 = 211 s is allowance + 1, so 210 s.
    const int32_t allowance = HeartbeatAllowance(30);
    // Captures by reference, so each call sees the module and clock as they are then.
    auto state = [&] { return ModuleStateOf(module, clock.MonotonicSeconds(), allowance); };

    struct Step {
        const char* what;
        std::function<void()> act;
        ModuleCondition condition;
        std::string line;
        int colour;
    };
    const Step steps[] = {
        {"loaded", [] {}, ModuleCondition::Up, "up  no heartbeat yet  restarts 0", kLightGreen},
        {"beat",
         [&] {
             clock.Advance(5);
             module.dtHeartbeatRcvd(clock.Now());
             clock.Advance(3);
         },
         ModuleCondition::Up, "up  last heartbeat 3 s ago  restarts 0", kLightGreen},
        {"one interval without a beat is still up", [&] { clock.Advance(27); }, ModuleCondition::Up,
         "up  last heartbeat 30 s ago  restarts 0", kLightGreen},
        {"silent", [&] { clock.Advance(11); }, ModuleCondition::Silent,
         "silent for 41 s  last heartbeat 41 s ago  restarts 0", kLightYellow},
        {"restart asked for", [&] { module.Restarting(true); }, ModuleCondition::RestartRequested,
         "restart requested at 12:00:46  last heartbeat 41 s ago  restarts 1", kLightRed},
        {"one allowance on", [&] { clock.Advance(allowance + 1); }, ModuleCondition::NotBack,
         "did not come back  last heartbeat 252 s ago  restarts 1", kLightRed},
        {"back", [&] { module.dtHeartbeatRcvd(clock.Now()); }, ModuleCondition::Up,
         "up  last heartbeat 0 s ago  restarts 1", kLightGreen},
    };
    for (const Step& step : steps) {
        step.act();
        const ModuleState s = state();
        EXPECT_EQ(s.condition, step.condition) << step.what;
        EXPECT_EQ(s.Line(), step.line) << step.what;
        EXPECT_EQ(s.Colour(), step.colour) << step.what;
    }

    // No interval, or monitoring off: not supervised, no colour.
    EXPECT_EQ(ModuleStateOf(module, clock.MonotonicSeconds() + 1000, allowance, false).Text(),
              "not supervised");
    // The module has just beaten and was Up; an interval of 0 alone makes it unsupervised.
    module.HeartBeatInterval = 0;
    EXPECT_EQ(state().condition, ModuleCondition::Unsupervised);
    EXPECT_EQ(state().Colour(), 0);
}

}  // namespace
}  // namespace korvane
