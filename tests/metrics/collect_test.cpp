// The facts read from a manager on the fake clock and live rings: what a
// monitoring system sees of modules, rings and watched directories as the
// supervision goes its way.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "../core/CoreFixture.h"
#include "metrics/Exposition.h"
#include "metrics/Facts.h"
#include "watch/WatchInterfaces.h"

namespace korvane::metrics {
namespace {

using namespace korvane::testing;

class CollectTest : public ::testing::Test, public CoreFixture {
  protected:
    void Tick(int seconds = 1) {
        for (int i = 0; i < seconds; ++i) {
            clock.Advance(1);
            manager->MainTimerTick();
        }
    }

    Facts Now() { return CollectFacts(*manager, clock, {"9.9.9", "ew1", 1048330000.5}); }

    static const ModuleFacts& Find(const Facts& facts, const std::string& program) {
        for (const ModuleFacts& m : facts.modules) {
            if (m.program == program) {
                return m;
            }
        }
        throw std::runtime_error("no module " + program);
    }
};

TEST_F(CollectTest, ModulesFollowTheirHeartbeatsAndRestarts) {
    ASSERT_TRUE(Load());
    Facts facts = Now();
    ASSERT_EQ(facts.modules.size(), 4u);  // copystatus has no module file
    EXPECT_EQ(facts.version, "9.9.9");
    EXPECT_EQ(facts.startTimeSeconds, 1048330000.5);
    EXPECT_EQ(facts.host, "ew1");
    EXPECT_EQ(facts.identity, manager->MyIdentity());
    EXPECT_EQ(facts.installation, manager->Environment()->EwInstallation());
    EXPECT_FALSE(facts.installation.empty());
    const ModuleFacts& start = facts.modules.front();
    EXPECT_EQ(start.module, "MOD_STARTSTOP");
    EXPECT_EQ(start.inputFile, "startstop.d");
    // Nothing has beaten yet, the start-up program included (its record starts as a beat it
    // never sent); the others' heartbeat ages get 60 s before they count.
    for (size_t i = 0; i < facts.modules.size(); ++i) {
        const ModuleFacts& m = facts.modules[i];
        SCOPED_TRACE(m.program);
        EXPECT_FALSE(m.up) << "nothing has beaten yet";
        EXPECT_FALSE(m.heard);
        EXPECT_EQ(m.state, m.heartbeatIntervalSeconds > 0 ? ModuleCondition::Waiting
                                                          : ModuleCondition::Unsupervised);
        if (i > 0) {
            EXPECT_EQ(m.heartbeatAgeSeconds, 0) << "the first 60 s are granted";
        }
        EXPECT_FALSE(m.lastMessageAgeSeconds.has_value());
    }

    Beat(kModPick, 4242);
    Put(kPickRing, kInst, kModPick, kPick, std::string(50, 'p'));
    Beat(kModEqproc, 4343);
    Tick();
    facts = Now();
    const ModuleFacts& pick = Find(facts, "pick_ew");
    EXPECT_EQ(pick.module, "MOD_PICK");
    EXPECT_EQ(pick.inputFile, "pick.d");
    EXPECT_TRUE(pick.up);
    EXPECT_EQ(pick.state, ModuleCondition::Up);
    EXPECT_EQ(pick.allowanceSeconds, 210);
    EXPECT_EQ(pick.heartbeatAgeSeconds, 0);
    EXPECT_EQ(pick.lastMessageAgeSeconds, 0.0);
    EXPECT_TRUE(Find(facts, "eqproc").up);
    ASSERT_EQ(facts.rings.size(), 2u);
    EXPECT_EQ(facts.rings[0].name, "PICK_RING");
    EXPECT_EQ(facts.rings[0].receivedMessages, 3u);
    EXPECT_EQ(facts.rings[0].receivedBytes, 2 * std::string("1048334400 4242\n").size() + 50);
    EXPECT_EQ(facts.rings[0].messageKinds, 3);  // two heartbeat logos and the pick
    EXPECT_EQ(facts.rings[1].name, "STATUS_RING");

    // Silent up to its allowance (210 s for 30 s beats): still up.
    Tick(210);
    facts = Now();
    EXPECT_EQ(Find(facts, "pick_ew").heartbeatAgeSeconds, 210);
    EXPECT_TRUE(Find(facts, "pick_ew").up);
    EXPECT_EQ(Find(facts, "pick_ew").state, ModuleCondition::Silent);
    EXPECT_EQ(Find(facts, "pick_ew").lastMessageAgeSeconds, 210.0);
    EXPECT_EQ(Find(facts, "pick_ew").restartRequests, 0u);
    // One second past it Korvane asks for a restart: down, and counted.
    Tick();
    facts = Now();
    EXPECT_FALSE(Find(facts, "pick_ew").up);
    EXPECT_EQ(Find(facts, "pick_ew").restartRequests, 1u);
    EXPECT_EQ(Find(facts, "pick_ew").state, ModuleCondition::RestartRequested);
    EXPECT_EQ(Find(facts, "pick_ew").restartAgeSeconds, 0.0);
    // A module without a heartbeat interval stays up on its old beat.
    EXPECT_TRUE(Find(facts, "eqproc").up);

    // The restarted module beats: up again, the count stays.
    Beat(kModPick, 4444);
    Tick();
    facts = Now();
    EXPECT_TRUE(Find(facts, "pick_ew").up);
    EXPECT_EQ(Find(facts, "pick_ew").restartRequests, 1u);
    EXPECT_EQ(Find(facts, "pick_ew").state, ModuleCondition::Up);
    EXPECT_FALSE(Find(facts, "pick_ew").restartAgeSeconds.has_value());
    // The ring's totals are not the minute totals, which were reset since:
    // the request on the ring and the new beat are added.
    EXPECT_EQ(facts.rings[0].receivedMessages, 5u);

    // STARTSTOP's allowance (195 s) ran out long ago: its heartbeat was
    // missed, but without a process id no request was sent.
    ASSERT_FALSE(LogLinesWith("Korvane cannot restart it").empty());
    EXPECT_EQ(facts.modules.front().restartRequests, 0u);
    EXPECT_FALSE(facts.modules.front().up);
    EXPECT_EQ(facts.modules.front().state, ModuleCondition::Down);
}

// Modules Korvane has not heard beat (none runs, or none could reach a ring) wait for their
// first heartbeat through their first allowance, not up and not down, in JSON and in the text;
// then a module that cannot be restarted is down. The start-up program is one of them.
TEST_F(CollectTest, ModulesNotHeardWaitThroughTheirFirstAllowance) {
    ASSERT_TRUE(Load());
    auto module = [&](size_t i) { return StatusJson(Now()).at("modules").at(i); };
    auto sample = [&](const std::string& metric, const std::string& program) {
        const std::string text = PrometheusText(Now());
        const std::string start = metric + "{module=";
        for (size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1)) {
            const size_t end = text.find('\n', at);
            const std::string line = text.substr(at, end - at);
            if (line.find("program=\"" + program + "\"") != std::string::npos) {
                return line.substr(line.rfind(' ') + 1);
            }
        }
        return std::string("none");
    };
    struct Expected {
        size_t module;
        const char* state;
    };
    // startstop (195 s allowance), pick_ew (210 s), binder_ew (302 s), eqproc (no interval).
    auto expect = [&](const char* when, std::initializer_list<Expected> rows) {
        SCOPED_TRACE(when);
        for (const Expected& e : rows) {
            const nlohmann::json m = module(e.module);
            SCOPED_TRACE(m.at("program").get<std::string>());
            EXPECT_EQ(m.at("state"), e.state);
            EXPECT_EQ(m.at("up"), false);
            EXPECT_EQ(m.at("heard"), false);
            const bool waiting = std::string(e.state) == "waiting";
            EXPECT_EQ(m.at("waiting"), waiting);
            EXPECT_EQ(sample("korvane_module_waiting", m.at("program")), waiting ? "1" : "0");
            EXPECT_EQ(sample("korvane_module_up", m.at("program")), "0");
        }
    };
    expect("loaded", {{0, "waiting"}, {1, "waiting"}, {2, "waiting"}, {3, "not supervised"}});
    Tick(100);
    expect("after the first minute", {{0, "waiting"}, {1, "waiting"}, {2, "waiting"}});
    Tick(96);
    expect("the start-up program's allowance over", {{0, "down"}, {1, "waiting"}});
    // Silent since the watch began, as the window says it, not since the record's grace minute.
    EXPECT_EQ(module(1).at("silent_seconds"), 196);
    Tick(15);
    // No process id known for the picker: nothing to restart.
    ASSERT_FALSE(LogLinesWith("no processid; cannot restart pick_ew").empty());
    expect("the picker's allowance over", {{1, "down"}, {2, "waiting"}});

