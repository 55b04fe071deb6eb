// What the ring activity, module properties and watched-directory windows
// show, on the records the ring loop and the settings fill.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "foundations/Clock.h"
#include "views/DirPropsForm.h"
#include "views/ModuleProperties.h"
#include "views/RingActivity.h"

namespace korvane {
namespace {

// The ids known to these tests. A number outside this table, such as installation 9 below, has to
// come out as an UNKNOWN name.
NameTables DemoNames() {
    NameTables names;
    names.ReadNameText(
        "Ring WAVE_RING 1000\nModule MOD_PICK_EW 3\nMessage TYPE_PICK2K 10\n"
        "Installation INST_DEMO 77\n",
        "names");
    return names;
}

// At 11988 the nine columns add up to 11308, which leaves 100 of the grid's width of 11408 unused.
TEST(RingActivityTest, GridLayoutFollowsTheWindowWidth) {
    RingGridLayout wide = LayOutRingGrid(11988);
    EXPECT_EQ(wide.left, 240);
    EXPECT_EQ(wide.width, 11408);
    EXPECT_EQ(wide.columns, (std::array<int, 9>{2072, 500, 2072, 500, 2072, 500, 875, 875, 1842}));
    // So narrow that the id columns would be under 500: they stay 500 and
    // the name columns at least 0.9 x 800.
    RingGridLayout narrow = LayOutRingGrid(3000);
    EXPECT_EQ(narrow.columns[1], 500);
    EXPECT_EQ(narrow.columns[0], 720);
    EXPECT_EQ(narrow.columns[8], 640);
}

// Thousands are cut off, not rounded: 10999 still reads 10k.
TEST(RingActivityTest, BytesBelowTenThousandExactlyThenInThousands) {
    EXPECT_EQ(GridBytes(0), "0");
    EXPECT_EQ(GridBytes(9999), "9999");
    EXPECT_EQ(GridBytes(10000), "10k");
    EXPECT_EQ(GridBytes(10999), "10k");
}

TEST(RingActivityTest, RowsCaptionLabelsAndTheMinuteRule) {
    NameTables names = DemoNames();
    RingProps ring;
    ring.Name = "WAVE_RING";
    ring.Id = 1000;
    ring.Size = 1024;
    RingActivity view(names);
    view.SetModule(&ring);
    EXPECT_TRUE(view.Rows().empty()) << "only the header row";
    EXPECT_EQ(view.Caption(), "WAVE_RING, Id=1000");
    EXPECT_EQ(view.SizeLabel(), "Ring Size =1024k");
    // Before the first Tick the label has its own wording, "Byte this Minute"; from then on it
    // reads "Bytes this minute".
    EXPECT_EQ(view.BytesLabel(), "Byte this Minute: 0k");

    const DateTime at = DateTime::FromParts(2003, 3, 22, 14, 3, 9);
    // The arguments are installation, module, message type, time and length, as the row checked
    // below shows. The second message uses ids missing from the name table.
    ring.NewMessage(77, 3, 10, at, 12345);
    ring.NewMessage(9, 200, 201, at, 10);
    // The total is set here to the sum of both lengths, 12345 + 10, and shows as 12k.
    ring.RunningByteTotal = 12355;
    // Tick returns true here, where new messages have come in, and false a minute later, when the
    // byte total is the one thing that changed.
    EXPECT_TRUE(view.Tick(at));
    ASSERT_EQ(view.Rows().size(), 2u);
    // A row holds name and id for installation, module and type, then the message count, the bytes
    // in grid form and the time of the last message.
    EXPECT_EQ(view.Rows()[0],
              (RingActivity::Row{"INST_DEMO", "77", "MOD_PICK_EW", "3", "TYPE_PICK2K", "10", "1",
                                 "12k", "14:03:09, Mar, 22"}));
    EXPECT_EQ(view.Rows()[1][0], "INST_UNKNOWN");
    EXPECT_EQ(view.Rows()[1][2], "MOD_UNKNOWN");
    EXPECT_EQ(view.Rows()[1][4], "TYPE_UNKNOWN");
    EXPECT_EQ(view.BytesLabel(), "Bytes this minute: 12k");
    EXPECT_EQ(view.TimeLabel(), "14:03:09");
    // Opening the view in the middle of a minute leaves the minute's count whole: the ring
    // loop logs it and starts it over at the next minute, the view only shows it.
    EXPECT_EQ(ring.RunningByteTotal, 12355);
    ring.RunningByteTotal = 15000;
    EXPECT_FALSE(view.Tick(at.AddSeconds(60)));
    EXPECT_EQ(ring.RunningByteTotal, 15000) << "a new minute is the ring loop's to start";
    EXPECT_EQ(view.BytesLabel(), "Bytes this minute: 15k");

    // The view passes the setting on to the ring's own record, where the test reads it back.
    view.SetLogMinuteSummary(true);
    EXPECT_TRUE(ring.LogByteTotal);

    // Clear Buffer: the old rows stay until the next message.
    view.ClearBuffer();
    view.Tick(at.AddSeconds(21));
    EXPECT_EQ(view.Rows().size(), 2u);
    ring.NewMessage(77, 3, 10, at.AddSeconds(22), 5);
    view.Tick(at.AddSeconds(23));
    // One row instead of two shows that the old tallies, the unknown ids' among them, were dropped
    // when the new message came.
    ASSERT_EQ(view.Rows().size(), 1u);
    EXPECT_EQ(view.Rows()[0][7], "5");
}

// Binds a ModuleProperties view to one module record under a fake clock. The order of the members
// matters: they are built as declared, so the clock exists before the module that takes it and the
// names before the view, and the view is destroyed ahead of both the names and the module.
class ModulePropertiesTest : public testing::Test {
  protected:
    ModulePropertiesTest() : module(clock, "INST_DEMO", 77) {
        module.ModuleName = "MOD_PICK_EW";
        module.ModuleId = 3;
        module.Executable = "pick_ew";
        module.InputFile = "pick_ew.d";
        module.HeartBeatInterval = 30;
        // Counts the requests for the one-second timer without running one. A test plays the
        // timer's end itself by calling LastMessageTimerTick.
        view.StartLastMessageTimer = [this] { ++timerStarts; };
    }
    FakeClock clock{1048341789.0};  // 2003-03-22 14:03:09 UTC
    NameTables names = DemoNames();
    qzGeneralProps module;
    ModuleProperties view{names};
    int timerStarts = 0;
};

TEST_F(ModulePropertiesTest, LabelsOfAFreshRecord) {
    view.Module(&module);
    const ModulePropertiesText& t = view.Text();
    EXPECT_EQ(t.caption, "MOD_PICK_EW");
    EXPECT_EQ(t.installation, "Installation= INST_DEMO, 77");
    EXPECT_EQ(t.moduleName, "Module Name= MOD_PICK_EW, 3");
    EXPECT_EQ(t.executable, "Executable= pick_ew");
    EXPECT_EQ(t.inputFile, "Input File= pick_ew.d");
    EXPECT_EQ(t.heartbeatInterval, "Heartbeat Interval= 30");
    // The allowance is the interval added to the floor: 30 + 180 = 210 seconds.
    EXPECT_EQ(t.allowance, "Restart after 210 s without a heartbeat (floor 180 s)");
    // A new record's heartbeat time is a minute after its start.
    EXPECT_EQ(t.lastHeartbeat, "Last Heartbeat rcvd at " + module.StartTime.AddSeconds(60).Text());
    EXPECT_EQ(t.processId, "ProcessId= 0");
    EXPECT_EQ(t.startTime, "Started at " + module.StartTime.Text());
    EXPECT_EQ(t.lastMessageFrame, "Last Message");
    EXPECT_EQ(t.lastMessageType, "None yet received");
    EXPECT_EQ(t.lastMessageRing, "");
    EXPECT_EQ(t.lastMessageLength, "");
}

// With a floor of the module's own the sum is 5 + 20 = 25 seconds. An interval of 0 turns
// supervision off, whatever the floor is.
TEST_F(ModulePropertiesTest, AllowanceWithTheModulesFloor) {
    module.HeartBeatInterval = 5;
    module.AllowanceFloor = 20;
    view.Module(&module);
    EXPECT_EQ(view.Text().allowance, "Restart after 25 s without a heartbeat (floor 20 s)");
    module.HeartBeatInterval = 0;
    // Binding the same record again rebuilds the labels from its present fields.
    view.Module(&module);
    EXPECT_EQ(view.Text().allowance, "Not supervised (no heartbeat interval)");
}

TEST_F(ModulePropertiesTest, EventsUpdateTheLabels) {
    view.Module(&module);
    // The largest 32-bit unsigned value; handled as a signed number it would show as -1.
    module.ProcessId(4294967295u);
    EXPECT_EQ(view.Text().processId, "ProcessId= 4294967295");
    // The restart time is added as a second line below the start time, which stays in the label.
    module.Restarting(true);
    EXPECT_EQ(view.Text().startTime, "Started at " + module.StartTime.Text() +
                                         "\r\n   attempted restart at " +
                                         module.RestartTime.Text());
    // The expected text uses the time handed in with the heartbeat, five seconds ahead of the
    // clock, so the label cannot have been filled from the clock.
    const DateTime beat = clock.Now().AddSeconds(5);
    module.dtHeartbeatRcvd(beat);
    EXPECT_EQ(view.Text().lastHeartbeat, "Last Heartbeat rcvd at " + beat.Text());

    view.Module(nullptr);
    module.ProcessId(12);  // a released view hears nothing more
    EXPECT_EQ(view.Bound(), nullptr);
}

TEST_F(ModulePropertiesTest, LastMessagePanelChangesAtMostOnceASecond) {
    view.Module(&module);
    const DateTime first = clock.Now();
    // The arguments are message type, length, ring id and time of arrival. Type and ring are shown
    // with their names from the table.
    module.NewMessageRcvd(10, 120, 1000, first);
    EXPECT_EQ(view.Text().lastMessageFrame, "Last message received at " + first.Text());
    EXPECT_EQ(view.Text().lastMessageType, "Message type 10, TYPE_PICK2K");
    EXPECT_EQ(view.Text().lastMessageRing, "Ring 1000, WAVE_RING");
    EXPECT_EQ(view.Text().lastMessageLength, "Length= 120");
    // Showing a message asks for the timer; while it runs, later messages leave the panel alone.
    EXPECT_EQ(timerStarts, 1);
    // 0.3 s later, while the timer runs: not shown.
    module.NewMessageRcvd(10, 999, 1000, first.AddSeconds(0.3));
    EXPECT_EQ(view.Text().lastMessageLength, "Length= 120");
    // The timer runs out a second after the first; a third message 1.5 s
    // after the first is shown.
    view.LastMessageTimerTick();
    module.NewMessageRcvd(10, 77, 1000, first.AddSeconds(1.5));
    EXPECT_EQ(view.Text().lastMessageLength, "Length= 77");
    // The message shown after the pause starts a new one, while the one held back did not: two
    // starts for three messages.
    EXPECT_EQ(timerStarts, 2);
}

// The form shows sizes in megabytes and the record keeps them in bytes, a megabyte being
// 1,000,000: "2500" is saved as 2500000000 and "0.5" as 500000. Numbers loaded from the record
// carry a leading blank, while typed ones are taken without it.
TEST(DirPropsFormTest, MegabytesAndWholeNumbersBothWays) {
    DirProperties dir;
    // The blank and the comma in the path must survive loading and saving unchanged.
    dir.sPath = "/data/wave data, 2003";
    DirPropsForm form;
    form.LoadFromRecord(dir);
    EXPECT_EQ(form.caption, "/data/wave data, 2003");
    EXPECT_EQ(form.numbers[DirPropsForm::kDirSpace], " 1000");
    EXPECT_EQ(form.numbers[DirPropsForm::kFileCount], " 9999");
    EXPECT_EQ(form.numbers[DirPropsForm::kFileAge], " 30");
    EXPECT_EQ(form.numbers[DirPropsForm::kDriveLeft], " 0");
    EXPECT_EQ(form.archiveStyle, 0);
    EXPECT_EQ(form.lastProcessed, "Directory not yet cleaned");

    form.numbers[DirPropsForm::kDirSpace] = "2500";
    form.numbers[DirPropsForm::kEmailPoint] = "0.5";
    form.numbers[DirPropsForm::kFileAge] = "2.5";  // halves to even
    form.monitorDirSpace = true;
    form.archiveStyle = 2;
    form.SaveToRecord(dir);
    EXPECT_EQ(dir.MaxDirSpace, 2500000000.0);
    EXPECT_EQ(dir.SendEmailPoint, 500000.0);
    EXPECT_EQ(dir.MaxFileAge, 2);
    EXPECT_TRUE(dir.MonitorDirSpace);
    EXPECT_EQ(dir.DeleteArchiveStyle, 2);
    EXPECT_EQ(dir.sPath, "/data/wave data, 2003");

    // A date in the record replaces the "not yet cleaned" text at the next load; the seconds left
    // out here read as 00.
    dir.dtLastProcessed = DateTime::FromParts(2003, 3, 22, 10, 3);
    form.LoadFromRecord(dir);
    EXPECT_EQ(form.numbers[DirPropsForm::kDirSpace], " 2500");
    EXPECT_EQ(form.lastProcessed, "Last processed 2003-03-22 10:03:00");

    // Only digits can be typed, so long digit strings are possible: clamped.
    form.numbers[DirPropsForm::kFileCount] = "99999999999999";
    form.archiveStyle = -1;  // none chosen: unchanged
    form.SaveToRecord(dir);
    // The greatest 32-bit signed value is where a longer number stops.
    EXPECT_EQ(dir.MaxFilesToKeep, 2147483647);
    EXPECT_EQ(dir.DeleteArchiveStyle, 2);
}

// Two separate rules apply: one judges each typed character, the other the whole text after an
// edit. The second is wider, since "0.5" and "1E+15" pass although a point or an E cannot be
// typed.
TEST(DirPropsFormTest, NumberBoxInputRules) {
    for (char c : std::string("0123456789")) {
        EXPECT_TRUE(DirPropsForm::AcceptsTypedCharacter(c));
    }
    for (char c : std::string("aZ.- \b+e")) {
        // The code is printed as a number because backspace, one of the refused characters, has no
        // visible form.
        EXPECT_FALSE(DirPropsForm::AcceptsTypedCharacter(c)) << int(c);
    }
    struct Case {
        const char* typed;
        const char* shown;
    };
    // A text that is not entirely a number is replaced, not trimmed: "12x" gives 10, not 12. The
    // leading blank that loaded numbers have is accepted.
    for (const Case& c :
         {Case{"", "10"}, Case{"abc", "10"}, Case{"12x", "10"}, Case{" 2500", " 2500"},
          Case{"0.5", "0.5"}, Case{"1E+15", "1E+15"}, Case{".", "10"}}) {
        EXPECT_EQ(DirPropsForm::AfterEdit(c.typed), c.shown) << c.typed;
    }
    DirProperties dir;
    DirPropsForm form;
    form.LoadFromRecord(dir);
    // The replacement for an emptied box is a real value and is saved: the record ends up with 10,
    // not with its default of 9999.
    form.numbers[DirPropsForm::kFileCount] = DirPropsForm::AfterEdit("");
    form.SaveToRecord(dir);
    EXPECT_EQ(dir.MaxFilesToKeep, 10);
}

}  // namespace
}  // namespace korvane
