// The state beside a module's row through a hang: waiting for the first
// heartbeat, up, silent, restart requested, not back, and up again with the
// restart counted; and a module that never beats, down once its first
// allowance is over.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/manager/Manager.h"
#include "core/manager/ModuleState.h"

namespace korvane {
namespace {

class ModuleStateTest : public ::testing::Test {
  protected:
    ModuleStateTest() {
        setenv("TZ", "UTC", 1);
        tzset();
        module.HeartBeatInterval = 30;
        watch.silentFrom = clock.MonotonicSeconds();
        watch.allowance = module.Allowance();
        watch.comebackAllowance = watch.allowance + 10;
    }

    ModuleState State() { return ModuleStateOf(module, clock.MonotonicSeconds(), watch); }

    void Beat() {
        module.dtHeartbeatRcvd(clock.Now());
        watch.heard = true;
        watch.silentFrom = module.HeartbeatRcvdMonotonic();
    }

    FakeClock clock;
    qzGeneralProps module{clock, "INST_TEST", 42};
    ModuleWatch watch;
};

TEST_F(ModuleStateTest, AHangFromWaitingToNotBackAndBackAgain) {
    struct Step {
        const char* what;
        std::function<void()> act;
        ModuleCondition condition;
        std::string line;
        int colour;
    };
    const Step steps[] = {
        {"loaded", [] {}, ModuleCondition::Waiting, "waiting for its first heartbeat  restarts 0",
         kLightGrey},
        {"a minute without a beat is no heartbeat", [&] { clock.Advance(70); },
         ModuleCondition::Waiting, "waiting for its first heartbeat  restarts 0", kLightGrey},
        {"beat",
         [&] {
             Beat();
             clock.Advance(3);
         },
         ModuleCondition::Up, "up  last heartbeat 3 s ago  restarts 0", kLightGreen},
        {"two intervals without a beat are still up (a beat read a tick late)",
         [&] { clock.Advance(57); }, ModuleCondition::Up, "up  last heartbeat 60 s ago  restarts 0",
         kLightGreen},
        {"silent", [&] { clock.Advance(1); }, ModuleCondition::Silent,
         "silent for 61 s  last heartbeat 61 s ago  restarts 0", kLightYellow},
        {"restart asked for", [&] { module.Restarting(true); }, ModuleCondition::RestartRequested,
         "restart requested at 12:02:11  last heartbeat 61 s ago  restarts 1", kLightRed},
        {"one allowance on", [&] { clock.Advance(watch.allowance + 1); },
         ModuleCondition::RestartRequested,
         "restart requested at 12:02:11  last heartbeat 272 s ago  restarts 1", kLightRed},
        {"the comeback's allowance on", [&] { clock.Advance(10); }, ModuleCondition::NotBack,
         "did not come back  last heartbeat 282 s ago  restarts 1", kLightRed},
        {"back", [&] { Beat(); }, ModuleCondition::Up, "up  last heartbeat 0 s ago  restarts 1",
         kLightGreen},
    };
    for (const Step& step : steps) {
        step.act();
        const ModuleState s = State();
        EXPECT_EQ(s.condition, step.condition) << step.what;
        EXPECT_EQ(s.Line(), step.line) << step.what;
        EXPECT_EQ(s.Colour(), step.colour) << step.what;
    }

    // Monitoring off: not supervised, no colour; a restart asked for by hand still shows.
    watch.monitored = false;
    clock.Advance(1000);
    EXPECT_EQ(State().Text(), "not supervised");
    EXPECT_EQ(State().Colour(), 0);
    module.Restarting(true);
    EXPECT_EQ(State().condition, ModuleCondition::RestartRequested);
    // No interval: never supervised.
    module.HeartBeatInterval = 0;
    EXPECT_EQ(State().condition, ModuleCondition::Unsupervised);
    EXPECT_EQ(State().Colour(), 0);
}

// Waiting lasts the first allowance, counted from the watch's start; a module that never beat
// and could not be restarted is down then, with no heartbeat time.
TEST_F(ModuleStateTest, WaitingEndsWithTheFirstAllowance) {
    clock.Advance(watch.allowance);
    EXPECT_EQ(State().condition, ModuleCondition::Waiting);
    clock.Advance(1);
    const ModuleState down = State();
    EXPECT_EQ(down.condition, ModuleCondition::Down);
    EXPECT_EQ(down.Line(), "down: silent for 211 s  no heartbeat yet  restarts 0");
    EXPECT_EQ(down.Colour(), kLightRed);
    EXPECT_STREQ(ConditionName(down.condition), "down");
    EXPECT_STREQ(ConditionName(ModuleCondition::Waiting), "waiting");
}

}  // namespace
}  // namespace korvane
