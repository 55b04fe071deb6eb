// Usage text: every line as the operator sees it, and how it is delivered.
#include "vocahelp.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hostopt.h"

namespace {

// Entries leave out the newline, which the comparison adds. The array has a fixed size, so an
// extra entry fails to compile, but a missing one becomes a null pointer that std::string must not
// be built from. Change this table and kUsageLineCount together.
const char* const kExpected[kUsageLineCount] = {
    "usage: vocaroc options",
    "Note: specify recipient (one option only)",
    "  -i Destination | -l Destination | -g Group | -c Configuration |",
    "  -cpl conf pin list",
    "Note: recipient name for -l, -c and -cpl",
    "  -name string",
    "Note: specify message contents, use -mi or multiple -m* options",
    "  -mi Message [0-9 strings] | -mr boolean time |",
    "  -m | -mc | -md | -ms | -me | -mD |",
    "  -mp | -mP | -mT | -mv | -mV | -mm | -mM strings",
    "      -mi: predefined message with parameter strings",
    "      -mr: relay, -m: default, -mc: command, -md: display, -ms: speaker",
    "      -me: email, -mD: device",
    "      -mp: numeric pager, -mP: text pager, -mT: interactive text pager",
    "      -mv: voice, -mV: interactive voice, -mm: modem, -mM: interactive modem",
    "  -response Response | -replies strings",
    "  -truncate [value]",
    "Note: specify ticket, source, remark, priority, delay, waits, holds",
    "  -ticket string  -ticketmask string  -source string  -remark string",
    "  -nodeaddr IP address",
    "  -priority 1-100  -delay 0-20160  -affirm 0-100  -delayrefresh",
    "  -ackwait 0-20160  -ondutywait 0-20160  -releasewait 0-20160  -pwmc Index Value",
    "  -hold  -holdifsent  -holdrefresh",
    "Note: specify duplicate/IP checks, tags, security password and access key",
    "  -check string  -ipcheck IP address  -cancel string  -cancelnc string",
    "  -tags strings  -filterschedule Schedule",
    "  -security string  -accesskey string",
    "Note: specify Vocaro server host, service and connection options",
    "  -host IP address  -service string  -connect Tries Timer Pause Wait NRWait",
    "Note: specify user and destination options",
    "  -user User  -password string",
    "  -n string  -an string  -ext string  -altext string",
    "  -hs host:service  -ahs host:service",
    "  -pin string  -mailbox string  -terminator string",
    "  -command string  -port Port  -relay Relay",
    "  -replyto Email Address  -to Email Address  -subject string",
    "  -notification Notification  -notificationlog Notification",
    "  -notificationreply Notification  -notificationtrap Notification",
    "  -schedule Schedule  -alternateschedule Schedule  -filter Filter",
    "  -menu Menu  -strategy Strategy  -remote Port",
    "Note: control/display active alerts/sends",
    "  -ack [SendID]  -nak [SendID]  -alter [SendID]",
    "  -release [SendID]  -releasealert AlertID",
    "  -clear [SendID]  -cleargroup GroupID  -clearalert AlertID",
    "  -show [SendID]  -showgroup [GroupID]  -showalert [AlertID]",
    "  -thru SendID  -and SendID  -state values",
    "  -test relop  -time 0-20160",
    "  -reply SendID string",
    "Note: write to trail file, obtain status, current values, help and versions",
    "  -writetrail string",
    "  -status  -totals  -update  -terse 0 | 1",
    "  -list SectionNames",
    "  -model ModelNames  -type TypeNames",
    "  -aliasesonly  -value",
    "  -port Port  -analog Analog  -sensor Sensor  -relay Relay  -power  -battery",
    "  -help  -version  -versionserver",
};

// Output is a plain function pointer and can't capture the fixture, so Collect reaches the running
// test's vector through this global. It is valid only between SetUp and TearDown.
std::vector<std::string>* gLines = nullptr;
// Storing into a std::string copies the text, so the caller may reuse its line buffer for the next
// line.
void Collect(const char* line, VocaroClient*) {
    gLines->push_back(line);
}

class Usage : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each test gets its own record, so an Output routine or quiet flag set by one test
        // doesn't carry over to the next.
        rec_ = std::make_unique<VocaroClient>();
        gLines = &lines_;
    }
    // lines_ dies with the fixture, so the pointer is dropped before it can dangle.
    void TearDown() override { gLines = nullptr; }
    std::unique_ptr<VocaroClient> rec_;
    std::vector<std::string> lines_;
};

TEST_F(Usage, EveryLineAsTheOperatorSeesIt) {
    rec_->Output = Collect;
    DisplayUsage("vocaroc(5.00):test\n", "vocaroc", rec_.get());
    // The count is the heading plus the usage lines. It must be an ASSERT, since the loop below
    // indexes up to lines_[kUsageLineCount] and would read past the end of a shorter vector.
    ASSERT_EQ(lines_.size(), 1u + kUsageLineCount);
    EXPECT_EQ(lines_[0], "vocaroc(5.00):test\n");
    for (int i = 0; i < kUsageLineCount; ++i) {
        // Index 0 holds the heading, so table entry i is compared with output line i + 1.
        EXPECT_EQ(lines_[i + 1], std::string(kExpected[i]) + "\n") << "line " << i + 1;
    }
}

TEST_F(Usage, ProgramNameAndBufferLimits) {
    char buffer[kWorkBufferSize];
    // The result is the number of characters written, newline included: 7 for "usage: ", 6 for
    // "mytool", 8 for " options" and 1 for the newline make 22.
    EXPECT_EQ(FormatUsageLine(1, "mytool", buffer, sizeof buffer), 22);
    EXPECT_STREQ(buffer, "usage: mytool options\n");
    // Usage lines are numbered from 1, so 0 and kUsageLineCount + 1 are the nearest numbers
    // outside the range on each side.
    EXPECT_EQ(FormatUsageLine(0, "x", buffer, sizeof buffer), -1);
    EXPECT_EQ(FormatUsageLine(kUsageLineCount + 1, "x", buffer, sizeof buffer), -1);
    char small[10];
    // Ten bytes hold nine characters and the terminating null. The result is the length stored,
    // not the full length that snprintf would return, and the cut line loses its newline.
    EXPECT_EQ(FormatUsageLine(3, "x", small, sizeof small), 9);
    EXPECT_STREQ(small, "  -i Dest");
}

TEST_F(Usage, QuietOrNoOutputWritesNothing) {
    rec_->Output = Collect;
    rec_->ClientBlock.ClientFlags = kClientQuiet;
    DisplayUsage("version\n", "vocaroc", rec_.get());
    EXPECT_TRUE(lines_.empty());
    // The quiet flag is cleared here so that the null Output alone has to account for the silence.
    rec_->Output = nullptr;
    rec_->ClientBlock.ClientFlags = 0;
    DisplayUsage("version\n", "vocaroc", rec_.get());
    EXPECT_TRUE(lines_.empty());
}

}  // namespace
