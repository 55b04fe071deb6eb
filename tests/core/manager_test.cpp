#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "../foundations/TimeZone.h"
#include "../foundations/Unprivileged.h"
#include "CoreFixture.h"
#include "foundations/dtkBasicUtilities.h"

namespace korvane {
namespace {

using namespace korvane::testing;

class ManagerTest : public ::testing::Test, public CoreFixture {
  protected:
    // One second of the program: both clocks move, then the main timer runs.
    void Tick(int seconds = 1) {
        for (int i = 0; i < seconds; ++i) {
            clock.Advance(1);
            manager->MainTimerTick();
        }
    }

    int Position(const std::string& executable) {
        const auto& modules = manager->Modules();
        for (size_t i = 0; i < modules.size(); ++i) {
            if (modules[i]->GeneralProps.Executable == executable) {
                return static_cast<int>(i) + 1;
            }
        }
        return 0;
    }

    // Restarts the beating picker, lets it beat again from `beatAfter`
    // seconds after the request on (never when 0), runs on to 1000 s after it
    // and counts the notices about its coming back.
    size_t ComebackNoticesAfterRestart(int beatAfter) {
        const int pick = Position("pick_ew");
        Beat(kModPick, 4242);
        Tick(212);
        EXPECT_TRUE(manager->Module(pick).Restarting());
        size_t notices = 0;
        for (int second = 1; second <= 1000; ++second) {
            if (beatAfter != 0 && second >= beatAfter && (second - beatAfter) % 10 == 0) {
                Beat(kModPick, 4343);
            }
            Tick();
            for (const StatusMessage& m : StatusMessages()) {
                notices += m.Subject.find("back") != std::string::npos ? 1 : 0;
            }
        }
        EXPECT_EQ(manager->Module(pick).Restarting(), beatAfter == 0);
        return notices;
    }

    // Loads, lets the picker beat once, then 400 s pass with monitoring off;
    // the picker's position.
    int PickSilentWhileNotMonitored() {
        EXPECT_TRUE(Load());
        const int pick = Position("pick_ew");
        Beat(kModPick, 4242);
        Tick();
        manager->ToggleMonitorHeartbeats();
        Tick(400);
        return pick;
    }

