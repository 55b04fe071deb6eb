/*
 * Checks that a qzEwNt takes its values from the environment handed to it, here a FakeEnvironment
 * map, and that the path it reports is worked out from PATH and EW_HOME. The second test calls
 * DeriveEwPath directly with pairs of path and home.
 */
#include <gtest/gtest.h>

#include <string>

#include "Fixtures.h"
#include "installation/EwEnvironment.h"

namespace korvane {
namespace {

using testing::FakeEnvironment;

TEST(EwEnvironment, ReadsTheEightValues) {
    qzEwNt env(FakeEnvironment({{"SYS_NAME", "quake1"},
                                {"EW_PARAMS", "/ew/params"},
                                {"EW_HOME", "/ew"},
                                {"EW_LOG", "/ew/log"},
                                {"EW_VERSION", "v7.9"},
                                {"EW_INSTALLATION", "INST_MEMPHIS"},
                                {"TZ", "UTC"},
                                {"PATH", "/usr/bin:/ew/bin:/tools"}}));
    EXPECT_EQ(env.SysName(), "quake1");
    EXPECT_EQ(env.EwParams(), "/ew/params");
    EXPECT_EQ(env.EwHome(), "/ew");
    EXPECT_EQ(env.EwLog(), "/ew/log");
    EXPECT_EQ(env.EwVersion(), "v7.9");
    EXPECT_EQ(env.EwInstallation(), "INST_MEMPHIS");
    EXPECT_EQ(env.EwTz(), "UTC");
    // No variable holds this value: "/ew" is found at the start of the second PATH entry, and the
    // result runs from there to the next colon.
    EXPECT_EQ(env.EwPath(), "/ew/bin");

    // With no variables set, the accessors give empty text instead of failing, and the path
    // derived from two empty inputs is empty too.
    qzEwNt unset(FakeEnvironment({}));
    EXPECT_EQ(unset.EwParams(), "");
    EXPECT_EQ(unset.EwPath(), "");
}

TEST(EwEnvironment, EwPathIsThePathEntryHoldingEwHome) {
    struct Case {
        const char* path;
        const char* home;
        const char* expected;
    };
    const Case cases[] = {
        {"/usr/bin:/EW/BIN:/tools", "/ew", "/EW/BIN"},  // case ignored, kept as in PATH
        {"/usr/bin:/ew/bin", "/ew", "/ew/bin"},         // last entry: up to the end
        {"/usr/bin:/tools", "/ew", ""},                 // not in PATH
        {"/usr/bin:/tools", "", "/usr/bin"},            // empty home: the first entry
        {"", "", ""},
        {"/opt/ew/bin:/ew/x", "/ew", "/ew/bin"},  // found inside an entry: from there on
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DeriveEwPath(c.path, c.home), c.expected) << c.path << " " << c.home;
    }
}

}  // namespace
}  // namespace korvane
