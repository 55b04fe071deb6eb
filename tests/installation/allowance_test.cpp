/*
 * Pins how long a silent module is tolerated and how the floor in that sum is set from settings
 * lines. HeartbeatAllowance is plain arithmetic on an interval and a floor. AllowanceFloors
 * gathers state line by line through ReadLine, and its other methods read back what was gathered.
 * The order of the lines matters, because a later line for a key replaces the earlier one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installation/Allowance.h"

namespace korvane {
namespace {

TEST(HeartbeatAllowance, TwoAndAHalfIntervalsAtLeastTheIntervalPlusTheFloor) {
    // Expected is the larger of 2.5 intervals and interval plus floor. For 30 s and floor 20 that
    // is 75 against 50; for 10 s and floor 20 it is 30 against 25. Rounding shows only with floor
    // 0: 12.5 gives 12 and 302.5 gives 302, where rounding half up would give 13 and 303.
    struct Case {
        int interval, floor, allowance;
    };
    const Case cases[] = {
        {5, 180, 185},                               // the default floor
        {5, 20, 25},   {10, 20, 30}, {30, 20, 75},   // 2.5 intervals win
        {5, 0, 12},    {1, 0, 2},    {121, 0, 302},  // halves to even
        {0, 20, 20},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HeartbeatAllowance(c.interval, c.floor), c.allowance)
            << c.interval << " s, floor " << c.floor;
    }
    // Without a second argument the floor is 180, so 30 + 180 beats 75.
    EXPECT_EQ(HeartbeatAllowance(30), 210);
}

TEST(AllowanceFloors, EveryModuleAndOneModuleByName) {
    AllowanceFloors floors;
    EXPECT_EQ(floors.For("MOD_PICK_EW"), 180);
    for (const char* line :
         {"AllowanceFloorSeconds=60", "allowancefloorseconds.mod_pick_ew = 20",
          "AllowanceFloorSeconds.MOD_BINDER_EW=300", "AllowanceFloorSeconds=30"}) {
        EXPECT_TRUE(floors.ReadLine(line)) << line;
    }
    EXPECT_EQ(floors.For("MOD_PICK_EW"), 20);  // any case; the module's key wins
    EXPECT_EQ(floors.For("MOD_BINDER_EW"), 300);
    EXPECT_EQ(floors.For("MOD_EQPROC"), 30);  // the last line of a key wins
    EXPECT_EQ(floors.For(""), 30);
    EXPECT_TRUE(floors.Problems().empty());
    // Written back, a module's name keeps the spelling it was read with, the blanks around the
    // equals sign are gone, and the two general lines have become one, placed after the modules.
    EXPECT_EQ(floors.SettingsLines(),
              (std::vector<std::string>{"AllowanceFloorSeconds.mod_pick_ew=20",
                                        "AllowanceFloorSeconds.MOD_BINDER_EW=300",
                                        "AllowanceFloorSeconds=30"}));
    EXPECT_EQ(floors.ModuleNames(), (std::vector<std::string>{"mod_pick_ew", "MOD_BINDER_EW"}));

    EXPECT_TRUE(AllowanceFloors().SettingsLines().empty());
    // False means the key belongs to someone else. A matching beginning is not enough, and the
    // general floor stays at 30.
    EXPECT_FALSE(floors.ReadLine("AllowanceFloorSecondsX=5"));
    EXPECT_FALSE(floors.ReadLine("StatusRing=WAVE_RING"));
    EXPECT_EQ(floors.For("MOD_EQPROC"), 30);
}

TEST(AllowanceFloors, ValuesThatAreNoFloorAreProblemsAndLeftOut) {
    const std::pair<const char*, const char*> cases[] = {
        {"AllowanceFloorSeconds=-5",
         "AllowanceFloorSeconds=-5 is not a whole number of seconds from 0 to 86400"},
        {"AllowanceFloorSeconds=20s",
         "AllowanceFloorSeconds=20s is not a whole number of seconds from 0 to 86400"},
        {"AllowanceFloorSeconds=",
         "AllowanceFloorSeconds= is not a whole number of seconds from 0 to 86400"},
        {"AllowanceFloorSeconds=86401",
         "AllowanceFloorSeconds=86401 is not a whole number of seconds from 0 to 86400"},
        {"AllowanceFloorSeconds=99999999999",
         "AllowanceFloorSeconds=99999999999 is not a whole number of seconds from 0 to 86400"},
        {"AllowanceFloorSeconds.MOD_X=2.5",
         "AllowanceFloorSeconds.MOD_X=2.5 is not a whole number of seconds from 0 to 86400"},
        {"AllowanceFloorSeconds.=20", "AllowanceFloorSeconds. names no module"},
    };
    for (const auto& [line, problem] : cases) {
        AllowanceFloors floors;
        floors.ReadLine("AllowanceFloorSeconds=40");
        // ReadLine returns true even for a rejected value: the key was recognised, and the mistake
        // is told through Problems instead.
        EXPECT_TRUE(floors.ReadLine(line)) << line;
        ASSERT_EQ(floors.Problems().size(), 1u) << line;
        EXPECT_EQ(floors.Problems()[0], std::string(problem) + "; the line is ignored");
        // The earlier 40 survives each bad line. A rejected line for MOD_X itself also leaves that
        // module on the general floor.
        EXPECT_EQ(floors.For("MOD_X"), 40) << line;
    }
    AllowanceFloors edges;
    edges.ReadLine("AllowanceFloorSeconds=0");
    edges.ReadLine("AllowanceFloorSeconds.MOD_X=86400");
    EXPECT_TRUE(edges.Problems().empty());
    // Both ends of the range are valid. A floor of 0 is a real setting, so MOD_Y gets 0 and not
    // the built-in 180.
    EXPECT_EQ(edges.For("MOD_Y"), 0);
    EXPECT_EQ(edges.For("MOD_X"), 86400);
}

}  // namespace
}  // namespace korvane