    std::string SectionText() {
        std::ifstream in(params + "/qzKorvane.ini");
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t start = all.find("[Korvane]");
        size_t end = all.find("[RingControl]");
        return all.substr(start, end - start);
    }
};

TEST_F(ManagerTest, LoadSequenceBuildsTheInstallationPicture) {
    Write("qzSeismicScns.d", "# stations\nABC  BHZ NC\nDEF  HHN BK\nbad\n");
    ASSERT_TRUE(Load());
    EXPECT_EQ(slept, 10000);
    EXPECT_TRUE(view.closeCommandsRemoved);
    EXPECT_EQ(view.caption, "qzKorvane qzKorvane.ini");
    EXPECT_TRUE(view.shown);
    EXPECT_TRUE(view.restoreButtonShown);
    ASSERT_EQ(server.Starts().size(), 1u);
    EXPECT_EQ(server.Starts()[0].settingsFile, params + "/qzKorvane.ini");
    EXPECT_EQ(server.Starts()[0].section, "IpServer");
    EXPECT_EQ(view.lists[ViewList::Environment],
              (std::vector<std::string>{"EW_HOME=/opt/ew", "EW_INSTALLATION=INST_TEST",
                                        "EW_LOG=" + logs, "EW_PARAMS=" + params, "EW_VERSION=v7",
                                        "PATH=/opt/ew/bin", "SYS_NAME=demo", "TZ="}));
    EXPECT_EQ(view.lists[ViewList::RingIds],
              (std::vector<std::string>{"PICK_RING" + std::string(23, ' ') + " 3005",
                                        "STATUS_RING" + std::string(21, ' ') + " 3040"}));
    EXPECT_EQ(view.lists[ViewList::InstallationIds].at(1),
              "INST_TEST" + std::string(19, ' ') + " 42");
    EXPECT_EQ(view.lists[ViewList::MessageIds].size(), 5u);

    // COPYSTATUS is neither supervised nor listed; rows match Modules one to one.
    const auto& modules = manager->Modules();
    ASSERT_EQ(modules.size(), 4u);
    const std::string& ss = modules[0]->GeneralProps.Executable;
    EXPECT_EQ(view.lists[ViewList::ActiveModules],
              (std::vector<std::string>{ss + std::string(25 - ss.size(), ' ') + "startstop.d",
                                        "pick_ew                  pick.d",
                                        "binder_ew                binder.d",
                                        "eqproc                   eqproc.d"}));
    EXPECT_EQ(view.lists[ViewList::ActiveRings],
              (std::vector<std::string>{"PICK_RING            3005    64k",
                                        "STATUS_RING          3040    64k"}));
    EXPECT_EQ(manager->InputRings(), (std::vector<int16_t>{3005, 3040}));
    ASSERT_EQ(manager->RingTallies().size(), 2u);
    EXPECT_EQ(manager->RingTallies()[1].Name, "STATUS_RING");
    EXPECT_EQ(manager->FindRingTally(3040), 2);
    EXPECT_EQ(manager->FindRingTally(3999), 0);
    EXPECT_EQ(manager->StatusRing(), 3040);
    for (const RingSetMember& member : control.Rings().Members()) {
        EXPECT_EQ(member.WatchMsgLogosClone(),
                  R"(0000,"INST_WILDCARD"::0000,"MOD_WILDCARD"::0000,"TYPE_WILDCARD")");
    }
    EXPECT_EQ(manager->Module(2).InstId, kInst);
    EXPECT_EQ(manager->Module(2).ModuleId, kModPick);
    EXPECT_EQ(view.pages, std::vector<ViewPage>{ViewPage::ActiveModules});
    ASSERT_EQ(view.display.size(), 1u);
    EXPECT_EQ(view.display[0], "Starting " + clock.Now().Text());

    std::vector<std::string> lines = LogLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[0].find("\tKorvane\t06000\tForm loading"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("\tKorvane\t99999\tClearing  0 messages"), std::string::npos)
        << lines[1];
    EXPECT_TRUE(exitCodes.empty());

    // The last steps: the station list and a backup of the configuration.
    EXPECT_EQ(view.lists[ViewList::Stations].size(), 2u);
    const std::string backup =
        dir + "/OldParams/" + clock.Now().Text(DateTimeFormat::YyyyMMddHhmmss);
    for (const char* file : {"startstop.d", "pick.d", "binder.d", "eqproc.d", "qzSeismicScns.d",
                             "earthworm.d", "earthworm_global.d"}) {
        EXPECT_TRUE(std::filesystem::exists(backup + "/" + file)) << file;
    }
}

// The messages left on the rings before the start are cleared once the rings are known, and the
// log says how many.
TEST_F(ManagerTest, ClearingCountsTheMessagesWaitingOnTheRingsAtLoad) {
    duringWait = [this] {
        Beat(kModPick, 1);
        Beat(kModPick, 2);
        Beat(kModPick, 3);
        Put(kStatusRing, kInst, kModPick, kHeartbeat, "1048334400 4\n");
        Put(kStatusRing, kInst, kModPick, kHeartbeat, "1048334400 5\n");
    };
    ASSERT_TRUE(Load());
    EXPECT_EQ(LogLinesWith("\tKorvane\t99999\tClearing  5 messages").size(), 1u);
    EXPECT_EQ(LogLinesWith("\tClearing ").size(), 1u);
    Tick();
    EXPECT_EQ(manager->Module(Position("pick_ew")).ProcessId(), 0u);  // none was read
}

TEST_F(ManagerTest, MissingStartstopFileEndsTheProgramAtOnce) {
    std::filesystem::remove(params + "/startstop.d");
    EXPECT_FALSE(Load());
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(box.shown[0].text, "Startstop input " + params + "/startstop.d not found.");
    EXPECT_EQ(exitCodes, std::vector<int>{1});
    EXPECT_TRUE(LogLinesWith("Program terminating").empty());
}

TEST_F(ManagerTest, SettingsReadAndSave) {
    const std::string watched =
        R"(WatchedDir="/data","*.*", 1000000000, 0,False, 9999,False, 30,False,0,0,0,False,False,False)";
    settings =
        "[Korvane]\nEmailRecipient=ops@example.org\nPriorityEmailRecipient=oncall@example.org\n"
        "DailyEmailStatusHour=6\nstartstopinifile=startstop.d\nMyIdentity=Plain Name\n"
        "=ignored\nUnknownKey=1\n" +
        watched +
        "\nStatusRing=PICK_RING\nStatusRing=STATUS_RING\n[RingControl]\nHeartbeatInterval=0\n";
    ASSERT_TRUE(Load());
    EXPECT_EQ(manager->EmailRecipient(), "ops@example.org");
    EXPECT_EQ(manager->DailyEmailStatusHour(), 6);
    EXPECT_EQ(manager->MyIdentity(), "Plain Name");  // without quotes: read unchanged
    EXPECT_TRUE(manager->MonitorHeartbeats());       // no line: monitoring stays on
    EXPECT_EQ(manager->StatusRing(), 3040);          // the later line wins
    ASSERT_EQ(manager->WatchedDirs().Count(), 1u);
    EXPECT_EQ(manager->WatchedDirs().Item(1)->sPath, "/data");
    EXPECT_EQ(manager->WatchedDirs().Item(1)->FileMask, "*.*");
    EXPECT_EQ(view.watchList, std::vector<std::string>{"/data/*.*"});
    EXPECT_EQ(view.menus[ViewMenu::EmailRecipient].caption, "EmailRecipient=ops@example.org");

    manager->SaveSettings();
    EXPECT_EQ(SectionText(),
              "[Korvane]\nEmailRecipient=ops@example.org\n"
              "PriorityEmailRecipient=oncall@example.org\nDailyEmailStatusHour=6\n"
              "StartStopIniFile=startstop.d\nMonitorHeartbeats=True\nMyIdentity=\"Plain Name\"\n" +
                  watched + "\nStatusRing=STATUS_RING\n");

    // Switching monitoring off is saved and shown.
    manager->ToggleMonitorHeartbeats();
    EXPECT_EQ(view.menus[ViewMenu::MonitorHeartbeats].caption, "Do not monitor heartbeats");
    EXPECT_NE(SectionText().find("MonitorHeartbeats=False\n"), std::string::npos);
}

// A settings file its owner made read-only keeps its content, and every save that fails is
// logged with the reason.
TEST_F(ManagerTest, AFailedSaveIsLoggedEveryTime) {
    ASSERT_TRUE(Load());
    const std::string file = params + "/qzKorvane.ini";
    const std::string before = SectionText();
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    manager->SaveSettings();
    manager->ToggleMonitorHeartbeats();
    EXPECT_EQ(SectionText(), before);
    EXPECT_EQ(LogLinesWith("Settings not saved to " + file + ": the file is read-only").size(), 2u);
    // Told in a message box too, not only in the log.
    ASSERT_EQ(box.shown.size(), 2u);
    EXPECT_EQ(box.shown[1].text, "Settings not saved to " + file + ": the file is read-only");

    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    manager->SaveSettings();
    EXPECT_NE(SectionText().find("MonitorHeartbeats=False\n"), std::string::npos);
    EXPECT_EQ(LogLinesWith("Settings not saved").size(), 2u);
}

// Settings and station files that are no regular files are logged at load and read as empty.
TEST_F(ManagerTest, UnreadableSettingsAndStationFilesAreLogged) {
    const std::string settingsFile = params + "/qzKorvane.ini";
    const std::string stations = params + "/qzSeismicScns.d";
    std::filesystem::create_directory_symlink(params, settingsFile);
    ASSERT_EQ(mkfifo(stations.c_str(), 0600), 0);
    // Without settings the default startstop file is read.
    std::filesystem::copy_file(params + "/startstop.d", params + "/startstop_unix.d");
    ASSERT_TRUE(Load());
    EXPECT_EQ(LogLinesWith("Settings file " + settingsFile +
                           " cannot be read (a directory, not a regular file); the defaults are "
                           "used")
                  .size(),
              1u);
    EXPECT_EQ(LogLinesWith("cannot read station file " + stations + ": a FIFO, not a regular file")
                  .size(),
              1u);
    EXPECT_TRUE(view.lists[ViewList::Stations].empty());
}

TEST_F(ManagerTest, StatusRingChooser) {
    ASSERT_TRUE(Load());
    manager->StatusRingMenu();
    EXPECT_EQ(dialogs.opened, std::vector<std::string>{"Output Rings"});
    EXPECT_EQ(dialogs.offered, std::vector<std::string>{"STATUS_RING"});
    EXPECT_FALSE(view.enabled);
    control.RingsSelected({"PICK_RING", "STATUS_RING"});
    EXPECT_EQ(manager->StatusRing(), 3005);  // only the first
    EXPECT_TRUE(view.enabled);
    EXPECT_NE(SectionText().find("StatusRing=PICK_RING\n"), std::string::npos);

    // Another dialog's end only enables the window.
    manager->MyIdentityMenu();
    EXPECT_FALSE(view.enabled);
    control.DialogDone();
    EXPECT_TRUE(view.enabled);

    manager->StatusRingMenu();
    control.RingsSelected({});
    EXPECT_FALSE(manager->StatusRing());
    EXPECT_EQ(SectionText().find("StatusRing"), std::string::npos);

    // Without a status ring no notice goes out, but the restart request does.
    Beat(kModPick, 4242);
    Tick();
    Taken(kStatusRing, kStatus);
    Tick(300);
    EXPECT_TRUE(StatusMessages().empty());
    EXPECT_EQ(Taken(kPickRing, kRestart).size(), 1u);
}

TEST(HeartbeatAllowanceTest, TwoAndAHalfIntervalsAtLeastIntervalPlus180) {
    const std::pair<int, int> cases[] = {{30, 210}, {120, 300}, {121, 302}, {200, 500},
                                         {1, 181},  {123, 308}, {122, 305}};
    for (auto [interval, allowance] : cases) {
        EXPECT_EQ(HeartbeatAllowance(interval), allowance) << interval;
    }
}

TEST(TextFormatsTest, SignedAndGrouped) {
    EXPECT_EQ(SignedText(1000), " 1000");
    EXPECT_EQ(SignedText(-3), "-3");
    EXPECT_EQ(SignedText(0), " 0");
    EXPECT_EQ(GroupedCount(0), "000");
    EXPECT_EQ(GroupedCount(30), "030");
    EXPECT_EQ(GroupedCount(1234), "1,234");
    EXPECT_EQ(GroupedCount(123456789), "123,456,789");
}

TEST_F(ManagerTest, HeartbeatsAreCreditedByModuleAndInstallation) {
    ASSERT_TRUE(Load());
    Beat(kModPick, 1111, kOtherInst);  // another installation's picker
    Tick();
    EXPECT_EQ(manager->Module(Position("pick_ew")).ProcessId(), 0u);
    EXPECT_FALSE(manager->Module(Position("pick_ew")).IsRunning());

    Beat(kModPick, 4242);
    Put(kStatusRing, kInst, kModBinder, kPick, "a pick");
    Put(kStatusRing, kInst, kModBinder, kHeartbeat, "not a heartbeat");
    Tick();
    qzGeneralProps& pick = manager->Module(Position("pick_ew"));
    EXPECT_EQ(pick.ProcessId(), 4242u);
    EXPECT_TRUE(pick.IsRunning());
    EXPECT_EQ(pick.dtHeartbeatRcvd(), clock.Now());
    qzGeneralProps& binder = manager->Module(Position("binder_ew"));
    uint8_t type = 0;
    int32_t length = 0;
    int16_t ring = 0;
    DateTime when;
    binder.GetLastMessage(type, length, ring, when);
    EXPECT_EQ(type, kPick);
    EXPECT_EQ(length, 6);
    EXPECT_EQ(ring, 3040);
    EXPECT_FALSE(binder.IsRunning());  // the undecodable heartbeat is only tallied
    EXPECT_EQ(manager->RingTallies()[1].MessageTypesRcvd(), 2);
}

TEST_F(ManagerTest, TwoModulesWithOneLogoCreditTheFirst) {
    Write("binder.d", "MyModuleId MOD_PICK\nHeartBeatInterval 30\n");
    ASSERT_TRUE(Load());
    Beat(kModPick, 77);
    Tick();
    EXPECT_EQ(manager->Module(Position("pick_ew")).ProcessId(), 77u);
    EXPECT_EQ(manager->Module(Position("binder_ew")).ProcessId(), 0u);
}

TEST_F(ManagerTest, UnusableMessageLeavesTheRingAndTheNextRingIsRead) {
    ASSERT_TRUE(Load());
    Put(kPickRing, kInst, kModPick, kPick, std::string(2000, 'x'));  // above MaxMessageSize
    Beat(kModPick, 4242);
    Beat(kModBinder, 5151);
    Put(kStatusRing, kInst, kModBinder, kHeartbeat, "1048334400 99\n");
    Tick();
    // The next ring in the same pass.
    EXPECT_EQ(manager->Module(Position("binder_ew")).ProcessId(), 99u);
    EXPECT_EQ(manager->Module(Position("pick_ew")).ProcessId(), 0u);
    auto errors = LogLinesWith("getmessage return error -3");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Ring  3005 getmessage return error -3 from i 42, m 3, t 8, s "),
              std::string::npos)
        << errors[0];
    Tick();  // the ring is read again at the next pass
    EXPECT_EQ(manager->Module(Position("pick_ew")).ProcessId(), 4242u);
    EXPECT_EQ(manager->Module(Position("binder_ew")).ProcessId(), 5151u);
}

TEST_F(ManagerTest, MissedMessagesAreLoggedAndStillUsed) {
    ASSERT_TRUE(Load());
    for (int i = 0; i < 400; ++i) {  // laps the 256 KB ring before Korvane reads it
        Put(kPickRing, kInst, kModBinder, kPick, std::string(1000, 'p'));
    }
    Beat(kModPick, 4242);
    Tick();
    EXPECT_EQ(manager->Module(Position("pick_ew")).ProcessId(), 4242u);
    auto errors = LogLinesWith("getmessage return error -1 from i 42, m 4, t 8, s ");
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_GT(manager->RingTallies()[0].RunningMessageTotal, 200);
}

// More logos than a reader tracks: every further message is a reading error, yet the log gets
// at most one line a minute per ring, carrying the count, and a module's heartbeat among them
// is still credited.
TEST_F(ManagerTest, ReadingErrorsAreCountedIntoOneLineAMinute) {
    ASSERT_TRUE(Load());
    auto flood = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            Put(kPickRing, static_cast<uint8_t>(100 + i / 250), static_cast<uint8_t>(i % 250),
                kPick, "x");
        }
    };
    flood(0, TPORT_MAX_TRACK);
    Tick();
    EXPECT_TRUE(LogLinesWith("getmessage return error").empty());
    flood(TPORT_MAX_TRACK, TPORT_MAX_TRACK + 50);  // untracked, each one
    Beat(kModPick, 4242);                          // untracked too
    Tick();
    EXPECT_EQ(manager->Module(Position("pick_ew")).ProcessId(), 4242u);
    auto errors = LogLinesWith("getmessage return error -2");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].find("reading errors"), std::string::npos) << errors[0];

    Tick(58);
    flood(TPORT_MAX_TRACK, TPORT_MAX_TRACK + 50);  // within the minute: counted only
    Tick();
    EXPECT_EQ(LogLinesWith("getmessage return error").size(), 1u);
    flood(TPORT_MAX_TRACK, TPORT_MAX_TRACK + 50);  // a minute after the line
    Tick();
    errors = LogLinesWith("getmessage return error -2");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[1].find("(the last of 101 reading errors of this ring since "),
              std::string::npos)
        << errors[1];
    Tick(60);  // the rest of that pass, said when its minute is over
    errors = LogLinesWith("getmessage return error -2");
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_NE(errors[2].find("(the last of 49 reading errors"), std::string::npos) << errors[2];
    Tick(120);  // nothing more of the flood (silent modules' restart requests are other errors)
    EXPECT_EQ(LogLinesWith(", t 8, s ").size(), 3u);
}

