// The option setter interface: checks, storage, error reporting, the clear
// after a send, and a C program that sends a request built with the setters.
#include <gmock/gmock.h>

#include <functional>

#include "child.h"
#include "exchange.h"
#include "hostopt.h"

namespace {

using ::testing::HasSubstr;

// Rows used by number, as a library caller would.
constexpr int kSRowI = 2, kSRowState = 27, kSRowService = 29, kSRowList = 35, kSRowHs = 43,
              kSRowType = 45, kSRowPower = 25, kSRowModel = 53;
// A row number means something only together with its setter. Row 2 is -i for SetStringOption but
// -host for SetStringListOption, so a constant must not be passed to a setter of another group.
constexpr int kMRowMr = 9, kMRowM = 11;
constexpr int kIRowAck = 0, kIRowClearGroup = 3, kIRowPriority = 10;
constexpr int kCRowTruncate = 5;
constexpr int kWRowDelay = 1;
constexpr int kLRowL = 1, kLRowHost = 2, kLRowReplies = 4, kLRowCpl = 5;

class SetterTest : public ExchangeTest {
  protected:
    VocaroClient& rec() { return *ClientConnection; }
    // Stored strings share one pool and are found by offset. The result stops at the first null
    // byte, so for a list it gives only the first item.
    std::string Pool(uint16_t offset) { return rec().BaseBlock.Pool + offset; }
    std::string Slot(int slot) { return Pool(rec().BaseBlock.StringSlots[slot]); }
};

TEST_F(SetterTest, RowsOutsideTheTableAreUnknownOptions) {
    // Each entry pairs a call with the row number its message must quote. Message parameters count
    // from 1, so 0 and 10 lie just outside 1 to 9. The reply setter is used with row 0, and row 1
    // is refused.
    const std::pair<std::function<int()>, const char*> cases[] = {
        {[] { return SetBooleanOption(23); }, "23"},
        {[] { return SetBooleanOption(-1); }, "-1"},
        {[] { return SetIntegerOption(38, 1); }, "38"},
        {[] { return SetClientIntegerOption(6, 1); }, "6"},
        {[] { return SetWaitOption(12, "1"); }, "12"},
        {[] { return SetMessageOption(14, "x"); }, "14"},
        {[] { return SetMessageParmOption(10, "x"); }, "10"},
        {[] { return SetMessageParmOption(0, "x"); }, "0"},
        {[] { return SetReplyOption(1, 1, "x"); }, "1"},
        {[] { return SetStringOption(56, "x"); }, "56"},
        {[] { return SetStringListOption(6, "x"); }, "6"},
        {[] { return SetStringZListOption(6, "x\0"); }, "6"},
    };
    for (const auto& [call, row] : cases) {
        EXPECT_EQ(call(), 27) << row;
        EXPECT_EQ(LastLine(), std::string("Error*Unknown option: ") + row + "\n");
        EXPECT_EQ(rec().Status, 27);
    }
    EXPECT_TRUE(gLines.empty());  // setter errors are not written out
}

TEST_F(SetterTest, NullTextIsACommandLineError) {
    // A null pointer gives error 4, unlike an empty string, which is checked by the rules of the
    // option itself.
    EXPECT_EQ(SetStringOption(kSRowI, nullptr), 4);
    EXPECT_EQ(LastLine(), "Error*Command line error\n");
    EXPECT_EQ(SetCLOptions(nullptr), 4);
    EXPECT_EQ(SetStringZListOption(kLRowL, nullptr), 4);
}

TEST_F(SetterTest, IntegersUseDefaultsAndRanges) {
    // The value -1 asks for the option's default, here 50. It is replaced before the range of 1 to
    // 100 is applied, while an explicit 0 is checked as given and refused.
    EXPECT_EQ(SetIntegerOption(kIRowPriority, -1), 0);
    EXPECT_EQ(rec().BaseBlock.Priority, 50);
    EXPECT_TRUE(rec().BaseBlock.Flags1 & 0x2000000);
    EXPECT_EQ(SetIntegerOption(kIRowPriority, 0), 26);
    EXPECT_EQ(LastLine(), "Error*Option -priority, value <0> not in range 1 to 100\n");
    EXPECT_EQ(SetIntegerOption(kIRowAck, 0), 0);           // the default 0 is allowed
    EXPECT_EQ(SetIntegerOption(kIRowClearGroup, -1), 26);  // required: no default
    // 961 is one above the default of 960 that -1 stores below, and it is refused.
    EXPECT_EQ(SetClientIntegerOption(kCRowTruncate, 961), 26);
    EXPECT_EQ(SetClientIntegerOption(kCRowTruncate, -1), 0);
    EXPECT_EQ(rec().ClientBlock.Truncate, 960);
}

TEST_F(SetterTest, WaitTimesAreReadInMinutes) {
    // The suffix h converts hours to minutes: 2 * 60 = 120 is stored.
    EXPECT_EQ(SetWaitOption(kWRowDelay, "2h"), 0);
    EXPECT_EQ(rec().BaseBlock.Delay, 120);
    // Text that can't be read as a time gives 24, while a readable time outside the range gives
    // 26. 20161 is one minute above the documented limit of 20160.
    EXPECT_EQ(SetWaitOption(kWRowDelay, "soon"), 24);
    EXPECT_EQ(SetWaitOption(kWRowDelay, "20161"), 26);
}

TEST_F(SetterTest, MessageTextsAreCheckedAndTruncated) {
    EXPECT_EQ(SetMessageOption(kMRowM, ""), 23);
    // Without a truncate value, a text of 961 characters is refused, not shortened.
    EXPECT_EQ(SetMessageOption(kMRowM, std::string(961, 'a').c_str()), 25);
    // Truncate has to be set before the text, since the cut is made when the text is stored. With
    // 10, "twenty characters..." keeps its first ten characters, "twenty cha".
    ASSERT_EQ(SetClientIntegerOption(kCRowTruncate, 10), 0);
    EXPECT_EQ(SetMessageOption(kMRowM, "twenty characters..."), 0);
    EXPECT_EQ(Slot(11), "twenty cha");
    EXPECT_EQ(SetMessageOption(kMRowMr, "relay text, twenty."), 0);  // -mr is never cut
    EXPECT_EQ(Slot(9), "relay text, twenty.");
}

TEST_F(SetterTest, MessageParametersGoIntoTheTextSlots) {
    // Parameter n is stored in slot n - 1, so 1 goes to slot 0 and 9 to slot 8.
    EXPECT_EQ(SetMessageParmOption(1, "Memphis"), 0);
    EXPECT_EQ(SetMessageParmOption(9, "last"), 0);
    EXPECT_EQ(Slot(0), "Memphis");
    EXPECT_EQ(Slot(8), "last");
    // Parameters alone set no message flag, so they don't count as a message by themselves.
    EXPECT_EQ(rec().BaseBlock.MessageFlags, 0u);
    EXPECT_EQ(SetMessageParmOption(2, std::string(961, 'p').c_str()), 25);
    EXPECT_THAT(LastLine(), HasSubstr("Option -mi, strings"));
}

TEST_F(SetterTest, Replies) {
    // As with the integer options, -1 selects the default, which is send ID 0 here.
    EXPECT_EQ(SetReplyOption(0, -1, "yes"), 0);
    EXPECT_EQ(rec().ExtBlock.ReplySendId, 0);
    // 65536 is 2 to the power 16, one more than a 16-bit ID can hold.
    EXPECT_EQ(SetReplyOption(0, 65536, "yes"), 26);
    EXPECT_EQ(SetReplyOption(0, 7, ""), 23);
    EXPECT_EQ(SetReplyOption(0, 7, std::string(401, 'r').c_str()), 25);
    EXPECT_EQ(SetReplyOption(0, 7, "ok"), 0);
    EXPECT_EQ(rec().ExtBlock.ReplySendId, 7);
}

TEST_F(SetterTest, StringsByRow) {
    // Both sides of the colon are required: the empty text and "pager:" with no service fail with
    // the same code.
    EXPECT_EQ(SetStringOption(kSRowHs, ""), 70);
    EXPECT_EQ(LastLine(), "Error*Option -hs host:service, <> must be of form Host:Service\n");
    EXPECT_EQ(SetStringOption(kSRowHs, "pager:"), 70);
    EXPECT_EQ(SetStringOption(kSRowHs, "pager:vocaro"), 0);
    // State values are passed as raw bytes, not digits. Hex 13 is 19, just below the range, while
    // hex 14 and 63 are 20 and 99, its two ends.
    EXPECT_EQ(SetStringOption(kSRowState, "\x13"), 26);
    EXPECT_EQ(LastLine(), "Error*Option -state, values <19> not in range 20 to 99\n");
    EXPECT_EQ(SetStringOption(kSRowState, "\x14\x63"), 0);
    EXPECT_EQ(Slot(50), "\x14\x63");
    // This option takes no text from the caller. A non-empty text is refused, and an empty one
    // stores the fixed word "Power".
    EXPECT_EQ(SetStringOption(kSRowPower, "x"), 25);
    EXPECT_EQ(SetStringOption(kSRowPower, ""), 0);
    EXPECT_EQ(Slot(39), "Power");
    EXPECT_EQ(SetStringOption(kSRowI, std::string(81, 'd').c_str()), 25);
    EXPECT_EQ(SetStringOption(kSRowI, ""), 23);
}

TEST_F(SetterTest, SectionsModelsAndTypesByName) {
    // The brackets around a section name are accepted but not stored. The name also selects a bit
    // in SectionBits, and a name that isn't known gives 37.
    EXPECT_EQ(SetStringOption(kSRowList, "[Users]"), 0);
    EXPECT_EQ(rec().ExtBlock.SectionBits, BitMask[9]);
    EXPECT_EQ(Pool(rec().Ext2Block.StringSlots[4]), "Users");
    EXPECT_EQ(SetStringOption(kSRowList, "Nonesuch"), 37);
    // Models and types each have their own bit field, so their bit numbers are independent of each
    // other and of the sections.
    EXPECT_EQ(SetStringOption(kSRowModel, "Enhanced"), 0);
    EXPECT_EQ(rec().Ext2Block.ModelBits, BitMask[2]);
    EXPECT_EQ(SetStringOption(kSRowType, "TextPager"), 0);
    EXPECT_EQ(rec().Ext2Block.TypeBits, BitMask[3]);
}

TEST_F(SetterTest, CommaAndNulListsStoreTheSameItems) {
    EXPECT_EQ(SetStringListOption(kLRowL, "ops,duty"), 0);
    // The length counts each item with its null byte: 4 for "ops" and 5 for "duty" make 9. One
    // more null ends the list, which is why ten bytes are compared below.
    EXPECT_EQ(rec().ExtBlock.ListLength, 9);
    const char* stored = rec().BaseBlock.Pool + rec().BaseBlock.StringSlots[21];
    EXPECT_EQ(std::string(stored, 10), std::string("ops\0duty\0\0", 10));
    // Clearing the record first ensures that the bytes checked next come from the second setter
    // and are not left over from the first.
    ClearOptions();
    // The literal's own terminating null follows the written one, which gives the double null that
    // ends this form of list.
    EXPECT_EQ(SetStringZListOption(kLRowL, "ops\0duty\0"), 0);
    EXPECT_EQ(rec().ExtBlock.ListLength, 9);
    stored = rec().BaseBlock.Pool + rec().BaseBlock.StringSlots[21];
    EXPECT_EQ(std::string(stored, 10), std::string("ops\0duty\0\0", 10));
    ClearOptions();
    EXPECT_EQ(SetStringListOption(kLRowL, "a,b,"), 0);  // a trailing comma ends the list
    EXPECT_EQ(rec().ExtBlock.ListLength, 4);
    EXPECT_EQ(SetStringListOption(kLRowHost, "127.0.0.1,localhost"), 0);
    // Hosts are kept in the client block, not in the pool. Two names of 9 characters, a null after
    // each and a final null make 21 bytes.
    EXPECT_EQ(std::string(rec().ClientBlock.HostList, 21),
              std::string("127.0.0.1\0localhost\0\0", 21));
}

TEST_F(SetterTest, ListItemChecks) {
    // A reply needs a known type letter and a colon, so "x:no" and "Nno" both fail with 59. The
    // -cpl list needs a conf and a pin, so a single item fails with 49.
    struct Case {
        int row;
        std::string list;
        int code;
    } cases[] = {
        {kLRowL, "ops,,duty", 23},
        {kLRowL, "ops," + std::string(81, 'x'), 25},
        {kLRowReplies, "a:yes,x:no", 59},
        {kLRowReplies, "a:yes,Nno", 59},
        {kLRowReplies, "a:yes,n:no,H:help", 0},
        {kLRowCpl, "only", 49},
        {kLRowCpl, "conf,pin", 0},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty record, so items stored by the previous case can't affect
        // its result.
        ClearOptions();
        EXPECT_EQ(SetStringListOption(c.row, c.list.c_str()), c.code) << c.list;
    }
    std::string many;
    // This builds 21 valid replies, a:0 to a:20. The comma goes only between items, so the number
    // of replies is the one thing wrong with the list.
    for (int i = 0; i < 21; ++i) {
        many += std::string(i ? "," : "") + "a:" + std::to_string(i);
    }
    EXPECT_EQ(SetStringListOption(kLRowReplies, many.c_str()), 34);
}

TEST_F(SetterTest, CommandStringsAddToTheRecord) {
    ASSERT_EQ(SetStringOption(kSRowI, "Ops"), 0);
    // The command string is added to what the setters have stored: -i stays, and the quotes keep
    // "hello there" together as one value.
    EXPECT_EQ(SetCLOptions("-m 'hello there' -priority 7"), 0) << LastLine();
    EXPECT_EQ(Slot(22), "Ops");
    EXPECT_EQ(Slot(11), "hello there");
    EXPECT_EQ(rec().BaseBlock.Priority, 7);
    EXPECT_EQ(SetCLOptions("-priority 0"), 26);
    EXPECT_EQ(LastLine(), "Error*Option -priority, value <0> not in range 1 to 100\n");
    // An option name that isn't known gives 28, distinct from the 27 that the setters return for a
    // bad row number.
    EXPECT_EQ(SetCLOptions("-keepalive"), 28);
    EXPECT_EQ(Slot(11), "hello there");  // what was stored before stays
}

TEST_F(SetterTest, FirstSetterAfterASendStartsANewRequest) {
    auto server = StartServer("request\neot\n");
    std::string options = "-i Ops -m sent -priority 9 -service " + std::to_string(server->port());
    // The request sets a message, a priority and a service, so that leftovers of each kind would
    // show up in the checks after the send.
    ASSERT_EQ(SetCLOptions(options.c_str()), 0);
    ASSERT_EQ(VocaroC(1, 1, 2, 5, KeepLine), 0) << LastLine();
    // The send itself leaves the record in place. This first setter clears it and then stores its
    // own value, so -i is the only string flag left, and the priority, message flags and service
    // are empty again.
    EXPECT_EQ(SetStringOption(kSRowI, "Duty"), 0);
    const VoBaseBlock& base = rec().BaseBlock;
    EXPECT_EQ(base.StringFlags, 0x1u);
    EXPECT_EQ(base.MessageFlags, 0u);
    EXPECT_EQ(base.Priority, 0);
    EXPECT_EQ(Slot(22), "Duty");
    EXPECT_EQ(rec().ClientBlock.Service[0], '\0');
    EXPECT_EQ(SetStringOption(kSRowService, "vocaro"), 0);
}

TEST_F(SetterTest, CProgramBuildsAndSendsARequest) {
    auto server = StartServer("request\nline Note *queued\neot\n");
    // The C program runs as its own process and is given the server's port as its argument, so the
    // setters are exercised from C and not only from this C++ test.
    child::Child program = child::Spawn({child::Binary("tests/alertclient/alertclient_setter_send"),
                                         std::to_string(server->port())});
    // The output holds the server's line first and then the status, so the line was passed on
    // before the program reported its result.
    EXPECT_EQ(program.Rest(), "Note *queued\nstatus 0\n");
    EXPECT_EQ(program.Wait(), 0);
    server->Stop();
    auto request = server->Requests().at(0);
    EXPECT_EQ(request["strings"]["-i"], "Ops");
    EXPECT_EQ(request["strings"]["-m"], "page from C");
    // 50 is the value that SetIntegerOption stores for -priority when it is given -1.
    EXPECT_EQ(request["numbers"]["-priority"], 50);
    EXPECT_EQ(request["numbers"]["-ackwait"], 120) << request.dump();
}

}  // namespace