    Beat(kModPick, 4242);
    Tick();
    const nlohmann::json pick = module(1);
    EXPECT_EQ(pick.at("state"), "up");
    EXPECT_EQ(pick.at("up"), true);
    EXPECT_EQ(pick.at("heard"), true);
    EXPECT_EQ(pick.at("waiting"), false);
}

// A ring Korvane cannot read is not readable in the facts, with the reason, until it is back.
// Each heartbeat that is credited sets the module's clock offset from the
// time it carries; one without a time clears it, and text that is no
// heartbeat changes nothing. Korvane's own clock is shown beside it.
TEST_F(CollectTest, HeartbeatsCarryTheirSendersClock) {
    ASSERT_TRUE(Load());
    EXPECT_FALSE(Find(Now(), "pick_ew").heartbeatClockOffsetSeconds.has_value())
        << "no heartbeat yet";
    const auto at = [&](double offset) {
        return std::to_string(static_cast<int64_t>(clock.EpochSeconds() + 1 + offset));
    };
    struct Case {
        const char* what;
        std::function<std::string()> text;
        std::optional<double> offset;  // against the clock when it was read
    };
    const Case cases[] = {
        {"time and pid, sender behind", [&] { return at(-3) + " 4242\n"; }, -3},
        {"not a heartbeat: the offset stays", [] { return std::string("garbage 4242\n"); }, -3},
        {"time alone, with a NUL, sender ahead",
         [&] { return at(120) + "\n" + std::string(1, '\0'); }, 120},
        {"no time", [] { return std::string("0 4242\n"); }, std::nullopt},
        {"empty", [] { return std::string(); }, std::nullopt},
        {"time again", [&] { return at(0) + " 4242\n"; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Put(kPickRing, kInst, kModPick, kHeartbeat, c.text());
        Tick();
        const Facts facts = Now();
        EXPECT_EQ(facts.timeSeconds, clock.EpochSeconds());
        const ModuleFacts& pick = Find(facts, "pick_ew");
        ASSERT_EQ(pick.heartbeatClockOffsetSeconds.has_value(), c.offset.has_value());
        if (c.offset) {
            // The sender's whole second against Korvane's clock with its fraction.
            EXPECT_NEAR(*pick.heartbeatClockOffsetSeconds, *c.offset, 1.0);
        }
        const std::string text = PrometheusText(facts);
        EXPECT_EQ(text.find("korvane_module_heartbeat_clock_offset_seconds{module=\"MOD_PICK\"") !=
                      std::string::npos,
                  c.offset.has_value());
        EXPECT_FALSE(Find(facts, "eqproc").heartbeatClockOffsetSeconds.has_value())
            << "other modules keep theirs";
    }
}

TEST_F(CollectTest, ARingThatCannotBeReadIsNotReadable) {
    ASSERT_TRUE(Load());
    Tick();
    EXPECT_TRUE(Now().rings.at(0).readable);
    RemoveRing(kPickRing);
    Tick();
    const nlohmann::json gone = StatusJson(Now()).at("rings").at(0);
    EXPECT_EQ(gone.at("ring"), "PICK_RING");
    EXPECT_EQ(gone.at("readable"), false);
    EXPECT_EQ(gone.at("unreadable_reason"), "ring 3005 does not exist");
    EXPECT_NE(PrometheusText(Now()).find("korvane_ring_readable{ring=\"PICK_RING\"} 0\n"),
              std::string::npos);
    EXPECT_TRUE(Now().rings.at(1).readable);
    CreateRing(kPickRing, 256 * 1024);
    Tick(11);
    EXPECT_TRUE(Now().rings.at(0).readable);
    EXPECT_TRUE(StatusJson(Now()).at("rings").at(0).at("unreadable_reason").is_null());
}

// With supervision off nothing is restarted, and "up" alone tells that a module went silent for
// longer than its allowance, with the floor the settings give it.
TEST_F(CollectTest, UpFollowsTheAllowanceFloorOfTheSettings) {
    settings.insert(settings.find("[RingControl]"),
                    "MonitorHeartbeats=False\nAllowanceFloorSeconds.MOD_PICK=60\n");
    ASSERT_TRUE(Load());
    Beat(kModPick, 4242);
    Beat(kModBinder, 5151);
    Tick();
    Tick(90);  // the picker's allowance: 90 s, the interval (30 s) plus its floor
    EXPECT_TRUE(Find(Now(), "pick_ew").up);
    Tick();
    EXPECT_FALSE(Find(Now(), "pick_ew").up);
    EXPECT_TRUE(Find(Now(), "binder_ew").up);  // 121 s beats with the default floor: 302 s
    Tick(302 - 91);
    EXPECT_TRUE(Find(Now(), "binder_ew").up);
    Tick();
    EXPECT_FALSE(Find(Now(), "binder_ew").up);
    EXPECT_EQ(Find(Now(), "pick_ew").restartRequests, 0u);
}

TEST_F(CollectTest, WatchedDirectoriesShowTheirLastCleaning) {
    const std::string data = dir + "/data";
    std::filesystem::create_directories(data);
    for (const char* name : {"a.dat", "b.dat", "c.dat"}) {
        std::ofstream(data + "/" + name) << "0123456789";
    }
    settings.insert(settings.find("[RingControl]"),
                    "WatchedDir=\"" + data +
                        "\",\"*.dat\", 1000000000, 0,False, 1,True, 30,False,0,0,0,False,False,"
                        "False\nWatchedDir=\"" +
                        dir +
                        "/gone\",\"*.*\", 1, 0,False, 1,True, 30,False,0,0,0,False,False,"
                        "False\n");
    ASSERT_TRUE(Load());
    Facts facts = Now();
    ASSERT_EQ(facts.directories.size(), 2u);
    EXPECT_EQ(facts.directories[0].directory, data);
    EXPECT_EQ(facts.directories[0].mask, "*.dat");
    EXPECT_FALSE(facts.directories[0].lastCleaning.has_value());

    clock.SetNow(DateTime::FromParts(2003, 3, 22, 10, 3, 0));
    manager->WatchTimerTick();
    facts = Now();
    ASSERT_TRUE(facts.directories[0].lastCleaning && facts.directories[1].lastCleaning);
    const CleaningSummary& cleaned = *facts.directories[0].lastCleaning;
    EXPECT_TRUE(cleaned.Succeeded);
    EXPECT_EQ(cleaned.EpochSeconds, clock.EpochSeconds());
    EXPECT_EQ(cleaned.Files, 1);
    EXPECT_EQ(cleaned.Bytes, 10);
    EXPECT_GT(cleaned.DriveFreeBytes, 0);
    EXPECT_FALSE(facts.directories[1].lastCleaning->Succeeded);
    // Both are on the test folder's drive (the missing one measured by its parent): one drive.
    ASSERT_EQ(facts.drives.size(), 1u);
    EXPECT_EQ(facts.drives[0].drive, SystemDriveSpace().DriveRoot(dir));
    EXPECT_EQ(facts.drives[0].drive, facts.directories[1].lastCleaning->DriveRoot);
    EXPECT_GE(facts.drives[0].sizeBytes, facts.drives[0].freeBytes);
    EXPECT_GT(facts.drives[0].freeBytes, 0);

    // In JSON, field by field: the failed one has no file figures.
    const nlohmann::json json = StatusJson(facts);
    const nlohmann::json& ok = json.at("watched_directories").at(0);
    EXPECT_EQ(ok.at("directory"), data);
    EXPECT_EQ(ok.at("mask"), "*.dat");
    EXPECT_EQ(ok.at("files"), 1);
    EXPECT_EQ(ok.at("bytes"), 10);
    EXPECT_EQ(ok.at("drive_free_bytes"), cleaned.DriveFreeBytes);
    EXPECT_EQ(ok.at("last_cleaning_timestamp_seconds"), clock.EpochSeconds());
    EXPECT_EQ(ok.at("last_cleaning_success"), true);
    EXPECT_EQ(ok.at("drive"), facts.drives[0].drive);
    EXPECT_EQ(json.at("drives").at(0).at("size_bytes"), facts.drives[0].sizeBytes);
    const nlohmann::json& failed = json.at("watched_directories").at(1);
    EXPECT_EQ(failed.at("directory"), dir + "/gone");
    EXPECT_TRUE(failed.at("files").is_null());
    EXPECT_TRUE(failed.at("bytes").is_null());
    EXPECT_EQ(failed.at("last_cleaning_success"), false);
}

}  // namespace
}  // namespace korvane::metrics