// The window's column headings stand over the rows' columns: the second field of every row
// begins under the second heading; the rings' keys end under "Key".
TEST_F(ManagerTest, ListHeadingsLineUpWithTheRows) {
    ASSERT_TRUE(Load());
    // The column where the second field of a line (after the first run of blanks that pads
    // a column) begins, and the one after it ends.
    auto second = [](const std::string& line) {
        const size_t begin = line.find_first_not_of(' ', line.find("  "));
        return std::make_pair(begin, line.find(' ', begin));
    };
    for (ViewList list : {ViewList::ActiveModules, ViewList::RingIds, ViewList::InstallationIds,
                          ViewList::ModuleIds, ViewList::MessageIds, ViewList::ActiveRings}) {
        const std::string header = ListHeader(list);
        ASSERT_FALSE(view.lists[list].empty()) << header;
        for (const std::string& row : view.lists[list]) {
            if (list == ViewList::ActiveRings) {
                EXPECT_EQ(second(row).second, second(header).second) << header << "\n" << row;
            } else {
                EXPECT_EQ(second(row).first, second(header).first) << header << "\n" << row;
            }
        }
    }
}

TEST_F(ManagerTest, MinuteTotalsAreLoggedWhenAskedAndAlwaysReset) {
    ASSERT_TRUE(Load());
    manager->RingTallies()[0].LogByteTotal = true;
    for (int i = 0; i < 3; ++i) {
        Put(kPickRing, kInst, kModPick, kPick, "ten bytes!");
        Put(kStatusRing, kInst, kModPick, kPick, "ten bytes!");
    }
    Tick();
    EXPECT_EQ(manager->RingTallies()[1].RunningMessageTotal, 3);
    Tick(60);
    auto totals = LogLinesWith("Transport ring ");
    ASSERT_EQ(totals.size(), 1u);
    EXPECT_NE(totals[0].find("\tKorvane\t99999\tTransport ring PICK_RING received 030 bytes, 003 "
                             "messages"),
              std::string::npos)
        << totals[0];
    EXPECT_EQ(manager->RingTallies()[1].RunningMessageTotal, 0);
    EXPECT_EQ(view.menus[ViewMenu::TimeDate].caption, clock.Now().Text());
}

TEST_F(ManagerTest, SlowPassesAreLogged) {
    ASSERT_TRUE(Load());
    Tick();
    EXPECT_EQ(LogLinesWith("\t09030\tlast= ").size(), 1u);  // the first pass always
    clock.Advance(8);
    manager->MainTimerTick();
    EXPECT_EQ(LogLinesWith("\t09030\tlast= ").size(), 2u);
}

TEST_F(ManagerTest, SilentModuleIsRestarted) {
    ASSERT_TRUE(Load());
    backend->windows.push_back({99, "pick_ew pick.d", 4242});
    Beat(kModPick, 4242);
    Tick();
    Taken(kPickRing, kRestart);
    Taken(kStatusRing, kStatus);
    const int pick = Position("pick_ew");
    const std::string lastBeat = manager->Module(pick).dtHeartbeatRcvd().Text();
    Tick(209);
    // Other modules' first grace is over too; keep them beating.
    EXPECT_FALSE(manager->Module(pick).Restarting());
    Tick(2);
    ASSERT_TRUE(manager->Module(pick).Restarting());
    EXPECT_FALSE(manager->Module(pick).IsRunning());
    EXPECT_EQ(manager->Module(pick).ProcessId(), 0u);
    EXPECT_EQ(backend->calls, std::vector<std::string>{"close 99"});

    auto restartLines = LogLinesWith("Sending restart command for pick_ew pick.d");
    ASSERT_EQ(restartLines.size(), 1u);
    EXPECT_NE(restartLines[0].find("\tqzKorvane\t07002\t"), std::string::npos);

    auto requests = Taken(kPickRing, kRestart);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].text, "4242\n");
    EXPECT_EQ(requests[0].logo.mod, 2);  // sent as MOD_KORVANE of the installation
    EXPECT_EQ(requests[0].logo.instid, kInst);

    std::vector<StatusMessage> forPick =
        StatusMessagesAbout("Attempting restart of pick_ew pick.d");
    ASSERT_EQ(forPick.size(), 1u);
    EXPECT_EQ(forPick[0].Recipient, "ops@example.org");
    EXPECT_EQ(forPick[0].Kind, "E");
    ASSERT_EQ(forPick[0].Body.size(), 4u);
    EXPECT_EQ(forPick[0].Body[1], "Sending restart command for pick_ew pick.d");
    EXPECT_EQ(forPick[0].Body[2].rfind("Input file unchanged - created ", 0), 0u);
    EXPECT_EQ(forPick[0].Body[3], "Hung process id 4242, silent since " + lastBeat);

    // The next heartbeat clears Restarting and supervision starts again; the
    // log confirms the restart worked, once.
    Tick(11);
    Beat(kModPick, 4343);
    Tick();
    EXPECT_FALSE(manager->Module(pick).Restarting());
    EXPECT_EQ(manager->Module(pick).ProcessId(), 4343u);
    Tick();
    auto back = LogLinesWith("pick_ew pick.d is back with pid");
    ASSERT_EQ(back.size(), 1u);
    EXPECT_NE(back[0].find("\t07002\tpick_ew pick.d is back with pid 4343, 12 s after the restart "
                           "request"),
              std::string::npos)
        << back[0];
}

