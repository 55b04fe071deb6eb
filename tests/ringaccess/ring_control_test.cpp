/*
 * Drives RingControl and its RingPutter against real shared-memory rings, with the tests playing
 * the other programs on the ring through plain tport calls. Two fixtures prepare the ground: one
 * with rings of the library's own format in a private namespace, one with Earthworm-format rings
 * and a flag ring. Both write name files and settings, hand them to the control and then call
 * Start, and collect what the control reports in problems_. Heartbeats and reattaching follow a
 * FakeClock that moves when a test advances it, while puts in the background run in real time and
 * are waited for by polling.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ew_layout.h"
#include "ew_support.h"
#include "foundations/Clock.h"
#include "ringaccess/RingControl.h"
#include "transport.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// The keys have to agree with the Ring lines that SetUp writes to earthworm.d. NO_RING, 3099, is
// named there too but no ring is created for it, which the tests for a missing ring use.
constexpr int16_t kPickRing = 3005;
constexpr int16_t kStatusRing = 3040;
// Created with 2048 bytes, small enough for a test to lap its reader.
constexpr int16_t kTinyRing = 3050;

// Rings in a namespace of this test process, name files and settings in a
// scratch folder.
class RingControlTest : public testing::Test {
  protected:
    // Order matters: the environment comes before the first ring is created, the rings and files
    // before the control starts, and the Problem callback before Start, so that complaints made
    // while starting are caught.
    void SetUp() override {
        // A random part too: rings a killed run left under a process id used again
        // must not stand in the way.
        ns_ = "ctl" + std::to_string(getpid()) + "_" +
              std::to_string(std::random_device{}() % 1000000);
        setenv("KV_RING_NAMESPACE", ns_.c_str(), 1);
        setenv("KV_RING_FORMAT", "own", 1);
        setenv("EW_INSTALLATION", "INST_TEST", 1);
        dir_ = fs::temp_directory_path() / ("ringcontrol." + ns_);
        fs::create_directories(dir_);
        Write("earthworm_global.d",
              "Installation INST_WILDCARD 0\nInstallation INST_TEST 42\n"
              "Message TYPE_WILDCARD 0\nMessage TYPE_HEARTBEAT 3\nMessage TYPE_PICK_SCNL 8\n");
        Write("earthworm.d",
              "Ring PICK_RING 3005\nRing STATUS_RING 3040\nRing TINY_RING 3050\n"
              "Ring NO_RING 3099\nModule MOD_WILDCARD 0\nModule MOD_KORVANE 2\n"
              "Module MOD_PICK 3\nModule MOD_BINDER 4\n"
              "Message TYPE_RESTART 107\nMessage TYPE_KVSTATUS 150\n");
        Write("settings.ini",
              "[Korvane]\nEmailRecipient=x\n[RingControl]\nHeartbeatRing=STATUS_RING\n"
              "HeartbeatInterval=30\nMaxMessageSize=1024\n");
        // The order fixes the indexes of rings_: tests reach the pick ring as rings_[0]. Create
        // uses ASSERT, which on failure leaves Create but not SetUp.
        Create(kPickRing, 64 * 1024);
        Create(kStatusRing, 64 * 1024);
        Create(kTinyRing, 2048);

        control_.SetNameFiles((dir_ / "earthworm.d").string(),
                              (dir_ / "earthworm_global.d").string());
        control_.SettingsFileName((dir_ / "settings.ini").string());
        control_.Problem = [this](const std::string& text) { problems_.push_back(text); };
        control_.Start();
    }

    // Destroys the rings through the handles kept in rings_. A test that creates a ring anew has
    // to store the new handle there, or the new ring would be left behind.
    void TearDown() override {
        for (SHM_INFO& ring : rings_) {
            tport_destroy(&ring);
        }
        fs::remove_all(dir_);
    }

    // Replaces a file of the same name. The stream is a temporary, so the file is written out and
    // closed by the end of the statement, before the control can read it.
    void Write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name) << text;
    }

    void Create(long key, long bytes) {
        SHM_INFO ring{};
        ASSERT_EQ(tport_create(&ring, bytes, key), 0) << tport_error();
        rings_.push_back(ring);
    }

    // Plays another program on the ring. The parameters come as installation, module, type, but
    // MSG_LOGO is filled as type, module, installation. The attachment lasts for one message, yet
    // the numbering of a logo goes on from one call to the next.
    void Put(long key, uint8_t inst, uint8_t mod, uint8_t type, const std::string& text) {
        SHM_INFO ring{};
        ASSERT_EQ(tport_attach(&ring, key), 0);
        MSG_LOGO logo{type, mod, inst};
        ASSERT_EQ(tport_putmsg(&ring, &logo, static_cast<long>(text.size()), text.data()), PUT_OK);
        tport_detach(&ring);
    }

    std::string ns_;
    fs::path dir_;
    std::vector<SHM_INFO> rings_;
    // Declared ahead of control_, which is constructed with it: members are built in the order of
    // declaration.
    FakeClock clock_;
    RingControl control_{clock_};
    std::vector<std::string> problems_;
};

// The settings name neither module nor installation, so the default module name and
// EW_INSTALLATION decide. The ids come from both name files together: type 3 is in the global
// file, 107 and 150 in the other.
TEST_F(RingControlTest, IdentityAndLookups) {
    EXPECT_EQ(control_.OwnModuleId(), 2);  // MOD_KORVANE by default
    EXPECT_EQ(control_.OwnInstId(), 42);
    const RingInfo& info = control_.Info();
    EXPECT_EQ(info.RingKeyOf("STATUS_RING"), kStatusRing);
    EXPECT_EQ(info.RingNameOf(kPickRing), "PICK_RING");
    EXPECT_EQ(info.TypeIdOf(HeartbeatMessage::TypeName), 3);
    EXPECT_EQ(info.TypeIdOf(RestartRequest::TypeName), 107);
    EXPECT_EQ(info.TypeIdOf(StatusMessage::TypeName), 150);
    // A name that is in neither file gives 255, not 0, which would be the wildcard.
    EXPECT_EQ(info.TypeIdOf("TYPE_NONE"), 255);
    EXPECT_EQ(info.ModuleIdOf("MOD_BINDER"), 4);
    EXPECT_EQ(info.InstIdOf("INST_TEST"), 42);
    EXPECT_TRUE(problems_.empty());
}

TEST_F(RingControlTest, WildcardReadsEveryLogoInOrderKorvanesOwnIncluded) {
    control_.Rings().AddRing(kPickRing, "PICK_RING");
    Put(kPickRing, 42, 3, 8, "pick one");
    Put(kPickRing, 42, 2, 3, "1 1\n");  // Korvane's own heartbeat
    Put(kPickRing, 7, 4, 3, "100 55\n");
    Put(kPickRing, 42, 3, 8, "pick two");
    Put(kPickRing, 7, 4, 3, "101 55\n");
    Put(kPickRing, 42, 3, 8, "pick three");

    TransportMessage msg;
    // The result tells whether there was something to hand over, 1 or 0; the condition of the
    // message itself is in GetStatus.
    ASSERT_EQ(control_.GetMessage(kPickRing, msg, 3), 1);
    EXPECT_EQ(msg.GetStatus, 1);
    EXPECT_EQ(msg.MsgText, "pick one");
    EXPECT_EQ(msg.MsgSequence, 0);
    // Korvane's own heartbeat is traffic of the ring like any other.
    ASSERT_EQ(control_.GetMessage(kPickRing, msg, 3), 1);
    EXPECT_EQ(msg.MsgInstId, 42);
    EXPECT_EQ(msg.MsgModId, 2);
    EXPECT_EQ(msg.MsgType, 3);
    EXPECT_EQ(msg.MsgText, "1 1\n");
    ASSERT_EQ(control_.GetMessage(kPickRing, msg, 3), 1);
    EXPECT_EQ(msg.MsgInstId, 7);
    EXPECT_EQ(msg.MsgModId, 4);
    EXPECT_EQ(msg.MsgType, 3);
    EXPECT_EQ(msg.MsgLength, 7);
    ASSERT_EQ(control_.GetMessage(kPickRing, msg, 3), 1);
    EXPECT_EQ(msg.MsgText, "pick two");
    // The fourth message of the ring, but the second from installation 42, module 3, type 8.
    // Numbers count per logo from 0, hence 1.
    EXPECT_EQ(msg.MsgSequence, 1);
    EXPECT_EQ(msg.RingKey, kPickRing);
    // Asked for heartbeat texts only: the pick comes with its length alone.
    using TextOf = RingControl::TextOf;
    ASSERT_EQ(control_.GetMessage(kPickRing, msg, 3, TextOf::Heartbeats), 1);
    EXPECT_EQ(msg.MsgText, "101 55\n");
    ASSERT_EQ(control_.GetMessage(kPickRing, msg, 3, TextOf::Heartbeats), 1);
    EXPECT_EQ(msg.MsgType, 8);
    // The length is still that of the full text, "pick three" with 10 characters, although the
    // text was left out.
    EXPECT_EQ(msg.MsgLength, 10);
    EXPECT_EQ(msg.MsgText, "");
    EXPECT_EQ(control_.GetMessage(kPickRing, msg, 3), 0);
}

TEST_F(RingControlTest, FilterTextSelectsLogos) {
    control_.Rings().AddRing(kPickRing, "PICK_RING");
    RingSetMember& member = control_.Rings().Members().front();
    const NameTables& tables = control_.Rings().Tables();
    // The filter text has three fields joined by "::", each a number and a quoted name, for
    // installation, module and type.
    EXPECT_TRUE(member.SetWatchMsgLogosClone(
        "0000,\"INST_WILDCARD\"::0000,\"MOD_WILDCARD\"::0000,\"TYPE_WILDCARD\"", tables));
    EXPECT_EQ(member.Filter(), LogoFilter{});
    // Shows which half of a field counts. MOD_PICK is in the tables, so its id 3 is taken in spite
    // of the 0000; NOT_A_TYPE is unknown, so the number 8 stands. The result is {0, 3, 8}.
    EXPECT_TRUE(member.SetWatchMsgLogosClone(
        "0000,\"INST_WILDCARD\"::0000,\"MOD_PICK\"::0008,\"NOT_A_TYPE\"", tables));
    EXPECT_EQ(member.Filter(), (LogoFilter{0, 3, 8}));
    // In turn: empty, two fields, a name without quotes, a number that is none, 999, which does
    // not fit an id of one byte, and four fields.
    for (const char* bad : {"", "0000,\"A\"::0000,\"B\"", "0000,A::0000,\"B\"::0000,\"C\"",
                            "x,\"A\"::0000,\"B\"::0000,\"C\"", "0000,\"A\"::0000,\"B\"::0999,\"C\"",
                            "0,\"A\"::0,\"B\"::0,\"C\"::0,\"D\""}) {
        EXPECT_FALSE(member.SetWatchMsgLogosClone(bad, tables)) << bad;
        // A refused text leaves the filter set before it in force.
        EXPECT_EQ(member.Filter(), (LogoFilter{0, 3, 8})) << bad;
    }

    // Two near misses and one match for {0, 3, 8}: the first has the wrong module, the second the
    // wrong type. Neither is handed over, not even as an empty result in between.
    Put(kPickRing, 42, 4, 8, "binder pick");
    Put(kPickRing, 42, 3, 3, "pick heartbeat");
    Put(kPickRing, 42, 3, 8, "pick pick");
    TransportMessage msg;
    ASSERT_EQ(control_.GetMessage(kPickRing, msg, 3), 1);
    EXPECT_EQ(msg.MsgText, "pick pick");
    EXPECT_EQ(control_.GetMessage(kPickRing, msg, 3), 0);
}

TEST_F(RingControlTest, PutCarriesSenderIdsAndFlushCounts) {
    control_.Rings().AddRing(kPickRing, "PICK_RING");
    control_.Rings().AddRing(kStatusRing, "STATUS_RING");
    Put(kPickRing, 1, 1, 1, "a");
    Put(kPickRing, 1, 1, 1, "b");
    Put(kStatusRing, 1, 1, 1, "c");
    // The count is the sum over the rings of the set, two and one. The second call finds nothing,
    // so the first one really moved the reading position forward.
    EXPECT_EQ(control_.FlushRings(), 3);
    EXPECT_EQ(control_.FlushRings(), 0);

    TransportMessage out;
    out.RingKey = kStatusRing;
    // PutMessage takes the sender from the message, so the caller fills in the ids of its own.
    out.MsgInstId = control_.OwnInstId();
    out.MsgModId = control_.OwnModuleId();
    out.MsgType = 150;
    out.MsgText = "status text";
    EXPECT_TRUE(control_.PutMessage(out));

    TransportMessage in;
    // The first message read is the one just put, not "c", which was waiting before the flush.
    ASSERT_EQ(control_.GetMessage(kStatusRing, in, 3), 1);
    EXPECT_EQ(in.MsgInstId, 42);
    EXPECT_EQ(in.MsgModId, 2);
    EXPECT_EQ(in.MsgType, 150);
    EXPECT_EQ(in.MsgText, "status text");
}

TEST_F(RingControlTest, StatusForTooBigLappedAndMissingRings) {
    control_.Rings().AddRing(kPickRing, "PICK_RING");
    control_.Rings().AddRing(kTinyRing, "TINY_RING");
    TransportMessage msg;

    // Larger than MaxMessageSize: -3 with logo and length, then the next one.
    Put(kPickRing, 42, 3, 8, std::string(1500, 'x'));
    // Put before the oversized message is read, to show that the control steps over that one and
    // does not stop at it.
    Put(kPickRing, 42, 3, 8, "after");
    ASSERT_EQ(control_.GetMessage(kPickRing, msg, 3), 1);
    EXPECT_EQ(msg.GetStatus, TransportMessage::kUnusable);
    EXPECT_EQ(msg.MsgLength, 1500);
    EXPECT_EQ(msg.MsgModId, 3);
    EXPECT_TRUE(msg.MsgText.empty());
    ASSERT_EQ(control_.GetMessage(kPickRing, msg, 3), 1);
    EXPECT_EQ(msg.GetStatus, TransportMessage::kGood);
    EXPECT_EQ(msg.MsgText, "after");

    // Lapped on a small ring: one message flagged as after a miss, then good.
    ASSERT_EQ(control_.GetMessage(kTinyRing, msg, 3), 0);  // attached, nothing waiting
    // At 49 or 50 characters apiece the texts alone come to 4990 bytes, more than twice the ring.
    // The oldest are overwritten before the control reads again.
    for (int i = 0; i < 100; ++i) {
        Put(kTinyRing, 42, 3, 8, "message " + std::to_string(i) + std::string(40, '.'));
    }
    ASSERT_EQ(control_.GetMessage(kTinyRing, msg, 3), 1);
    EXPECT_EQ(msg.GetStatus, TransportMessage::kMissed);
    // A gap that comes from lost messages must not be taken for a sender that has started again.
    EXPECT_FALSE(msg.NumberingRestarted);
    int good = 0;
    while (control_.GetMessage(kTinyRing, msg, 3) == 1) {
        EXPECT_EQ(msg.GetStatus, TransportMessage::kGood);
        EXPECT_EQ(msg.MsgText.rfind("message ", 0), 0u);
        ++good;
    }
    EXPECT_GT(good, 0);
    // The last call returned 0 and left msg as it was, so it still holds the newest message. The
    // loss is at the old end of the ring, not the new one.
    EXPECT_EQ(msg.MsgText.substr(0, 10), "message 99");

    // A ring that does not exist: said once, then read as empty.
    ASSERT_EQ(control_.GetMessage(3099, msg, 3), 1);
    EXPECT_EQ(msg.GetStatus, TransportMessage::kUnusable);
    EXPECT_EQ(control_.GetMessage(3099, msg, 3), 0);
    EXPECT_EQ(problems_.size(), 1u);
}

TEST_F(RingControlTest, HeartbeatFollowsTheTicks) {
    control_.Rings().AddRing(kPickRing, "PICK_RING");
    SHM_INFO reader{};
    ASSERT_EQ(tport_attach(&reader, kStatusRing), 0);
    // Collects the control's own heartbeats, type 3 from module 2 of installation 42. It empties
    // the ring of them, so a call returns what has been sent since the previous call.
    auto beats = [&reader] {
        std::vector<std::string> texts;
        MSG_LOGO want{3, 2, 42};
        MSG_LOGO logo{};
        long length = 0;
        char buffer[256];
        while (tport_getmsg(&reader, &want, 1, &logo, &length, buffer, sizeof buffer, nullptr) ==
               GET_OK) {
            texts.emplace_back(buffer, static_cast<size_t>(length));
        }
        return texts;
    };

    control_.Tick();
    EXPECT_TRUE(beats().empty());  // no beat before StartHeartbeat
    control_.StartHeartbeat(4242);
    control_.Tick();
    std::vector<std::string> got = beats();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], std::to_string(static_cast<long>(clock_.EpochSeconds())) + " 4242\n");

    // The interval in the settings is 30 s: nothing is due after 29, and one more second makes it
    // due.
    clock_.Advance(29);
    control_.Tick();
    EXPECT_TRUE(beats().empty());
    clock_.Advance(1);
    control_.Tick();
    EXPECT_EQ(beats().size(), 1u);
    // A wall-clock step does not change the rhythm; a stall gives one beat.
    clock_.AdvanceWall(-3600);
    // 300 s are ten intervals, but the missed beats are not made up for: two ticks give one beat.
    // The wall clock was set back an hour just before, so the rhythm must follow the monotonic
    // clock.
    clock_.AdvanceMonotonic(300);
    control_.Tick();
    control_.Tick();
    EXPECT_EQ(beats().size(), 1u);
    tport_detach(&reader);
}

TEST_F(RingControlTest, TerminateFlagRaisesShutdownOnce) {
    control_.Rings().AddRing(kPickRing, "PICK_RING");
    int raised = 0;
    control_.ShutdownRequested = [&raised] { ++raised; };
    TransportMessage msg;
    // Nothing is waiting; the read makes the control attach to the ring, whose flag it then looks
    // at in Tick.
    control_.GetMessage(kPickRing, msg, 3);
    control_.Tick();
    EXPECT_EQ(raised, 0);

    tport_putflag(&rings_[0], TERMINATE);
    // The flag stays set on the ring, so the second tick meets it again. Neither that tick nor the
    // explicit request afterwards may raise the callback a second time.
    control_.Tick();
    control_.Tick();
    EXPECT_EQ(raised, 1);
    control_.RequestShutdown();
    EXPECT_EQ(raised, 1);
}

TEST_F(RingControlTest, DialogsWithoutWindowsEndAtOnce) {
    int closed = 0;
    std::vector<std::string> chosen;
    control_.DialogClosed = [&closed] { ++closed; };
    control_.RingsChosen = [&chosen](const std::vector<std::string>& names) { chosen = names; };
    control_.ShowHeartbeatDialog(1);
    control_.ShowIdentityDialog();
    control_.ShowActiveRingsDialog();
    // The callback has run three times when the calls return, so a caller that waits for a dialog
    // to close is not left hanging without windows.
    EXPECT_EQ(closed, 3);
    control_.ChooseRings({"STATUS_RING"}, "Output Rings");
    // Index 0 is an empty filler, and the first chosen ring is at index 1.
    EXPECT_EQ(chosen, (std::vector<std::string>{"", "STATUS_RING"}));  // entries 1..n
}

// The start-up program started again: the ring is removed and created anew
// while Korvane reads it. Said once; the new ring is read from then on.
TEST_F(RingControlTest, RingCreatedAgainIsAttachedAfresh) {
    control_.Rings().AddRing(kPickRing, "PICK_RING");
    TransportMessage msg;
    Put(kPickRing, 42, 3, 8, "old ring");
    ASSERT_EQ(control_.GetMessage(kPickRing, msg, 3), 1);
    EXPECT_EQ(control_.GetMessage(kPickRing, msg, 3), 0);
    tport_destroy(&rings_[0]);
    // The new handle replaces the old one in rings_, so that TearDown destroys the new ring.
    ASSERT_EQ(tport_create(&rings_[0], 64 * 1024, kPickRing), 0);
    Put(kPickRing, 42, 3, 8, "new ring");
    // The very next read delivers from the new ring, with no empty or unusable result in between.
    ASSERT_EQ(control_.GetMessage(kPickRing, msg, 3), 1);
    EXPECT_EQ(msg.MsgText, "new ring");
    EXPECT_EQ(control_.GetMessage(kPickRing, msg, 3), 0);
    ASSERT_EQ(problems_.size(), 1u);
    EXPECT_NE(problems_[0].find("PICK_RING (key 3005) was removed or created again"),
              std::string::npos)
        << problems_[0];
}

TEST_F(RingControlTest, IdentityAndActiveRingsFromTheSettingsAndSavedBack) {
    Write("settings.ini",
          "[Korvane]\nEmailRecipient=x\n[RingControl]\nModuleName=MOD_BINDER\n"
          "Installation=INST_WILDCARD\nActiveRings=PICK_RING, NO_RING\nMaxMessageSize=1024\n");
    // A second control is used because control_ has already started with the settings that SetUp
    // wrote.
    RingControl control(clock_);
    control.SetNameFiles((dir_ / "earthworm.d").string(), (dir_ / "earthworm_global.d").string());
    control.SettingsFileName((dir_ / "settings.ini").string());
    control.Start();
    EXPECT_EQ(control.OwnModuleId(), 4);
    EXPECT_EQ(control.OwnInstId(), 0);  // the settings' installation, not EW_INSTALLATION's
    EXPECT_EQ(control.ActiveRings(), (std::vector<std::string>{"PICK_RING", "NO_RING"}));

    // A ring of the set that is not active is neither flushed nor read.
    control.Rings().AddRing(kPickRing, "PICK_RING");
    control.Rings().AddRing(kStatusRing, "STATUS_RING");
    control.Rings().Members()[0].SetWatchMsgLogosClone(
        R"(0000,"INST_WILDCARD"::0000,"MOD_WILDCARD"::0000,"TYPE_WILDCARD")",
        control.Rings().Tables());
    Put(kPickRing, 1, 1, 1, "a");
    Put(kStatusRing, 1, 1, 1, "b");
    // Both rings hold one message and the result is 1: the flush passes over the ring that is not
    // active.
    EXPECT_EQ(control.FlushRings(), 1);
    Put(kPickRing, 1, 1, 1, "c");
    Put(kStatusRing, 1, 1, 1, "d");
    TransportMessage msg;
    EXPECT_EQ(control.GetMessage(kStatusRing, msg, 3), 0);
    ASSERT_EQ(control.GetMessage(kPickRing, msg, 3), 1);
    EXPECT_EQ(msg.MsgText, "c");

    // An empty list means no restriction, not that no ring is active.
    control.SetActiveRings({});
    EXPECT_EQ(control.GetMessage(kStatusRing, msg, 3), 1);  // all rings again
    control.SetHeartbeat("PICK_RING", 20);
    control.SetIdentity("MOD_PICK", "");
    ASSERT_TRUE(control.SaveSettings());
    std::ifstream in(dir_ / "settings.ini");
    // The extra parentheses keep the line from being read as the declaration of a function.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Saving changes values where their keys stand and leaves the other section alone.
    // HeartbeatRing and HeartbeatInterval were not in the file, so they are added at the end of
    // their section.
    EXPECT_EQ(text,
              "[Korvane]\nEmailRecipient=x\n[RingControl]\nModuleName=MOD_PICK\n"
              "Installation=\nActiveRings=\nMaxMessageSize=1024\nHeartbeatRing=PICK_RING\n"
              "HeartbeatInterval=20\n");
}

// Without a settings file the defaults hold, and its absence is not itself among the problems. The
// module name cannot be resolved without name files, so the own id is 255.
TEST(RingControlSettings, DefaultsAndUnknownModule) {
    FakeClock clock;
    RingControl control(clock);
    std::vector<std::string> problems;
    control.Problem = [&problems](const std::string& text) { problems.push_back(text); };
    control.SetNameFiles("/nonexistent/earthworm.d", "/nonexistent/earthworm_global.d");
    control.SettingsFileName("/nonexistent/settings.ini");
    control.Start();
    EXPECT_EQ(control.ModuleName(), "MOD_KORVANE");
    EXPECT_EQ(control.HeartbeatInterval(), 30);
    EXPECT_EQ(control.OwnModuleId(), 255);
    EXPECT_EQ(problems.size(), 3u);  // two name files, one module name
}

// MaxMessageSize is taken between 1024 bytes and the largest ring; beyond, the default stays
// and the value is named as refused (and the reading buffer never outgrows the rings read).
TEST_F(RingControlTest, MaxMessageSizeWithinSaneBounds) {
    // The bounds themselves are accepted: 1073741824 is taken and one more is not. 65536 is the
    // default and also marks a refused value in the check below, so it cannot be used here as an
    // accepted one.
    const std::pair<std::string, size_t> cases[] = {
        {"1024", 1024},        {"1073741824", 1073741824},
        {"1073741825", 65536}, {"2147483647", 65536},
        {"1000", 65536},       {"-5", 65536},
    };
    for (const auto& [value, taken] : cases) {
        SCOPED_TRACE(value);
        Write("sizes.ini", "[RingControl]\nMaxMessageSize=" + value + "\n");
        const RingControlSettings read = ReadRingControlSettings((dir_ / "sizes.ini").string());
        EXPECT_EQ(read.maxMessageSize, taken);
        EXPECT_EQ(read.refused.size(), taken == 65536 ? 1u : 0u);
    }
    Write("sizes.ini", "[RingControl]\nMaxMessageSize=1073741824\n");
    control_.SettingsFileName((dir_ / "sizes.ini").string());
    // Starting the same control again makes it take up the new settings file. The limit is now 1
    // GB, while the ring read has 2048 bytes.
    control_.Start();
    control_.Rings().AddRing(kTinyRing, "TINY_RING");
    // 1500 bytes are above the 1024 that SetUp's settings allow, so the message arrives in full
    // just because the new limit is in force.
    const std::string big(1500, 'b');  // fits the 2048-byte ring
    Put(kTinyRing, 42, 3, 8, big);
    TransportMessage msg;
    ASSERT_EQ(control_.GetMessage(kTinyRing, msg, 3), 1);
    EXPECT_EQ(msg.MsgText, big);
}

// Korvane on Earthworm-format rings: a module of the flag ring, the faults of
// that format said in the log.
class RingControlEarthworm : public testing::Test {
  protected:
    // The name files are written with the keys of this run, and both the flag ring and the message
    // ring exist before the control starts. The ring joins the set after Start.
    void SetUp() override {
        setenv("EW_INSTALLATION", "INST_TEST", 1);
        keys_.params().Write("earthworm_global.d",
                             "Installation INST_TEST 42\nMessage TYPE_HEARTBEAT 3\n");
        keys_.params().Write("earthworm.d", "Ring FLAG_RING " + std::to_string(keys_.flag()) +
                                                "\nRing PICK_RING " + std::to_string(keys_[0]) +
                                                "\nModule MOD_KORVANE 2\n");
        keys_.params().Write("settings.ini", "[RingControl]\nHeartbeatRing=PICK_RING\n");
        ASSERT_EQ(tport_create_flag(), 0) << tport_error();
        ASSERT_EQ(tport_create(&ring_, 64 * 1024, keys_[0]), 0) << tport_error();
        std::string dir = keys_.params().path();
        control_.SetNameFiles(dir + "/earthworm.d", dir + "/earthworm_global.d");
        control_.SettingsFileName(dir + "/settings.ini");
        control_.Problem = [this](const std::string& text) { problems_.push_back(text); };
        control_.Start();
        control_.Rings().AddRing(Key(), "PICK_RING");
        control_.ShutdownRequested = [this] { ++shutdowns_; };
    }
    void TearDown() override {
        tport_destroy(&ring_);
        tport_destroy_flag();
    }
    int16_t Key() const { return static_cast<int16_t>(keys_[0]); }
    // Puts through the fixture's own handle, as type 8 from module 3 of installation 42. After a
    // test has destroyed the ring, ring_ must hold the new one before this is called again.
    void Put(const std::string& text) {
        MSG_LOGO logo{8, 3, 42};
        ASSERT_EQ(tport_putmsg(&ring_, &logo, static_cast<long>(text.size()), text.data()), PUT_OK);
    }
    std::string Problems() const {
        std::string all;
        for (const std::string& p : problems_)
            all += p + "\n";
        return all;
    }
    // Ticks the control until a problem holds text; false after a minute without.
    bool TickUntil(const std::string& text) {
        // Polls in real time, because the puts it waits for run in the background. The fake clock
        // stands still meanwhile, so the repeated ticks do not make further heartbeats due.
        return kvtest::Until(60, [&] { return Problems().find(text) != std::string::npos; },
                             {std::chrono::milliseconds(100), [&] { control_.Tick(); }});
    }

    kvtest::EwKeys keys_{2};  // the second for a ring of a test's own
    SHM_INFO ring_{};
    FakeClock clock_;
    RingControl control_{clock_};
    std::vector<std::string> problems_;
    int shutdowns_ = 0;
};

TEST_F(RingControlEarthworm, RingCreatedAgainIsAttachedAfresh) {
    TransportMessage msg;
    Put("old ring");
    ASSERT_EQ(control_.GetMessage(Key(), msg, 3), 1);
    EXPECT_EQ(control_.GetMessage(Key(), msg, 3), 0);
    tport_destroy(&ring_);
    ASSERT_EQ(tport_create(&ring_, 64 * 1024, keys_[0]), 0);
    Put("new ring");
    ASSERT_EQ(control_.GetMessage(Key(), msg, 3), 1);
    EXPECT_EQ(msg.MsgText, "new ring");
    EXPECT_EQ(control_.GetMessage(Key(), msg, 3), 0);
    // The heartbeat goes to the new ring too.
    control_.StartHeartbeat(getpid());
    control_.Tick();
    SHM_INFO reader{};
    ASSERT_EQ(tport_attach(&reader, keys_[0]), 0);
    MSG_LOGO any{0, 0, 0}, logo;
    long length = 0;
    char buf[256];
    int rc;
    bool beat = false;
    // Goes through the whole ring, past "new ring", and looks for type 3 from module 2, which is
    // the control's heartbeat.
    while ((rc = tport_getmsg(&reader, &any, 1, &logo, &length, buf, sizeof buf, nullptr)) !=
           GET_NONE) {
        beat = beat || (logo.type == 3 && logo.mod == 2);
    }
    EXPECT_TRUE(beat);
    tport_detach(&reader);
    // Reading and sending both went over to the new ring, but the change is told once.
    EXPECT_EQ(problems_.size(), 1u) << Problems();
    EXPECT_NE(Problems().find("was removed or created again; attaching afresh"), std::string::npos)
        << Problems();
}

TEST_F(RingControlEarthworm, DamagedMessageIsReportedAndReadingGoesOn) {
    TransportMessage msg;
    Put("one");
    Put("two");
    auto* space = static_cast<unsigned char*>(ring_.addr) + sizeof(kvring::ew::SegHead);
    // A message takes 24 bytes of header and its text. "one" starts at 0 and ends at 24 + 3 = 27,
    // so the header of "two" begins there, the position that the report names.
    space[24 + 3] = 0;  // the start byte of "two"
    ASSERT_EQ(control_.GetMessage(Key(), msg, 3), 1);
    EXPECT_EQ(msg.MsgText, "one");
    // The damaged message is not handed over, not even as unusable. It shows in the log alone, and
    // a message put afterwards is read normally.
    EXPECT_EQ(control_.GetMessage(Key(), msg, 3), 0);
    Put("three");
    ASSERT_EQ(control_.GetMessage(Key(), msg, 3), 1);
    EXPECT_EQ(msg.MsgText, "three");
    EXPECT_NE(Problems().find("PICK_RING: ring " + std::to_string(keys_[0]) +
                              ": damaged message header at position 27"),
              std::string::npos)
        << Problems();
}

// A ring whose reading fails is unreadable, said once while it stays so however often it is
// tried again, and readable again at the first reading that works.
TEST_F(RingControlEarthworm, ARingWhoseReadingFailsIsUnreadableUntilAReadingWorks) {
    std::vector<std::string> changes;
    // Called when the state changes, with the reason when the ring becomes unreadable and with an
    // empty text when it can be read again.
    control_.ReadabilityChanged = [&](int16_t key, const std::string& problem) {
        EXPECT_EQ(key, Key());
        changes.push_back(problem);
    };
    TransportMessage msg;
    Put("one");
    ASSERT_EQ(control_.GetMessage(Key(), msg, 3), 1);
    EXPECT_EQ(control_.GetMessage(Key(), msg, 3), 0);
    EXPECT_EQ(control_.ReadProblem(Key()), "");
    EXPECT_TRUE(changes.empty());

    auto* head = static_cast<kvring::ew::SegHead*>(ring_.addr);
    const std::uint64_t keymax = head->keymax;
    // Makes the header contradict itself while the ring stays in place; the original value is kept
    // to repair it later.
    head->keymax = keymax + 8;
    // Five failing reads have to produce a single change, checked below.
    for (int i = 0; i < 5; ++i) {
        control_.GetMessage(Key(), msg, 3);
    }
    const std::string problem = control_.ReadProblem(Key());
    EXPECT_NE(problem.find("damaged header"), std::string::npos) << problem;
    ASSERT_EQ(changes.size(), 1u) << ::testing::PrintToString(changes);
    EXPECT_EQ(changes[0], problem);

    head->keymax = keymax;
    clock_.Advance(11);  // a ring that could not be attached is tried again after 10 s
    Put("two");
    // Reads on until nothing is waiting, since the first result after the repair need not be the
    // new message. The limit of 10 keeps a failure from looping forever.
    for (int i = 0; i < 10 && control_.GetMessage(Key(), msg, 3) != 0; ++i) {
    }
    EXPECT_EQ(control_.ReadProblem(Key()), "");
    ASSERT_EQ(changes.size(), 2u) << ::testing::PrintToString(changes);
    EXPECT_EQ(changes[1], "");
    EXPECT_NE(
        Problems().find("ring PICK_RING (key " + std::to_string(keys_[0]) + ") can be read again"),
        std::string::npos)
        << Problems();
}

TEST_F(RingControlEarthworm, FlagNamingThisProcessOrAllEndsIt) {
    TransportMessage msg;
    // The result does not matter here; the call is made for the attachment.
    control_.GetMessage(Key(), msg, 3);  // attached: Korvane is in the flag ring
    TPORT_FLAG_INFO info;
    ASSERT_EQ(tport_flag_info(&info), 0);
    EXPECT_NE(std::find(info.pids, info.pids + info.npids, getpid()), info.pids + info.npids);
    control_.Tick();
    EXPECT_EQ(shutdowns_, 0);
    // The flag holds a process id in place of TERMINATE, which asks that one process to end. The
    // id is this process's, so the control must take it for itself.
    tport_putflag(&ring_, getpid());
    control_.Tick();
    EXPECT_EQ(shutdowns_, 1);
}

// A flag ring of no layout the library knows: said once in the log, never
// written, and the ring's own terminate flag still ends Korvane.
TEST_F(RingControlEarthworm, FlagRingOfNoKnownLayoutIsSaidOnceAndLeftAlone) {
    int id = shmget(static_cast<key_t>(keys_.flag()), 0, 0);
    auto* f = static_cast<kvring::ew::FlagSeg*>(shmat(id, nullptr, 0));
    // The counted layout has room for 255 ids, so a count of 300 cannot belong to it.
    f->word0 = 300;  // more ids than either layout holds
    f->word1 = 0;
    shmdt(f);
    // Taken after the damage was done, to show at the end that the control has not written to a
    // flag ring it does not understand.
    const std::vector<std::int32_t> before = kvtest::FlagWords(keys_.flag());
    TransportMessage msg;
    Put("one");
    ASSERT_EQ(control_.GetMessage(Key(), msg, 3), 1);
    EXPECT_EQ(control_.GetMessage(Key(), msg, 3), 0);
    tport_destroy(&ring_);  // attached afresh below: not said again
    ASSERT_EQ(tport_create(&ring_, 64 * 1024, keys_[0]), 0);
    Put("two");
    ASSERT_EQ(control_.GetMessage(Key(), msg, 3), 1);
    control_.Tick();
    EXPECT_EQ(shutdowns_, 0);
    tport_putflag(&ring_, TERMINATE);
    control_.Tick();
    EXPECT_EQ(shutdowns_, 1);
    EXPECT_EQ(kvtest::FlagWords(keys_.flag()), before);
    const std::string said =
        "flag ring " + std::to_string(keys_.flag()) + ": layout not recognised";
    std::string all = Problems();
    ASSERT_NE(all.find(said), std::string::npos) << all;
    // The first and the last place found are the same, so the text occurs once although the
    // control attached twice.
    EXPECT_EQ(all.find(said), all.rfind(said)) << all;
}

// A flag ring that goes bad while Korvane runs, and is sound again: each said
// once in the log, as it happens.
TEST_F(RingControlEarthworm, FlagRingGoneBadAndSoundAgainIsSaidEachTime) {
    TransportMessage msg;
    Put("one");
    ASSERT_EQ(control_.GetMessage(Key(), msg, 3), 1);  // attached and entered
    control_.Tick();
    EXPECT_TRUE(problems_.empty()) << Problems();
    const std::vector<std::int32_t> sound = kvtest::FlagWords(keys_.flag());
    int id = shmget(static_cast<key_t>(keys_.flag()), 0, 0);
    // The segment stays mapped for the whole test, so the damage and the repair happen under a
    // control that is already attached.
    auto* f = static_cast<kvring::ew::FlagSeg*>(shmat(id, nullptr, 0));
    const std::string bad = "flag ring " + std::to_string(keys_.flag()) + ": layout not recognised";
    const std::string again =
        "flag ring " + std::to_string(keys_.flag()) + ": in the counted layout again; in use";
    // Two rounds, because a report must come again for new damage; being said once applies to one
    // spell of it. Two ticks per state show that it is not repeated within the spell.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        problems_.clear();
        const std::int32_t word0 = f->word0;
        f->word0 = 300;  // more ids than either layout holds
        control_.Tick();
        control_.Tick();
        ASSERT_EQ(problems_.size(), 1u) << Problems();
        EXPECT_EQ(problems_[0].rfind(bad, 0), 0u) << Problems();
        f->word0 = word0;
        control_.Tick();
        control_.Tick();
        ASSERT_EQ(problems_.size(), 2u) << Problems();
        EXPECT_EQ(problems_[1], again);
    }
    shmdt(f);
    // After the repair the words are the same as before the first damage, so the control added and
    // removed nothing on the way.
    EXPECT_EQ(kvtest::FlagWords(keys_.flag()), sound);
    EXPECT_EQ(shutdowns_, 0);
}

TEST_F(RingControlEarthworm, PeerTerminateEndsIt) {
    SKIP_WITHOUT_PEER();
    TransportMessage msg;
    control_.GetMessage(Key(), msg, 3);
    // The flag is set by a separate program here, not by this library in the same process, and the
    // control has to notice it at its next tick.
    auto r = kvtest::Run({kvtest::PeerPath(), "putflag", std::to_string(keys_[0]), "-999"});
    ASSERT_EQ(r.status, 0) << r.err;
    control_.Tick();
    EXPECT_EQ(shutdowns_, 1);
}

// A ring whose semaphore is held (a writer died holding it) holds up no caller: the puts go on
// in the background, a failure is reported, and a message that must arrive is tried again at
// every tick until it is put, exactly once.
TEST_F(RingControlEarthworm, PutsOnARingWhoseSemaphoreIsHeldGoOnInTheBackground) {
    int sem = semget(static_cast<key_t>(keys_[0]), 1, 0);
    // Takes the semaphore without SEM_UNDO, so the system does not give it back by itself. The
    // puts below meet a ring that stays locked until the matching semop.
    struct sembuf take = {0, -1, 0};
    ASSERT_EQ(semop(sem, &take, 1), 0);
    TransportMessage restart;
    restart.RingKey = Key();
    restart.MsgType = 107;
    restart.MsgText = "4242\n";
    const std::string what = "the restart request for pick_ew pick.d (process 4242)";
    // The description makes this a message that must arrive, and it also names the message in the
    // log. Pending means the call came back without the message being on the ring.
    EXPECT_EQ(control_.Put(restart, what), RingControl::PutResult::Pending);
    control_.StartHeartbeat(getpid());
    control_.Tick();  // the heartbeat queues behind it
    EXPECT_TRUE(TickUntil("cannot put " + what + " on ring PICK_RING: ")) << Problems();
    EXPECT_NE(Problems().find("semaphore was not given back within 3 s"), std::string::npos)
        << Problems();
    // The heartbeat was put without a description, so the log calls it "a message".
    EXPECT_TRUE(TickUntil("cannot put a message on ring PICK_RING: ")) << Problems();
    // The restart request is still queued after its failure was reported.
    EXPECT_GE(control_.PutsWaiting(), 1u);

    struct sembuf give = {0, 1, 0};
    ASSERT_EQ(semop(sem, &give, 1), 0);
    EXPECT_TRUE(TickUntil(what + " is on ring PICK_RING after ")) << Problems();
    EXPECT_EQ(control_.PutsWaiting(), 0u);
    SHM_INFO reader{};
    ASSERT_EQ(tport_attach(&reader, keys_[0]), 0);
    MSG_LOGO want{107, 0, 0}, logo{};
    long length = 0;
    char buf[256];
    // Counts what reached the ring: the tries that failed must not have left further copies.
    int requests = 0;
    while (tport_getmsg(&reader, &want, 1, &logo, &length, buf, sizeof buf, nullptr) != GET_NONE) {
        EXPECT_EQ(std::string(buf, static_cast<size_t>(length)), "4242\n");
        ++requests;
    }
    tport_detach(&reader);
    EXPECT_EQ(requests, 1);
    // Once a failure is over, a put is done at once again.
    restart.MsgText = "4343\n";
    EXPECT_EQ(control_.Put(restart), RingControl::PutResult::Put) << Problems();
}

// Holds a ring's semaphore, as a writer that died holding it does, until given back.
class HeldSemaphore {
  public:
    // The && keeps semop from being called with an id that semget failed to give. Held() then
    // stays false, which tests have to check before they rely on the lock.
    explicit HeldSemaphore(long key) : m_sem(semget(static_cast<key_t>(key), 1, 0)) {
        struct sembuf take = {0, -1, 0};
        m_held = m_sem >= 0 && semop(m_sem, &take, 1) == 0;
    }
    ~HeldSemaphore() { GiveBack(); }
    bool Held() const { return m_held; }
    // Can be called more than once: m_held is cleared after the first success. Without that the
    // destructor would add a second unit, and two writers could then hold the ring at once.
    void GiveBack() {
        struct sembuf give = {0, 1, 0};
        if (m_held && semop(m_sem, &give, 1) == 0) {
            m_held = false;
        }
    }

  private:
    int m_sem;
    bool m_held = false;
};

// The texts of type `type` waiting on the ring, oldest first.
std::vector<std::string> TextsOn(long key, uint8_t type) {
    SHM_INFO reader{};
    // A failure is returned as if it were a text, so the caller's comparison fails and prints the
    // reason.
    if (tport_attach(&reader, key) != 0) {
        return {"cannot attach: " + std::string(tport_error())};
    }
    // Zeros are wildcards: the type decides, whichever module or installation sent the message.
    MSG_LOGO want{type, 0, 0}, logo{};
    long length = 0;
    char buf[256];
    std::vector<std::string> texts;
    while (tport_getmsg(&reader, &want, 1, &logo, &length, buf, sizeof buf, nullptr) != GET_NONE) {
        texts.emplace_back(buf, static_cast<size_t>(length));
    }
    tport_detach(&reader);
    return texts;
}

// Status messages that meet a held semaphore are not lost: each is tried again until it is
// put, once, in the order they were sent, and the log says which came late.
TEST_F(RingControlEarthworm, StatusMessagesOnAHeldRingArriveLateInOrder) {
    HeldSemaphore held(keys_[0]);
    ASSERT_TRUE(held.Held());
    auto status = [&](const std::string& text) {
        TransportMessage msg;
        msg.RingKey = Key();
        msg.MsgType = 150;
        msg.MsgText = text;
        return control_.Put(msg, "the status message \"" + text + "\"");
    };
    // Both calls return at once although the semaphore is held, and both messages are queued in
    // this order.
    EXPECT_EQ(status("pick_ew pick.d not responding"), RingControl::PutResult::Pending);
    EXPECT_EQ(status("binder_ew binder.d not responding"), RingControl::PutResult::Pending);
    EXPECT_TRUE(TickUntil(
        "cannot put the status message \"pick_ew pick.d not responding\" on ring PICK_RING: "))
        << Problems();
    EXPECT_TRUE(
        TickUntil("cannot put the status message \"binder_ew binder.d not responding\" "
                  "on ring PICK_RING: "))
        << Problems();
    held.GiveBack();
    // Waits for the second message. The first must have gone before it, so its line is expected to
    // be in the log already and is checked without waiting.
    EXPECT_TRUE(TickUntil(
        "the status message \"binder_ew binder.d not responding\" is on ring PICK_RING after "))
        << Problems();
    EXPECT_NE(
        Problems().find(
            "the status message \"pick_ew pick.d not responding\" is on ring PICK_RING after "),
        std::string::npos)
        << Problems();
    EXPECT_EQ(control_.PutsWaiting(), 0u);
    // The whole list is compared, which covers the order, a lost message and a duplicate in one
    // check.
    EXPECT_EQ(TextsOn(keys_[0], 150),
              (std::vector<std::string>{"pick_ew pick.d not responding",
                                        "binder_ew binder.d not responding"}));
}

// The order holds when the ring comes free between a failed message and the next one: the
// next waits behind the one still to be put instead of overtaking it.
TEST_F(RingControlEarthworm, AMessageThatMustArriveNeverOvertakesAnEarlierOne) {
    HeldSemaphore held(keys_[0]);
    ASSERT_TRUE(held.Held());
    // Used directly, without the control, so that the test decides when a retry happens.
    RingPutter putter;
    auto job = [&](const std::string& text) {
        RingPutter::Job j;
        j.key = keys_[0];
        j.logo = MSG_LOGO{150, 2, 42};
        j.text = text;
        // A text here marks the job as one to keep after a failure and to try again.
        j.mustArrive = "the status message \"" + text + "\"";
        return j;
    };
    std::string reason;
    EXPECT_EQ(putter.Put(job("first"), 0, reason), RingPutter::Result::Pending);
    std::vector<RingPutter::Outcome> outcomes;
    // Adds new outcomes to the list, so an index keeps its meaning through the test: 0 is the
    // failure of "first", 1 the setback of "second", 2 and 3 are the two successful puts. It gives
    // up after 60 s of real time.
    auto awaitOutcomes = [&](size_t count) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (outcomes.size() < count && std::chrono::steady_clock::now() < end) {
            for (RingPutter::Outcome& o : putter.Outcomes()) {
                outcomes.push_back(std::move(o));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return outcomes.size() >= count;
    };
    ASSERT_TRUE(awaitOutcomes(1));
    EXPECT_FALSE(outcomes[0].put);
    held.GiveBack();
    // Free now, but "first" waits for its retry: "second" goes behind it.
    EXPECT_EQ(putter.Put(job("second"), 60000, reason), RingPutter::Result::Pending) << reason;
    ASSERT_TRUE(awaitOutcomes(2));
    EXPECT_FALSE(outcomes[1].put);
    EXPECT_EQ(outcomes[1].reason, "it waits behind an earlier message for the ring");
    // One call sets both waiting jobs going again, in the order in which they were first put.
    putter.Retry();
    ASSERT_TRUE(awaitOutcomes(4));
    EXPECT_TRUE(outcomes[2].put && outcomes[3].put);
    EXPECT_EQ(outcomes[2].job.text + "," + outcomes[3].job.text, "first,second");
    // "second" was set back once, by waiting behind "first"; it did not fail on the ring itself.
    EXPECT_EQ(outcomes[3].job.setbacks, 1);
    EXPECT_EQ(putter.Waiting(), 0u);
    EXPECT_EQ(TextsOn(keys_[0], 150), (std::vector<std::string>{"first", "second"}));
}

// A ring whose semaphore is held, where a status message waits to be put, delays no message
// for another ring: each ring has its own queue.
TEST_F(RingControlEarthworm, AHeldRingDelaysNoOtherRing) {
    // The second key of the fixture, for a ring that this test creates and destroys itself.
    const long other = keys_[1];
    SHM_INFO ring{};
    ASSERT_EQ(tport_create(&ring, 64 * 1024, other), 0) << tport_error();
    HeldSemaphore held(keys_[0]);
    ASSERT_TRUE(held.Held());
    RingPutter putter;
    auto job = [](long key, const std::string& text) {
        RingPutter::Job j;
        j.key = key;
        j.logo = MSG_LOGO{107, 2, 42};
        j.text = text;
        j.mustArrive = "the message " + text;
        return j;
    };
    std::string reason;
    // A wait of 0 leaves this job queued on the held ring, so that the other ring is tried while
    // something is really waiting.
    EXPECT_EQ(putter.Put(job(keys_[0], "status"), 0, reason), RingPutter::Result::Pending);
    // Waits as long as it takes: its own ring is free.
    EXPECT_EQ(putter.Put(job(other, "4242\n"), 60000, reason), RingPutter::Result::Put) << reason;
    EXPECT_EQ(TextsOn(other, 107), (std::vector<std::string>{"4242\n"}));
    // The putter is declared after held and so is destroyed before it. Giving the semaphore back
    // here means the putter does not end with its ring still locked.
    held.GiveBack();
    tport_destroy(&ring);
}

// Earthworm numbers a logo's messages per process: a sender that starts again
// counts from 0 again, which reads as a gap but loses nothing.
TEST_F(RingControlEarthworm, NumberingFromZeroAgainIsToldApartFromALoss) {
    // Module 5 differs from the 3 that Put of this fixture uses, so this process has not numbered
    // the logo before.
    const MSG_LOGO logo{8, 5, 42};
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {  // the first life of the sender: messages 0 and 1
        // Uses the attachment inherited from the parent. The length 7 covers the text without its
        // closing NUL.
        for (const char* text : {"first 0", "first 1"}) {
            tport_putmsg(&ring_, &logo, 7, const_cast<char*>(text));
        }
        // Leaves without running the fixture's cleanup, which would destroy the ring the parent is
        // still using.
        _exit(0);
    }
    int status = 0;
    // The child has to be finished before anything is read, or its messages 0 and 1 might not be
    // there yet.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    TransportMessage msg;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(control_.GetMessage(Key(), msg, 3), 1);
        EXPECT_EQ(msg.GetStatus, TransportMessage::kGood);
        EXPECT_FALSE(msg.NumberingRestarted);
    }
    // This process has not sent the logo yet: its first message is number 0.
    char again[] = "again 0";
    ASSERT_EQ(tport_putmsg(&ring_, &logo, 7, again), PUT_OK);
    ASSERT_EQ(control_.GetMessage(Key(), msg, 3), 1);
    // After number 1 the reader expects 2 and gets 0. That is reported as a gap, and
    // NumberingRestarted tells the caller that the count began anew.
    EXPECT_EQ(msg.GetStatus, TransportMessage::kMissed);
    EXPECT_EQ(msg.MsgSequence, 0);
    EXPECT_TRUE(msg.NumberingRestarted);
    EXPECT_EQ(msg.MsgText, "again 0");
    char next[] = "again 1";
    ASSERT_EQ(tport_putmsg(&ring_, &logo, 7, next), PUT_OK);
    ASSERT_EQ(control_.GetMessage(Key(), msg, 3), 1);
    // The count goes on from the new start: 1 follows 0, so neither a gap nor a restart is
    // reported.
    EXPECT_EQ(msg.GetStatus, TransportMessage::kGood);
    EXPECT_FALSE(msg.NumberingRestarted);
}

}  // namespace
}  // namespace korvane