TEST_F(ManagerTest, NoticeAtMostEveryThirtyMinutesAndInputFileDates) {
    ASSERT_TRUE(Load());
    const int pick = Position("pick_ew");
    auto restartNotices = [&] {
        return StatusMessagesAbout("Attempting restart of pick_ew pick.d");
    };
    Taken(kStatusRing, kStatus);
    const DateTime before = manager->Module(pick).InputfileCreationTime;

    Beat(kModPick, 10);
    Tick();
    manager->RequestRestart(pick);
    EXPECT_EQ(restartNotices().size(), 1u);

    // The operator edits the file; ten minutes later: no notice.
    std::filesystem::last_write_time(
        params + "/pick.d", std::filesystem::file_time_type::clock::now() + std::chrono::hours(2));
    clock.Advance(600);
    Beat(kModPick, 11);
    Tick();
    manager->RequestRestart(pick);
    EXPECT_TRUE(restartNotices().empty());

    // Forty minutes after the first: a notice that reports the change.
    clock.Advance(1800);
    Beat(kModPick, 12);
    Tick();
    manager->RequestRestart(pick);
    std::vector<StatusMessage> notices = restartNotices();
    ASSERT_EQ(notices.size(), 1u);
    const std::string third = notices[0].Body.at(2);
    EXPECT_EQ(third.rfind("Input file date changed - " + before.Text() + " to ", 0), 0u) << third;
    EXPECT_NE(manager->Module(pick).InputfileCreationTime, before);

    clock.Advance(1900);
    manager->RequestRestart(pick);
    notices = restartNotices();
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back().Body.at(2).rfind("Input file unchanged - created ", 0), 0u);
}

// The notice compares the file times at the whole seconds it prints them in.
TEST_F(ManagerTest, InputFileTouchedWithinTheSameSecondIsUnchanged) {
    auto setTime = [&](long nanoseconds) {
        const timespec times[2] = {{1766200000, nanoseconds}, {1766200000, nanoseconds}};
        ASSERT_EQ(utimensat(AT_FDCWD, (params + "/pick.d").c_str(), times, 0), 0);
    };
    setTime(100'000'000);
    ASSERT_TRUE(Load());
    const int pick = Position("pick_ew");
    setTime(400'000'000);
    Taken(kStatusRing, kStatus);
    Beat(kModPick, 10);
    Tick();
    manager->RequestRestart(pick);
    std::vector<StatusMessage> notices =
        StatusMessagesAbout("Attempting restart of pick_ew pick.d");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].Body.at(2),
              "Input file unchanged - created " + DateTime::FromEpochSeconds(1766200000).Text());
}

TEST_F(ManagerTest, NoProcessIdIsLoggedButNothingIsSent) {
    ASSERT_TRUE(Load());
    Tick(271);
    const int pick = Position("pick_ew");
    EXPECT_FALSE(manager->Module(pick).Restarting());
    EXPECT_FALSE(
        LogLinesWith("Heartbeat missed, no processid; cannot restart pick_ew pick.d").empty());
    EXPECT_TRUE(Taken(kPickRing, kRestart).empty());
    // Still supervised: tried again at every check, logged once an hour while it lasts.
    EXPECT_EQ(LogLinesWith("cannot restart pick_ew").size(), 1u);
    Tick(3600);
    std::vector<std::string> again = LogLinesWith("cannot restart pick_ew");
    ASSERT_EQ(again.size(), 2u);
    EXPECT_NE(again[1].find(" (still so: seen 3600 times since "), std::string::npos) << again[1];
    // Its heartbeat ends it, said once.
    Beat(kModPick, 4242);
    Tick();
    EXPECT_EQ(LogLinesWith("the process id of pick_ew pick.d is known again: 4242").size(), 1u);
    // A module without a heartbeat interval is never restarted automatically.
    EXPECT_TRUE(LogLinesWith("eqproc eqproc.d").empty());
}

// The start-up program beats without a process id: when it falls silent the
// operators are told plainly that Earthworm itself needs a restart.
TEST_F(ManagerTest, SilentStartUpProgramIsReportedAsSuchToThePriorityRecipient) {
    ASSERT_TRUE(Load());
    const DateTime watchStart = clock.Now();
    StatusMessages();
    Tick(256);  // its allowance of 195 s after the record's first minute
    const std::string said =
        "the start-up program startstop stopped beating; Korvane cannot restart it: restart "
        "Earthworm";
    EXPECT_FALSE(LogLinesWith("\t07002\t" + said).empty());
    EXPECT_TRUE(LogLinesWith("cannot restart startstop").empty());
    std::vector<StatusMessage> notices =
        StatusMessagesAbout("The start-up program startstop stopped beating");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].Recipient, "oncall@example.org");
    ASSERT_GE(notices[0].Body.size(), 2u);
    EXPECT_EQ(notices[0].Body[1], said);
    // It never beat: no time of a heartbeat, but since when Korvane heard nothing of it.
    ASSERT_EQ(notices[0].Body.size(), 4u);
    EXPECT_EQ(notices[0].Body[3],
              "No process id known, silent since Korvane started at " + watchStart.Text());
    EXPECT_TRUE(Taken(kPickRing, kRestart).empty());
}

// A restart that does not bring the module back is reported to the priority
// recipient one allowance after the request, then after pauses that double
// up to an hour; the next heartbeat ends it with one "is back".
TEST_F(ManagerTest, RestartThatDoesNotBringTheModuleBackIsReported) {
    ASSERT_TRUE(Load());
    const int pick = Position("pick_ew");
    Beat(kModPick, 4242);
    Tick(212);
    ASSERT_TRUE(manager->Module(pick).Restarting());
    const double requestedAt = clock.MonotonicSeconds();
    const std::string requested = manager->Module(pick).RestartTime.Text();
    StatusMessages();

    const std::string subject = "pick_ew pick.d did not come back after a restart";
    std::vector<double> noticedAt;
    while (noticedAt.size() < 7) {
        Tick();
        for (const StatusMessage& m : StatusMessages()) {
            if (m.Subject == subject) {
                noticedAt.push_back(clock.MonotonicSeconds() - requestedAt);
                EXPECT_EQ(m.Recipient, "oncall@example.org");
                ASSERT_EQ(m.Body.size(), 3u);
                EXPECT_EQ(m.Body[1],
                          "pick_ew pick.d did not come back after the restart "
                          "requested at " +
                              requested);
                EXPECT_EQ(m.Body[2], "The restart command is sent again for process 4242");
            }
            EXPECT_NE(m.Subject, "Attempting restart of pick_ew pick.d");  // no second notice
        }
        ASSERT_LT(clock.MonotonicSeconds() - requestedAt, 20000) << "no notice";
    }
    // 210 s allowance and the start-up program's 4 s: 214 after the request, then 420, 840,
    // 1680, 3360, 3600, 3600.
    const std::vector<double> expected{214, 634, 1474, 3154, 6514, 10114, 13714};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(noticedAt[i], expected[i], 1.0) << i;
    }
    EXPECT_EQ(LogLinesWith("\t07002\tpick_ew pick.d did not come back").size(), 7u);
    // Each time the request went out again, for the same process.
    std::vector<RingMessage> requests = Taken(kPickRing, kRestart);
    ASSERT_EQ(requests.size(), 8u);
    for (const RingMessage& r : requests) {
        EXPECT_EQ(r.text, "4242\n");
    }
    EXPECT_TRUE(manager->Module(pick).Restarting());

    Beat(kModPick, 4343);
    Tick();
    std::vector<StatusMessage> back = StatusMessages();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].Subject, "pick_ew pick.d is back");
    EXPECT_EQ(back[0].Recipient, "oncall@example.org");
    ASSERT_EQ(back[0].Body.size(), 2u);
    EXPECT_EQ(back[0].Body[1],
              "pick_ew pick.d beats again after the restart requested at " + requested);
    for (int i = 0; i < 4000; i += 20) {
        Beat(kModPick, 4343);
        Tick(20);
    }
    for (const StatusMessage& m : StatusMessages()) {
        EXPECT_EQ(m.Subject.find("pick_ew pick.d"), std::string::npos) << m.Subject;
    }
}

TEST_F(ManagerTest, NoComebackNoticeForAModuleBackWithinItsAllowance) {
    ASSERT_TRUE(Load());
    EXPECT_TRUE(manager->NoticeFailedRestarts());
    EXPECT_EQ(ComebackNoticesAfterRestart(209), 0u);
    manager->SaveSettings();
    EXPECT_EQ(SectionText().find("NoticeFailedRestarts"), std::string::npos);
}

TEST_F(ManagerTest, ComebackNoticesCanBeSwitchedOff) {
    settings.replace(settings.find("[RingControl]"), 0, "NoticeFailedRestarts=False\n");
    ASSERT_TRUE(Load());
    EXPECT_FALSE(manager->NoticeFailedRestarts());
    EXPECT_EQ(ComebackNoticesAfterRestart(0), 0u);
    manager->SaveSettings();
    EXPECT_NE(SectionText().find("\nNoticeFailedRestarts=False\n"), std::string::npos);
}

// The floor from the settings: 2.5 intervals or the interval plus the floor, whichever is longer,
// for the restart request and the notice that the module did not come back; kept on saving.
TEST_F(ManagerTest, AllowanceFloorsFromTheSettings) {
    settings.replace(settings.find("[RingControl]"), 0,
                     "AllowanceFloorSeconds=20\nAllowanceFloorSeconds.mod_binder=400\n"
                     "AllowanceFloorSeconds.MOD_PICK=500 s\n");
    ASSERT_TRUE(Load());
    const int pick = Position("pick_ew");
    const int binder = Position("binder_ew");
    EXPECT_EQ(manager->Module(pick).Allowance(), 75);  // 2.5 × 30 s beats 30 + 20; "500 s" left out
    EXPECT_EQ(manager->Module(binder).Allowance(), 521);  // 121 + its own 400
    EXPECT_EQ(manager->Module(1).Allowance(), 38);        // STARTSTOP: 2.5 × 15, to even

    Beat(kModPick, 4242);
    Beat(kModBinder, 5151);
    Tick();
    Tick(75);
    EXPECT_FALSE(manager->Module(pick).Restarting());
    Tick();
    EXPECT_TRUE(manager->Module(pick).Restarting());
    Taken(kStatusRing, kStatus);
    // One allowance (and the start-up program's 4 s to stop it) after the request: the notice
    // that it did not come back.
    Tick(78);
    EXPECT_TRUE(StatusMessages().empty());
    Tick();
    std::vector<StatusMessage> notices = StatusMessages();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].Subject, "pick_ew pick.d did not come back after a restart");

    Tick(521 - 155);
    EXPECT_FALSE(manager->Module(binder).Restarting());
    Tick();
    EXPECT_TRUE(manager->Module(binder).Restarting());

    manager->SaveSettings();
    EXPECT_NE(
        SectionText().find("\nAllowanceFloorSeconds=20\nAllowanceFloorSeconds.mod_binder=400\n"),
        std::string::npos)
        << SectionText();
    EXPECT_EQ(SectionText().find("MOD_PICK"), std::string::npos) << SectionText();
}

// A start-up program whose heartbeat carries a process id is still never asked to restart
// itself: the operators are told to restart Earthworm.
TEST_F(ManagerTest, StartUpProgramBeatingWithAPidIsNeverSentARestart) {
    ASSERT_TRUE(Load());
    Put(kPickRing, kInst, kModStartStop, kHeartbeat, "1048334400 321\n");
    Tick();
    Taken(kStatusRing, kStatus);
    Tick(260);
    EXPECT_FALSE(manager->Module(1).Restarting());
    EXPECT_TRUE(Taken(kPickRing, kRestart).empty());
    std::vector<StatusMessage> notices =
        StatusMessagesAbout("The start-up program startstop stopped beating");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].Recipient, "oncall@example.org");
    EXPECT_NE(notices[0].Body.at(1).find("restart Earthworm"), std::string::npos);
    // Said when it begins, and once when it beats again.
    EXPECT_EQ(LogLinesWith("startstop stopped beating").size(), 1u);
    Put(kPickRing, kInst, kModStartStop, kHeartbeat, "1048334400\n");
    Tick();
    EXPECT_EQ(LogLinesWith("the start-up program startstop beats again").size(), 1u);
}

TEST_F(ManagerTest, MonitorHeartbeatsSwitch) {
    const int pick = PickSilentWhileNotMonitored();
    EXPECT_FALSE(manager->Module(pick).Restarting());
    EXPECT_TRUE(Taken(kPickRing, kRestart).empty());

    // Switched on: one more minute before the next check can restart it.
    manager->ToggleMonitorHeartbeats();
    EXPECT_EQ(view.menus[ViewMenu::MonitorHeartbeats].caption, "Monitor heartbeats");
    Tick(270);
    EXPECT_FALSE(manager->Module(pick).Restarting());
    Tick(2);
    EXPECT_TRUE(manager->Module(pick).Restarting());

    // The button works with monitoring off, after asking.
    manager->ToggleMonitorHeartbeats();
    Beat(kModPick, 5000);
    Tick();
    view.selectedRow = pick - 1;
    box.answers.push_back(MessageBoxAnswer::Cancel);
    manager->RestartModuleButton();
    EXPECT_FALSE(manager->Module(pick).Restarting());
    manager->RestartModuleButton();
    EXPECT_TRUE(manager->Module(pick).Restarting());
    EXPECT_EQ(box.shown.back().text, "Restart MOD_PICK?");
    manager->RestartModuleButton();
    EXPECT_EQ(box.shown.back().text, "No ProcessId for MOD_PICK. Cannot restart.");
}

// The extra minute of switching monitoring on lasts only until the next
// heartbeat: a module that beats once within it and hangs is restarted one
// allowance (210 s for 30 s) after that beat.
TEST_F(ManagerTest, HeartbeatWithinTheExtraMinuteEndsIt) {
    const int pick = PickSilentWhileNotMonitored();
    manager->ToggleMonitorHeartbeats();
    Tick(9);
    Beat(kModPick, 4242);
    Tick();  // the beat, 10 s into the extra minute
    Tick(210);
    EXPECT_FALSE(manager->Module(pick).Restarting());
    Tick();
    EXPECT_TRUE(manager->Module(pick).Restarting());
    EXPECT_EQ(Taken(kPickRing, kRestart).size(), 1u);
}

// Modules beating normally while the wall clock jumps or crosses a
// daylight-saving change: nothing is restarted.
TEST_F(ManagerTest, ClockStepsAndDaylightSavingNeverRestart) {
    TimeZone zone(TimeZone::kCentralEurope);
    clock.SetNow(DateTime::FromParts(2003, 3, 30, 1, 50, 0));  // 20 minutes before 02:00 CET
    ASSERT_TRUE(Load());
    auto beatAll = [&] {
        Put(kPickRing, kInst, kModStartStop, kHeartbeat, "1 1\n");
        Beat(kModPick, 2);
        Beat(kModBinder, 3);
    };
    for (int second = 0; second < 3600; ++second) {
        if (second % 15 == 0) {
            beatAll();
        }
        if (second == 1200) {
            clock.AdvanceWall(3600);  // an hour forward
        }
        if (second == 2400) {
            clock.AdvanceWall(-3600);  // and back
        }
        Tick();
    }
    EXPECT_TRUE(LogLinesWith("restart").empty());
    EXPECT_TRUE(Taken(kPickRing, kRestart).empty());
    for (const auto& module : manager->Modules()) {
        EXPECT_FALSE(module->GeneralProps.Restarting());
    }
}

TEST_F(ManagerTest, StatusTextAndRemoteRequest) {
    Write("startstop.d", " nRing 1\n Ring PICK_RING 64\n MyModuleId MOD_STARTSTOP\n");
    ASSERT_TRUE(Load());
    const std::string& ss = manager->Module(1).Executable;
    const std::string expected = "Time=" + clock.Now().Text() +
                                 "\rMyIdentity=\"Lumivex Manager\"\r" + "Executing=" + ss +
                                 " startstop.d\r";
    EXPECT_EQ(manager->StatusText(), expected);

    const std::vector<std::vector<std::string>> requests = {
        {"SENDLATEST"},                    // entry 0 is not examined
        {"", "SENDLATEST "},               // trailing blank
        {"", "hello", "sendlatest"},       // lower case is answered
        {"", "SENDLATEST", "SendLatest"},  // one answer
    };
    std::vector<int32_t> connections;
    for (const auto& request : requests) {
        // The fake puts the lines from entry 1 on, as the server does.
        connections.push_back(server.Receive({request.begin() + 1, request.end()}));
    }
    manager->RemoteRequest(99, {"SENDLATEST"});  // entry 0 is not examined
    EXPECT_TRUE(server.RepliesTo(connections[0]).empty());
    EXPECT_TRUE(server.RepliesTo(connections[1]).empty());
    EXPECT_EQ(server.RepliesTo(connections[2]), std::vector<std::string>{expected});
    EXPECT_EQ(server.RepliesTo(connections[3]).size(), 1u);
    EXPECT_EQ(server.Replies().size(), 2u);

    manager->RemoteServerMenu();
    EXPECT_EQ(server.SettingsShown(), 1);
    EXPECT_FALSE(view.enabled);
    server.CloseSettings();
    EXPECT_TRUE(view.enabled);
}

// Files whose names can be read but that cannot be examined (a folder that
// others may read but not search) make the usage a failure, not a count of
// the files that could be examined.
TEST_F(ManagerTest, DirectoryUsageOfFilesThatCannotBeExaminedIsAFailure) {
    KV_SKIP_WITHOUT_UNPRIVILEGED_CHILD();
    ASSERT_TRUE(Load());
    const std::string data = dir + "/data";
    std::filesystem::create_directories(data);
    std::ofstream(data + "/a.dat") << "aaaa";
    std::ofstream(data + "/b.dat") << "bb";
    ASSERT_EQ(chmod(dir.c_str(), 0711), 0);
    ASSERT_EQ(chmod(data.c_str(), 0744), 0);

    // 0: as a failure; 1: files counted; 2: nothing counted, no failure.
    int result = InUnprivilegedChild([&] {
        Manager::Usage usage = manager->DirectoryUsage(data, "*.dat");
        if (usage.fileCount == 0 && usage.bytesUsed == 9999) {
            return 0;
        }
        return usage.fileCount > 0 ? 1 : 2;
    });
    EXPECT_EQ(result, 0);

    ASSERT_EQ(chmod(data.c_str(), 0755), 0);
    Manager::Usage usage = manager->DirectoryUsage(data, "*.dat");
    EXPECT_EQ(usage.fileCount, 2);
    EXPECT_EQ(usage.bytesUsed, 6);
}

TEST_F(ManagerTest, StatusReportLines) {
    Write("startstop.d",
          " nRing 1\n Ring PICK_RING 64\n MyModuleId MOD_STARTSTOP\n"
          " Process \"abcdefghijklmnopqrstuvwx pick.d\"\n");
    const std::string data = dir + "/data";
    std::filesystem::create_directories(data);
    std::ofstream(data + "/a.dat") << std::string(1500000, 'a');
    std::ofstream(data + "/b.DAT") << std::string(1000000, 'b');
    std::ofstream(data + "/c.txt") << "c";
    std::ofstream(data + "/.hidden.dat") << "h";
    std::filesystem::create_directory(data + "/sub.dat");
    settings += "";
    settings.insert(
        settings.find("[RingControl]"),
        "WatchedDir=\"" + data +
            "\",\"*.dat\", 1000000000, 0,False, 9999,False, 30,"
            "False,0,0,0,False,False,False\nWatchedDir=\"" +
            dir + "/gone\",\"*.*\", 1, 0,False, 9999,False, 30,False,0,0,0,False,False,False\n");
    ASSERT_TRUE(Load());

    Manager::Usage usage = manager->DirectoryUsage(data, "*.dat");
    EXPECT_EQ(usage.fileCount, 2);
    EXPECT_EQ(usage.bytesUsed, 2500000);
    usage = manager->DirectoryUsage(dir + "/gone", "*.*");
    EXPECT_EQ(usage.fileCount, 0);
    EXPECT_EQ(usage.bytesUsed, 9999);

    std::vector<std::string> lines = manager->StatusReportLines();
    ASSERT_EQ(lines.size(), 2u + 5u + 2u);
    EXPECT_EQ(lines[0], "Lumivex status as of " + clock.Now().Text() + ":");
    EXPECT_EQ(lines[1], "Modules Status:");
    EXPECT_EQ(lines[2], "   Executable          Input file               " + std::string(10, ' ') +
                            "IniFile date" + std::string(8, ' ') + "Last heartbeat" +
                            std::string(4, ' ') + "Last non-heartbeat");
    // A 24-character program fills its column with the first 20.
    EXPECT_EQ(lines[4].substr(0, 3 + 20 + 25),
              "   abcdefghijklmnopqrstpick.d" + std::string(19, ' '));
    // Nothing has beaten or sent yet, the start-up program included (its record starts as a
    // beat it never sent): never, not the time of a beat or of the zero date.
    const auto lastTimes = [](const std::string& row) { return row.substr(3 + 20 + 25 + 22); };
    const std::string never = std::string(17, ' ') + "never";
    EXPECT_EQ(lastTimes(lines[3]), never + never) << lines[3];
    EXPECT_EQ(lastTimes(lines[4]), never + never) << lines[4];
    EXPECT_EQ(lines[5], "Drive Space Status:");
    EXPECT_EQ(lines[6], "   Directory" + std::string(21, ' ') + std::string(5, ' ') + "Files" +
                            std::string(4, ' ') + "MBytes used" + std::string(4, ' ') +
                            "Mbytes Free");
    ASSERT_EQ(lines[7].size(), 73u);
    // A folder name longer than the column keeps its end: never another folder.
    ASSERT_GT(data.size(), 30u);
    const std::string shown = lines[7].substr(3, 30);
    EXPECT_TRUE(shown.starts_with(data.substr(0, 9))) << shown;
    EXPECT_TRUE(shown.ends_with("..." + data.substr(data.size() - 18))) << shown;
    EXPECT_EQ(lines[7].substr(33, 20), std::string(9, ' ') + "2" + std::string(8, ' ') + " 2");
    EXPECT_TRUE(std::regex_match(lines[7].substr(53), std::regex(" +[0-9]+"))) << lines[7];
    EXPECT_EQ(lines[8].substr(33, 20), std::string(9, ' ') + "0" + std::string(9, ' ') + "0");

    Taken(kStatusRing, kStatus);
    manager->EmailCurrentStatus();
    std::vector<StatusMessage> sent = StatusMessages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Subject, "Current Lumivex status");
    EXPECT_EQ(sent[0].Recipient, "ops@example.org");
    // The same report, but for the drives' free space, which others on this
    // disk change between the two readings.
    ASSERT_EQ(sent[0].Body.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        const size_t shown = i >= 7 ? 53 : std::string::npos;
        EXPECT_EQ(sent[0].Body[i].substr(0, shown), lines[i].substr(0, shown)) << i;
    }

    // The picker beats, then sends a pick: both times are told.
    clock.Advance(1);
    Beat(kModPick, 4242);
    manager->MainTimerTick();
    const DateTime beat = clock.Now();
    clock.Advance(1);
    Put(kPickRing, kInst, kModPick, kPick, "pick");
    manager->MainTimerTick();
    const std::string times = lastTimes(manager->StatusReportLines()[4]);
    EXPECT_EQ(times.substr(0, 22), std::string(22 - beat.Text().size(), ' ') + beat.Text());
    EXPECT_EQ(times.substr(22),
              std::string(22 - clock.Now().Text().size(), ' ') + clock.Now().Text());
    EXPECT_EQ(lastTimes(manager->StatusReportLines()[3]), never + never);
}

// A ring removed while Korvane runs is said once in the text box and marked on its row of the
// Active Rings page; back again, it is said once more and the mark goes. So is a ring missing
// at the start.
TEST_F(ManagerTest, ARingThatCannotBeReadIsShownAndSaidOnceEachWay) {
    ASSERT_TRUE(Load());
    const std::vector<std::string> rows = view.lists[ViewList::ActiveRings];
    ASSERT_EQ(rows.size(), 2u);
    auto said = [&](const std::string& text) {
        return std::count_if(view.events.begin(), view.events.end(), [&](const std::string& e) {
            return e.find(text) != std::string::npos;
        });
    };
    Tick();
    EXPECT_EQ(manager->Rings().ReadProblem(kPickRing), "");
    EXPECT_EQ(said("PICK_RING"), 0);

    RemoveRing(kPickRing);
    Tick(30);
    const std::string why = "ring 3005 does not exist";
    EXPECT_EQ(manager->Rings().ReadProblem(kPickRing), why);
    EXPECT_EQ(said("Ring PICK_RING (key 3005) cannot be read: " + why), 1)
        << ::testing::PrintToString(view.events);
    EXPECT_EQ(view.lists[ViewList::ActiveRings][0], rows[0] + "  (cannot be read: " + why + ")");
    EXPECT_EQ(view.lists[ViewList::ActiveRings][1], rows[1]);

    CreateRing(kPickRing, 256 * 1024);
    Tick(11);  // it is tried again every 10 s
    EXPECT_EQ(manager->Rings().ReadProblem(kPickRing), "");
    EXPECT_EQ(said("Ring PICK_RING (key 3005) can be read again"), 1);
    EXPECT_EQ(said("cannot be read"), 1);
    EXPECT_EQ(view.lists[ViewList::ActiveRings][0], rows[0]);
    EXPECT_EQ(LogLinesWith("ring PICK_RING (key 3005) can be read again").size(), 1u);
    // Its traffic is read again.
    Beat(kModPick, 4242);
    Tick();
    EXPECT_TRUE(manager->Heard(Position("pick_ew")));
}

TEST_F(ManagerTest, ARingMissingAtTheStartIsShownAsSuch) {
    Write("startstop.d",
          " nRing 3\n Ring PICK_RING 64\n Ring STATUS_RING 64\n Ring WAVE_RING 64\n"
          " MyModuleId MOD_STARTSTOP\n HeartbeatInt 15\n");
    Write("earthworm.d",
          "Ring PICK_RING 3005\nRing STATUS_RING 3040\nRing WAVE_RING 3010\n"
          "Module MOD_KORVANE 2\nModule MOD_STARTSTOP 5\n");
    ASSERT_TRUE(Load());
    const std::vector<std::string>& rows = view.lists[ViewList::ActiveRings];
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(rows[2].ends_with("k  (cannot be read: ring 3010 does not exist)")) << rows[2];
    EXPECT_FALSE(rows[0].ends_with(")")) << rows[0];
    Tick(30);
    ASSERT_EQ(std::count_if(view.events.begin(), view.events.end(),
                            [](const std::string& e) {
                                return e.find("Ring WAVE_RING (key 3010) cannot be read") !=
                                       std::string::npos;
                            }),
              1);
}

TEST_F(ManagerTest, DelayedStartAndDailyReport) {
    settings.insert(settings.find("[RingControl]"), "DailyEmailStatusHour=6\n");
    clock.SetNow(DateTime::FromParts(2003, 3, 22, 5, 59, 0));
    ASSERT_TRUE(Load());
    Taken(kStatusRing, kStatus);
    auto subjects = [&] {
        std::vector<std::string> s;
        for (const StatusMessage& m : StatusMessages()) {
            s.push_back(m.Subject);
        }
        return s;
    };
    EXPECT_TRUE(manager->DelayedStartTick());
    std::vector<StatusMessage> start = StatusMessages();
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0].Subject, "Lumivex starting");
    EXPECT_EQ(start[0].Recipient, "ops@example.org");
    EXPECT_EQ(start[0].Body,
              std::vector<std::string>{"Lumivex manager starting at " + clock.Now().Text()});
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(manager->DelayedStartTick());
    }
    EXPECT_TRUE(subjects().empty());
    EXPECT_FALSE(manager->DelayedStartTick());  // the fifth: the report, then stopped
    EXPECT_EQ(subjects(), std::vector<std::string>{"Current Lumivex status"});

    manager->DailyReportTick();  // 05:59
    EXPECT_TRUE(subjects().empty());
    clock.SetNow(DateTime::FromParts(2003, 3, 22, 6, 0, 30));
    manager->DailyReportTick();
    EXPECT_EQ(subjects().size(), 1u);
    clock.SetNow(DateTime::FromParts(2003, 3, 22, 6, 1, 30));
    manager->DailyReportTick();
    clock.SetNow(DateTime::FromParts(2003, 3, 22, 7, 0, 0));
    manager->DailyReportTick();
    EXPECT_TRUE(subjects().empty());
    clock.SetNow(DateTime::FromParts(2003, 3, 23, 6, 0, 0));
    manager->DailyReportTick();
    EXPECT_EQ(subjects().size(), 1u);
}

TEST_F(ManagerTest, WatchTimerCleansFirstAtOnceThenOncePerHourFromMinuteThreeAndLogsTheLabel) {
    LoggingView logging(program.Logger, Manager::kWindowSource);
    useView = &logging;
    const std::string data = dir + "/data";
    std::filesystem::create_directories(data);
    // Four data files, oldest first, and one the mask does not select.
    const auto now = std::filesystem::file_time_type::clock::now();
    auto make = [&](const std::string& name, int hoursOld) {
        std::ofstream(data + "/" + name) << name;
        std::filesystem::last_write_time(data + "/" + name, now - std::chrono::hours(hoursOld));
    };
    make("a.dat", 5);
    make("b.dat", 4);
    make("c.dat", 3);
    make("d.dat", 2);
    make("old.txt", 9);
    settings.insert(settings.find("[RingControl]"),
                    "WatchedDir=\"" + data +
                        "\",\"*.dat\", 1000000000, 0,False, 2,True, 30,False,0,0,0,False,False,"
                        "False\nWatchedDir=\"" +
                        dir +
                        "/gone\",\"*.*\", 1, 0,False, 1,True, 30,False,0,0,0,False,False,"
                        "False\n");
    ASSERT_TRUE(Load());
    auto present = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(data)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> all{"a.dat", "b.dat", "c.dat", "d.dat", "old.txt"};

    EXPECT_EQ(present(), all);
    // The first tick after loading cleans, even in minutes 0 to 2 of an hour.
    clock.SetNow(DateTime::FromParts(2003, 3, 22, 10, 2, 59));
    EXPECT_TRUE(manager->WatchTimerTick());
    EXPECT_EQ(present(), (std::vector<std::string>{"c.dat", "d.dat", "old.txt"}));
    EXPECT_EQ(manager->WatchedDirs().Item(1)->dtLastProcessed, clock.Now());
    EXPECT_EQ(manager->WatchPage().LastCleanHour(), 10);
    EXPECT_EQ(LogLinesWith("\tKorvane\t99999\tCleaning " + data + "/*.dat at 10:02:59").size(), 1u);
    EXPECT_EQ(LogLinesWith("\tKorvane\t99999\tCleaning finished").size(), 1u);
    // The missing directory fails alone and its label text is logged.
    EXPECT_EQ(LogLinesWith("\tKorvane\t99999\tDisk cleaning error at " + clock.Now().Text() +
                           " for " + dir + "/gone")
                  .size(),
              1u);

    // Later ticks of the same hour leave new files alone, so do minutes 0 to 2 of the next;
    // its minute 3 cleans.
    make("e.dat", 1);
    clock.SetNow(DateTime::FromParts(2003, 3, 22, 10, 59, 0));
    manager->WatchTimerTick();
    EXPECT_EQ(present().size(), 4u);
    clock.SetNow(DateTime::FromParts(2003, 3, 22, 11, 2, 59));
    manager->WatchTimerTick();
    EXPECT_EQ(present().size(), 4u);
    clock.SetNow(DateTime::FromParts(2003, 3, 22, 11, 3, 0));
    manager->WatchTimerTick();
    EXPECT_EQ(present(), (std::vector<std::string>{"d.dat", "e.dat", "old.txt"}));
    EXPECT_EQ(LogLinesWith("Cleaning finished").size(), 2u);
}

TEST_F(ManagerTest, ModuleDownIndicator) {
    ASSERT_TRUE(Load());
    manager->ModuleDownTick();  // nothing has beaten yet
    EXPECT_TRUE(view.restoreFlash);
    EXPECT_EQ(view.restoreColour, kLightRed);
    Beat(kModPick, 1);
    Beat(kModBinder, 2);
    Tick();
    manager->ModuleDownTick();  // eqproc is allowed to be absent
    EXPECT_FALSE(view.restoreFlash);
    EXPECT_EQ(view.restoreColour, kLightGreen);
}

// The headless log says which modules are down whenever that changes, and which came back; it
// names no window, for there is none.
TEST_F(ManagerTest, HeadlessLogNamesTheModulesDownAndBack) {
    LoggingView logging(program.Logger, Manager::kWindowSource);
    useView = &logging;
    ASSERT_TRUE(Load());
    EXPECT_TRUE(LogLinesWith("Window:").empty());
    auto said = [&] {
        std::vector<std::string> texts;
        for (const std::string& line : LogLines()) {
            if (line.find("should always run") != std::string::npos) {
                texts.push_back(line.substr(line.rfind('\t') + 1));
            }
        }
        return texts;
    };
    manager->ModuleDownTick();
    manager->ModuleDownTick();  // no change, no line
    Beat(kModPick, 1);
    Tick();
    manager->ModuleDownTick();
    Beat(kModPick, 1);
    Beat(kModBinder, 2);
    Tick();
    manager->ModuleDownTick();
    EXPECT_EQ(said(),
              (std::vector<std::string>{
                  "Stopped, but should always run: pick_ew pick.d, binder_ew binder.d",
                  "Stopped, but should always run: binder_ew binder.d; running again: pick_ew "
                  "pick.d",
                  "Every module that should always run is running; running again: binder_ew "
                  "binder.d"}));
    EXPECT_TRUE(manager->ModulesDown().empty());
}

// A request to end during the wait at the start of loading ends the program there, in order.
TEST_F(ManagerTest, EndDuringTheWaitOfLoadingEndsAtOnce) {
    duringWait = [this] { manager->EndProgram(); };
    EXPECT_FALSE(Load());
    EXPECT_EQ(exitCodes, std::vector<int>{0});
    EXPECT_FALSE(manager->Loaded());
    EXPECT_TRUE(manager->Modules().empty());
    // Nothing of the load ran: the log file never got its name and holds the last lines.
    EXPECT_TRUE(LogLines().empty());
    EXPECT_EQ(program.Logger.HeldLines(), 2u);
    EXPECT_TRUE(server.Starts().empty());
}

// Lines written before the log file has its name go to that file, not to one named by the date.
TEST_F(ManagerTest, EarlyLinesGoToTheNamedLogFile) {
    settings += "ModuleName=MOD_NOPE\n";
    Write("earthworm.d",
          "Ring PICK_RING 3005\nRing STATUS_RING 3040\nModule MOD_PICK 3\n"
          "Modul MOD_TYPO 9\nModule MOD_BINDER 4\nModule MOD_STARTSTOP 5\n"
          "Module MOD_EQPROC 6\n");
    ASSERT_TRUE(Load());
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(logs)) {
        files.push_back(entry.path().filename().string());
    }
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].rfind("qzKorvane255.log_", 0), 0u) << files[0];
    EXPECT_EQ(LogLinesWith("module name MOD_NOPE is not in the name files").size(), 1u);
    EXPECT_EQ(program.Logger.HeldLines(), 0u);
}

TEST_F(ManagerTest, EndProgramUnloadsThenLogsTheLastLine) {
    ASSERT_TRUE(Load());
    control.RequestShutdown();
    EXPECT_EQ(exitCodes, std::vector<int>{0});
    EXPECT_TRUE(manager->Modules().empty());
    std::vector<std::string> lines = LogLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[lines.size() - 2].find("\tKorvane\t06001\tForm unloading"), std::string::npos);
    EXPECT_NE(lines.back().find("\tqzKorvane\t07001\tProgram terminating"), std::string::npos);
    manager->EndProgram();  // once only
    EXPECT_EQ(exitCodes.size(), 1u);
}

TEST_F(ManagerTest, WindowButtons) {
    ASSERT_TRUE(Load());
    backend->windows.push_back({7, "pick_ew pick.d - console", 100});
    backend->windows.push_back({8, "binder_ew binder.d", 101});
    manager->ShowWindowButton();  // no selection
    EXPECT_TRUE(backend->calls.empty());
    view.selectedRow = 1;
    manager->ShowWindowButton();
    manager->MinimizeWindowButton();
    EXPECT_EQ(backend->calls, (std::vector<std::string>{"restore 7", "front 7", "minimize 7"}));
    backend->calls.clear();
    manager->MinimizeAllWindows();
    EXPECT_EQ(backend->calls, (std::vector<std::string>{"minimize 7", "minimize 8"}));
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

using namespace korvane::testing;

constexpr uint8_t kTableRequest = 108;
constexpr uint8_t kTable = 109;

// The start-up program's table answers for modules Korvane has not heard beat.
class ProcessTableTest : public ::testing::Test, public CoreFixture {
  protected:
    ProcessTableTest() {
        std::ifstream in(params + "/earthworm_global.d");
        std::string names((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Write("earthworm_global.d",
              names + "Message TYPE_REQSTATUS 108\nMessage TYPE_STATUS 109\n");
        settings.replace(settings.find("MaxMessageSize=1024"), 19, "MaxMessageSize=8192");
    }

    void Tick(int seconds = 1) {
        for (int i = 0; i < seconds; ++i) {
            clock.Advance(1);
            manager->MainTimerTick();
        }
    }

    void Answer(const std::string& rows) {
        Put(kPickRing, kInst, kModStartStop, kTable,
            "\n        Hostname-OS:            test\n\n"
            "  Process  Process               Class/    CPU\n"
            "   Name      Id      Status     Priority   Used    Argument\n"
            "  -------  -------   ------     --------   ----    --------\n"
            "startstop     4711    Alive      OTHER/ 0  00:00:00  startstop.d\n" +
                rows);
    }

    // The start-up program's two beats a minute, so that only the picker falls silent.
    void TickBeating(int seconds) {
        for (int i = 0; i < seconds; ++i) {
            if (i % 15 == 0) {
                Put(kPickRing, kInst, kModStartStop, kHeartbeat, "1048334400\n");
                Beat(kModBinder, 5151);
            }
            Tick();
        }
    }
};

// Korvane restarted while the picker hangs: it never hears it beat, learns its process from the
// start-up program's table, and asks for its restart one allowance after the watch began.
TEST_F(ProcessTableTest, AModuleSilentWhenKorvaneStartsIsRestartedOneAllowanceLater) {
    ASSERT_TRUE(Load());
    const DateTime watchStart = clock.Now();
    Tick();
    std::vector<RingMessage> asked = Taken(kPickRing, kTableRequest);
    ASSERT_EQ(asked.size(), 1u) << "the table is asked for at the start";
    EXPECT_EQ(asked[0].text, "2\n");
    EXPECT_EQ(asked[0].logo.mod, 2);
    Answer(
        "  pick_ew     4242    Alive      OTHER/ 0  00:00:05  pick.d\n"
        "binder_ew     5151    Alive      OTHER/ 0  00:00:05  binder.d\n");
    Tick();
    const int pick = 2;
    EXPECT_EQ(manager->Module(pick).ProcessId(), 4242u);
    Taken(kStatusRing, kStatus);
    TickBeating(207);  // 209 s since the watch began
    EXPECT_FALSE(manager->Module(pick).Restarting());
    TickBeating(2);
    ASSERT_TRUE(manager->Module(pick).Restarting());
    std::vector<RingMessage> requests = Taken(kPickRing, kRestart);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].text, "4242\n");
    std::vector<StatusMessage> notices =
        StatusMessagesAbout("Attempting restart of pick_ew pick.d");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].Body.at(3),
              "Hung process id 4242, silent since Korvane started at " + watchStart.Text());
    EXPECT_TRUE(LogLinesWith("no processid").empty());
    // The table no longer asked for once every process id is known.
    Taken(kPickRing, kTableRequest);
    Beat(kModPick, 4343);
    TickBeating(60);
    EXPECT_TRUE(Taken(kPickRing, kTableRequest).empty());
}

// A module that dies before its first beat: another process of it is listed later, and its
// allowance runs from that process's start ("never beat since it was started").
TEST_F(ProcessTableTest, AModuleThatNeverBeatIsRestartedOneAllowanceAfterItsStart) {
    ASSERT_TRUE(Load());
    Tick();
    Answer("  pick_ew     4242    Dead                           pick.d\n");
    Tick();
    TickBeating(100);
    // Started again by someone else 100 s into the watch; this host shows it 2 s old.
    processes = {[] {
        LocalProcess p;
        p.pid = 4300;
        p.parent = 4711;
        p.argv = {"pick_ew", "pick.d"};
        p.ageSeconds = 2;
        return p;
    }()};
    Answer("  pick_ew     4300    Alive      OTHER/ 0  00:00:00  pick.d\n");
    const DateTime started = clock.Now().AddSeconds(1 - 2);  // read at the next second
    Tick();
    EXPECT_EQ(manager->Module(2).ProcessId(), 4300u);
    Taken(kStatusRing, kStatus);
    TickBeating(207);
    EXPECT_FALSE(manager->Module(2).Restarting());
    TickBeating(2);
    ASSERT_TRUE(manager->Module(2).Restarting());
    EXPECT_EQ(Taken(kPickRing, kRestart).at(0).text, "4300\n");
    EXPECT_EQ(StatusMessagesAbout("Attempting restart of pick_ew pick.d").at(0).Body.at(3),
              "Hung process id 4300, never beat since it was started at " + started.Text());
}

// Two modules hung together: the start-up program reads one message a second, so the second
// request follows the first after a pause, and each one's comeback is counted from its own put.
TEST_F(ProcessTableTest, RequestsForTheStartUpProgramAreSpaced) {
    ASSERT_TRUE(Load());
    Beat(kModPick, 4242);
    Beat(kModBinder, 5151);
    Tick(3);  // the table asked for at the start is 2 s behind
    manager->RequestRestart(2);
    manager->RequestRestart(3);
    EXPECT_EQ(Taken(kPickRing, kRestart).size(), 1u) << "the first at once";
    EXPECT_TRUE(manager->Module(3).Restarting());
    Tick();
    EXPECT_TRUE(Taken(kPickRing, kRestart).empty());
    Tick();
    std::vector<RingMessage> second = Taken(kPickRing, kRestart);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].text, "5151\n");
    // Both back within their allowances: no notice that one did not come back, no request again.
    Tick(150);
    Beat(kModPick, 4343);
    Beat(kModBinder, 5252);
    for (int i = 0; i < 600; i += 15) {
        Beat(kModPick, 4343);
        Beat(kModBinder, 5252);
        Put(kPickRing, kInst, kModStartStop, kHeartbeat, "1048334400\n");
        Tick(15);
    }
    EXPECT_TRUE(Taken(kPickRing, kRestart).empty());
    EXPECT_TRUE(StatusMessagesAbout("pick_ew pick.d did not come back after a restart").empty());
    EXPECT_EQ(LogLinesWith("is back with pid").size(), 2u);
}

// A restart that the start-up program lost: the table still lists the same process when the
// comeback is due, and the request goes out again, said in the log.
TEST_F(ProcessTableTest, ALostRequestIsSentAgain) {
    ASSERT_TRUE(Load());
    Beat(kModPick, 4242);
    Tick(3);
    manager->RequestRestart(2);
    ASSERT_EQ(Taken(kPickRing, kRestart).size(), 1u);
    Tick(20);
    Answer("  pick_ew     4242    Alive      OTHER/ 0  00:00:05  pick.d\n");
    Tick(194);  // 210 s allowance and 4 s for the start-up program
    std::vector<RingMessage> again = Taken(kPickRing, kRestart);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].text, "4242\n");
    EXPECT_EQ(LogLinesWith("did not come back after the restart requested at ").size(), 1u);
    EXPECT_EQ(LogLinesWith("sending the restart command again for process 4242").size(), 1u);
}

}  // namespace
}  // namespace korvane
