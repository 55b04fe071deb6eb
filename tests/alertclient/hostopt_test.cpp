/*
 * Tests how command options become fields of the client record, from the row tables to the
 * finished request message. A row's flags say which blocks it touches, and its other members give
 * the places inside them. The tests pick a row by number or keyword, store a value through a
 * Request and read the blocks back. Text goes into a pool in the base block while string slots
 * hold offsets into it, so the order of stores decides the offsets expected. A value in the ext or
 * ext2 block also raises the bit that announces that block, which is why many flag checks expect
 * more than the option's own bit.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>

#include "request.h"

namespace {

// Indexed by a row's block code: 1 base, 2 ext, 4 ext2, 8 client. The codes are single bits, so
// the indexes between them are gaps holding 0. A row that names a gap fails the bounds check,
// since even offset 0 needs 0 + 4 bytes. For the base block the bound is kBaseHeaderSize, not the
// size of the whole struct with its pool.
constexpr int kBlockSize[] = {0, kBaseHeaderSize, kExtBlockSize, 0, kExt2BlockSize, 0, 0,
                              0, kClientBlockSize};

// The test against 9 keeps the read inside the table. The -1 for an unknown code makes "offset + 4
// <= size" false for every offset from 0 up, so a bad code shows as a failed check.
int BlockSize(uint32_t code) {
    if (code == 0x10) {
        return kPwmcBlockSize;
    }
    return code < 9 ? kBlockSize[code] : -1;
}

// Slots count from 0, so the last one in the base block is 51, in the ext block 11 and in the ext2
// block 21. Another code gives 0, which no slot number can be below. The client block has no slots
// here because its texts are placed by byte offset.
int SlotCount(uint32_t code) {
    return code == 1 ? 52 : code == 2 ? 12 : code == 4 ? 22 : 0;
}

// Every place a row names must lie inside the block it names.
void CheckPlaces(const char* keyword, uint32_t flags, int flag_offset, int number_offset,
                 int string_place) {
    // One flags word packs three block codes: bits 0 to 3 for the flag, 4 to 8 for the number and
    // 12 to 15 for the string. A word of 0x2014 would put the flag in block 4, the number in block
    // 1 and the string in block 2. The number code is five bits wide because it must also hold
    // 0x10.
    uint32_t flag_block = flags & 0xF;
    uint32_t number_block = (flags >> 4) & 0x1F;
    uint32_t string_block = (flags >> 12) & 0xF;
    EXPECT_TRUE(flag_block == 0 || flag_block == 1 || flag_block == 2 || flag_block == 4 ||
                flag_block == 8)
        << keyword;
    // Code 0 means the row sets no flag. Otherwise the offset must leave room for a whole 32-bit
    // flag word and be a multiple of 4, so that the bit lands in one flag word and not across two.
    if (flag_block != 0) {
        EXPECT_LE(flag_offset + 4, BlockSize(flag_block)) << keyword;
        EXPECT_EQ(flag_offset % 4, 0) << keyword;
    }
    // A negative offset stands for no number, which is also how the string families switch this
    // check off. Rows with code 0x10 are left out because their Value is a parameter number (0, 1,
    // 2 and so on), not a byte offset, and would fail the test for multiples of 4.
    if (number_block != 0 && number_block != 0x10 && number_offset >= 0) {
        EXPECT_LE(number_offset + 4, BlockSize(number_block)) << keyword;
        EXPECT_EQ(number_offset % 4, 0) << keyword;
    }
    // These three keywords must be sorted out before the slot checks: they store a set of bits, so
    // their place counts bytes. Taken as a slot number, a valid byte offset could be far beyond
    // the slot count.
    bool bits_word = std::strcmp(keyword, "-list") == 0 || std::strcmp(keyword, "-type") == 0 ||
                     std::strcmp(keyword, "-model") == 0;
    if (bits_word) {  // the place is the byte offset of a bits word in the string block
        EXPECT_LE(string_place + 4, BlockSize(string_block)) << keyword;
    } else if (string_block == 8) {
        // A text in the client block is addressed by the byte where it starts. Only that start is
        // checked here, as the row carries no field length to add.
        EXPECT_LT(string_place, kClientBlockSize) << keyword;
    } else if (string_block != 0 && string_place >= 0) {
        EXPECT_LT(string_place, SlotCount(string_block)) << keyword;
    }
}

// The row names of the public header: VO_<FAMILY>_<keyword>[_<parameter>] must
// name the row of -keyword (and of that -pwmc or -connect parameter).
struct RowName {
    const char* name;
    int row;
};
// The # operator takes the name as spelled and the second use gives its value, so the text and the
// number compared below come from one token and cannot drift apart.
#define K(e)  \
    RowName { \
#e, e \
    }

// The man page lists every row as "<row>  <name>".
const std::string& ManPage() {
    // The page is read once, on the first call, and shared by the later ones. KV_SOURCE_DIR must
    // be set, since the result of getenv goes straight into a std::string. If the file cannot be
    // opened the text is empty, and each row is then reported as not listed.
    static const std::string text = [] {
        std::ifstream in(std::string(std::getenv("KV_SOURCE_DIR")) + "/docs/man/vocaroc.1");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    return text;
}

// Checks one family: the names must be given in table order, and their values must run 0, 1, 2
// without a gap. Each name is then taken apart and compared with the row it numbers. A row
// inserted in the middle of a table therefore needs its constant at the same position and
// renumbered lines in the man page.
template <typename Row>
void ExpectRowNames(const char* prefix, const Row* table, int count, int rows,
                    std::initializer_list<RowName> names) {
    EXPECT_EQ(rows, count) << prefix;
    // This one is an ASSERT because the loop pairs names with rows; with lists of different length
    // each later message would only repeat the same mistake.
    ASSERT_EQ(static_cast<int>(names.size()), count) << prefix;
    int expected = 0;
    for (const RowName& n : names) {
        EXPECT_EQ(n.row, expected++) << n.name;
        // The leading space keeps row 3 from being found inside "13", and the closing newline
        // keeps a short name such as VO_STRING_i from matching the start of VO_STRING_ipcheck.
        EXPECT_NE(ManPage().find(" " + std::to_string(n.row) + "  " + n.name + "\n"),
                  std::string::npos)
            << n.name << " is not listed in docs/man/vocaroc.1";
        // For VO_INTEGER_pwmc_Priority the prefix VO_INTEGER_ is cut off, leaving "pwmc_Priority":
        // the keyword is "-pwmc" and the parameter "Priority". A name without a further
        // underscore, such as VO_INTEGER_ack, has no parameter and is finished once its keyword
        // matches.
        std::string rest = std::string(n.name).substr(std::strlen(prefix));
        std::string keyword = "-" + rest.substr(0, rest.find('_'));
        ASSERT_TRUE(n.row >= 0 && n.row < count) << n.name;
        const Row& row = table[n.row];
        EXPECT_EQ(row.Keyword, keyword) << n.name;
        if (rest.find('_') == std::string::npos) {
            continue;
        }
        const std::string parameter = rest.substr(rest.find('_') + 1);
        // Value is read only for OptionRow. This template is also used with the list and reply
        // rows, whose places are read through other members in these tests, so the access has to
        // be a compile-time choice. For -pwmc rows, Value is the index into PWMCInfo.
        if constexpr (std::is_same_v<Row, OptionRow>) {
            if (keyword == "-pwmc") {
                EXPECT_EQ(PWMCInfo[row.Value].Name, parameter) << n.name;
                continue;
            }
        }
        {
            // The connection numbers: the row's word of "Tries Timer Pause Wait NRWait".
            std::istringstream words(row.ArgWord);
            std::string word;
            // The row number doubles as the word number, which holds because the -connect rows
            // stand at the start of their table. VO_CLIENT_INTEGER_connect_Wait is row 3, so four
            // words are read and the last one is "Wait". Moving a row in front of them would break
            // this lookup.
            for (int i = 0; i <= n.row; ++i) {
                words >> word;
            }
            EXPECT_EQ(word, parameter) << n.name;
        }
    }
}

TEST(OptionRows, PublicNamesMatchTheFamilyTables) {
    ExpectRowNames(
        "VO_BOOLEAN_", BOptions, kBOptionCount, VO_BOOLEAN_ROWS,
        {K(VO_BOOLEAN_hold),          K(VO_BOOLEAN_status),       K(VO_BOOLEAN_update),
         K(VO_BOOLEAN_value),         K(VO_BOOLEAN_keepalive),    K(VO_BOOLEAN_verifyini),
         K(VO_BOOLEAN_help),          K(VO_BOOLEAN_version),      K(VO_BOOLEAN_quiet),
         K(VO_BOOLEAN_holdifsent),    K(VO_BOOLEAN_holdrefresh),  K(VO_BOOLEAN_alertbegin),
         K(VO_BOOLEAN_alertdest),     K(VO_BOOLEAN_alertdestesc), K(VO_BOOLEAN_alertend),
         K(VO_BOOLEAN_alertcancel),   K(VO_BOOLEAN_totals),       K(VO_BOOLEAN_delayrefresh),
         K(VO_BOOLEAN_versionserver), K(VO_BOOLEAN_terse),        K(VO_BOOLEAN_pause),
         K(VO_BOOLEAN_aliasesonly),   K(VO_BOOLEAN_monitor)});
    ExpectRowNames("VO_INTEGER_", IOptions, kIOptionCount, VO_INTEGER_ROWS,
                   {K(VO_INTEGER_ack),
                    K(VO_INTEGER_alter),
                    K(VO_INTEGER_clear),
                    K(VO_INTEGER_cleargroup),
                    K(VO_INTEGER_clearalert),
                    K(VO_INTEGER_nak),
                    K(VO_INTEGER_release),
                    K(VO_INTEGER_show),
                    K(VO_INTEGER_showgroup),
                    K(VO_INTEGER_showalert),
                    K(VO_INTEGER_priority),
                    K(VO_INTEGER_ackwait),
                    K(VO_INTEGER_delay),
                    K(VO_INTEGER_ondutywait),
                    K(VO_INTEGER_releasewait),
                    K(VO_INTEGER_affirm),
                    K(VO_INTEGER_alertid),
                    K(VO_INTEGER_and),
                    K(VO_INTEGER_thru),
                    K(VO_INTEGER_releasealert),
                    K(VO_INTEGER_test),
                    K(VO_INTEGER_time),
                    K(VO_INTEGER_terse),
                    K(VO_INTEGER_pwmc_Priority),
                    K(VO_INTEGER_pwmc_AlternateSchedulePriority),
                    K(VO_INTEGER_pwmc_OverrideSchedulePriority),
                    K(VO_INTEGER_pwmc_MinFilterPriority),
                    K(VO_INTEGER_pwmc_MaxFilterPriority),
                    K(VO_INTEGER_pwmc_AcknowledgeWait),
                    K(VO_INTEGER_pwmc_ReleaseWait),
                    K(VO_INTEGER_pwmc_OnDutyWait),
                    K(VO_INTEGER_pwmc_MaxConnectCalls),
                    K(VO_INTEGER_pwmc_ConnectWait),
                    K(VO_INTEGER_pwmc_MaxFailCalls),
                    K(VO_INTEGER_pwmc_FailWait),
                    K(VO_INTEGER_pwmc_MaxRejectCalls),
                    K(VO_INTEGER_pwmc_RejectWait),
                    K(VO_INTEGER_pwmc_NoResourceWait)});
    ExpectRowNames("VO_CLIENT_INTEGER_", CIOptions, kCIOptionCount, VO_CLIENT_INTEGER_ROWS,
                   {K(VO_CLIENT_INTEGER_connect_Tries), K(VO_CLIENT_INTEGER_connect_Timer),
                    K(VO_CLIENT_INTEGER_connect_Pause), K(VO_CLIENT_INTEGER_connect_Wait),
                    K(VO_CLIENT_INTEGER_connect_NRWait), K(VO_CLIENT_INTEGER_truncate)});
    // These keywords and parameters also have rows in IOptions, so a wait has two row numbers, one
    // for each table. A constant is valid only with the table of its own family.
    ExpectRowNames(
        "VO_WAIT_", WIOptions, kWIOptionCount, VO_WAIT_ROWS,
        {K(VO_WAIT_ackwait), K(VO_WAIT_delay), K(VO_WAIT_ondutywait), K(VO_WAIT_releasewait),
         K(VO_WAIT_time), K(VO_WAIT_pwmc_AcknowledgeWait), K(VO_WAIT_pwmc_ReleaseWait),
         K(VO_WAIT_pwmc_OnDutyWait), K(VO_WAIT_pwmc_ConnectWait), K(VO_WAIT_pwmc_FailWait),
         K(VO_WAIT_pwmc_RejectWait), K(VO_WAIT_pwmc_NoResourceWait)});
    ExpectRowNames(
        "VO_MESSAGE_", MSOptions, kMSOptionCount, VO_MESSAGE_ROWS,
        {K(VO_MESSAGE_ms), K(VO_MESSAGE_md), K(VO_MESSAGE_mp), K(VO_MESSAGE_mP), K(VO_MESSAGE_mm),
         K(VO_MESSAGE_mM), K(VO_MESSAGE_mv), K(VO_MESSAGE_mV), K(VO_MESSAGE_me), K(VO_MESSAGE_mr),
         K(VO_MESSAGE_mc), K(VO_MESSAGE_m), K(VO_MESSAGE_mD), K(VO_MESSAGE_mT)});
    ExpectRowNames("VO_REPLY_", ROptions, kROptionCount, VO_REPLY_ROWS, {K(VO_REPLY_reply)});
    ExpectRowNames("VO_STRING_", SOptions, kSOptionCount, VO_STRING_ROWS,
                   {K(VO_STRING_c),
                    K(VO_STRING_g),
                    K(VO_STRING_i),
                    K(VO_STRING_mi),
                    K(VO_STRING_check),
                    K(VO_STRING_abort),
                    K(VO_STRING_remark),
                    K(VO_STRING_security),
                    K(VO_STRING_source),
                    K(VO_STRING_ticket),
                    K(VO_STRING_menu),
                    K(VO_STRING_notification),
                    K(VO_STRING_schedule),
                    K(VO_STRING_strategy),
                    K(VO_STRING_user),
                    K(VO_STRING_password),
                    K(VO_STRING_pin),
                    K(VO_STRING_n),
                    K(VO_STRING_mailbox),
                    K(VO_STRING_terminator),
                    K(VO_STRING_command),
                    K(VO_STRING_port),
                    K(VO_STRING_analog),
                    K(VO_STRING_sensor),
                    K(VO_STRING_relay),
                    K(VO_STRING_power),
                    K(VO_STRING_battery),
                    K(VO_STRING_state),
                    K(VO_STRING_response),
                    K(VO_STRING_service),
                    K(VO_STRING_ipcheck),
                    K(VO_STRING_name),
                    K(VO_STRING_notificationlog),
                    K(VO_STRING_notificationreply),
                    K(VO_STRING_cancel),
                    K(VO_STRING_list),
                    K(VO_STRING_alertgroup),
                    K(VO_STRING_an),
                    K(VO_STRING_filter),
                    K(VO_STRING_replyto),
                    K(VO_STRING_to),
                    K(VO_STRING_subject),
                    K(VO_STRING_remote),
                    K(VO_STRING_hs),
                    K(VO_STRING_ahs),
                    K(VO_STRING_type),
                    K(VO_STRING_ext),
                    K(VO_STRING_altext),
                    K(VO_STRING_ticketmask),
                    K(VO_STRING_cancelnc),
                    K(VO_STRING_filterschedule),
                    K(VO_STRING_writetrail),
                    K(VO_STRING_notificationtrap),
                    K(VO_STRING_model),
                    K(VO_STRING_alternateschedule),
                    K(VO_STRING_nodeaddr)});
    ExpectRowNames("VO_STRING_LIST_", SLOptions, kSLOptionCount, VO_STRING_LIST_ROWS,
                   {K(VO_STRING_LIST_accesskey), K(VO_STRING_LIST_l), K(VO_STRING_LIST_host),
                    K(VO_STRING_LIST_tags), K(VO_STRING_LIST_replies), K(VO_STRING_LIST_cpl)});
}
#undef K

}  // namespace

TEST(Record, StartsWithoutSocketAtProtocolLevel8) {
    // The address is compared, not the contents: the pointer must start at the global record
    // itself. The socket has to start at -1 because 0 is a valid descriptor and could not mean
    // "not connected".
    EXPECT_EQ(ClientConnection, &gClientConnection);
    EXPECT_EQ(gClientConnection.Socket, -1);
    EXPECT_EQ(gClientConnection.ProtocolLevel, 8u);
}

TEST(FamilyTables, EveryRowAddressesItsBlocks) {
    for (const auto* table : {BOptions, IOptions, CIOptions, WIOptions, SOptions, MSOptions}) {
        int count = table == BOptions    ? kBOptionCount
                    : table == IOptions  ? kIOptionCount
                    : table == CIOptions ? kCIOptionCount
                    : table == WIOptions ? kWIOptionCount
                    : table == SOptions  ? kSOptionCount
                                         : kMSOptionCount;
        for (int i = 0; i < count; ++i) {
            const OptionRow& row = table[i];
            // Value has two meanings: a byte offset in the number families, and a slot or text
            // place in the string families. It is handed over in the matching argument, and -1 in
            // the other one turns that check off.
            bool string_family = table == SOptions || table == MSOptions;
            CheckPlaces(row.Keyword, row.Flags, row.FlagOffset, string_family ? -1 : row.Value,
                        string_family ? row.Value : -1);
        }
    }
    for (const ListOptionRow& row : SLOptions) {
        CheckPlaces(row.Keyword, row.Flags, row.FlagOffset, row.LengthOffset, row.Slot);
    }
    CheckPlaces(ROptions[0].Keyword, ROptions[0].Flags, ROptions[0].FlagOffset,
                ROptions[0].ValueOffset, ROptions[0].Slot);
}

TEST(FamilyTables, PwmcParametersUseTheirOwnRows) {
    for (int k = 0; k < VO_PWMC_COUNT; ++k) {
        // Row counts within WIOptions when Time is set and within IOptions otherwise, so the same
        // number can mean two different rows. The link must also lead back: the row's Value is k
        // again, and its default agrees with DfltPWMC[k].
        const OptionRow& row =
            PWMCInfo[k].Time ? WIOptions[PWMCInfo[k].Row] : IOptions[PWMCInfo[k].Row];
        EXPECT_STREQ(row.Keyword, "-pwmc") << k;
        EXPECT_EQ(row.Value, k);
        EXPECT_EQ(row.Default, DfltPWMC[k]) << k;
    }
}

// Each integer option lands in the named field of the documented layout.
TEST(SetIOption, PlacesNumbersAndFlags) {
    // The members are plain function pointers, which the lambdas below can convert to because they
    // capture nothing. They name struct fields, so the test ties a row's numeric offset to the
    // field that the rest of the code reads.
    struct Case {
        const char* keyword;
        int32_t (*field)(Request&);
        uint32_t (*flags)(Request&);
        uint32_t bit;
    };
    auto flags1 = [](Request& r) { return r.base().Flags1; };
    auto flags2 = [](Request& r) { return r.base().Flags2; };
    auto ext_flags = [](Request& r) { return r.ext().ExtFlags; };
    const Case cases[] = {
        {"-ack", [](Request& r) { return r.base().AckSendId; }, flags1, 0x20000},
        {"-alter", [](Request& r) { return r.base().AlterSendId; }, flags1, 0x4000},
        {"-clear", [](Request& r) { return r.base().ClearSendId; }, flags1, 0x80000},
        {"-cleargroup", [](Request& r) { return r.base().ClearGroupId; }, flags1, 0x100000},
        {"-clearalert", [](Request& r) { return r.base().ClearAlertId; }, flags1, 0x200000},
        {"-nak", [](Request& r) { return r.base().NakSendId; }, flags1, 0x40000},
        {"-release", [](Request& r) { return r.base().ReleaseSendId; }, flags2, 0x4},
        {"-show", [](Request& r) { return r.base().ShowSendId; }, flags1, 0x400000},
        {"-showgroup", [](Request& r) { return r.base().ShowGroupId; }, flags1, 0x800000},
        {"-showalert", [](Request& r) { return r.base().ShowAlertId; }, flags1, 0x1000000},
        {"-priority", [](Request& r) { return r.base().Priority; }, flags1, 0x2000000},
        {"-ackwait", [](Request& r) { return r.base().AckWait; }, flags1, 0x4000000},
        {"-delay", [](Request& r) { return r.base().Delay; }, flags2, 0x10},
        {"-ondutywait", [](Request& r) { return r.base().OnDutyWait; }, flags2, 0x1},
        {"-releasewait", [](Request& r) { return r.ext().ReleaseWait; }, flags2, 0x1000},
        {"-affirm", [](Request& r) { return r.ext().Affirm; }, flags2, 0x20000},
        {"-alertid", [](Request& r) { return r.ext().AlertId; }, flags2, 0x1000000},
        {"-thru", [](Request& r) { return r.ext().ThruSendId; }, ext_flags, 0x40},
        {"-releasealert", [](Request& r) { return r.ext2().ReleaseAlertId; }, ext_flags, 0x80000},
        {"-test", [](Request& r) { return r.ext2().TestOp; }, ext_flags, 0x400000},
        {"-time", [](Request& r) { return r.ext2().Time; }, ext_flags, 0x800000},
    };
    for (const Case& c : cases) {
        // Both tables are searched because waits such as -ackwait have a row in each, and both
        // rows must write the same field and bit. Each match gets a new Request, so a value left
        // by the first row cannot hide a failure of the second.
        for (const auto* table : {IOptions, WIOptions}) {
            int count = table == IOptions ? kIOptionCount : kWIOptionCount;
            for (int i = 0; i < count; ++i) {
                if (std::strcmp(table[i].Keyword, c.keyword) != 0) {
                    continue;
                }
                Request r;
                ASSERT_EQ(r.Int(table[i], 4321), 0);
                EXPECT_EQ(c.field(r), 4321) << c.keyword;
                // Only the option's own bit is compared, since a number outside the base block
                // brings the announcing bits of its block with it.
                EXPECT_EQ(c.flags(r) & c.bit, c.bit) << c.keyword;
            }
        }
    }
}

TEST(SetIOption, ClientNumbersStayOutOfTheWireBlocks) {
    Request r;
    const int32_t values[] = {7, 60, 3, 90, 15};
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(r.Int(CIOptions[i], values[i]), 0);
    }
    EXPECT_EQ(r.client().Tries, 7);
    EXPECT_EQ(r.client().Timer, 60);
    EXPECT_EQ(r.client().Pause, 3);
    EXPECT_EQ(r.client().Wait, 90);
    EXPECT_EQ(r.client().NameWait, 15);
    EXPECT_EQ(r.base().Flags2, 0u);
    // The numbers steer only the client, so the message stays at 2 + 187 bytes, without the pool
    // text and the further blocks that a full request adds.
    EXPECT_EQ(r.Message().size(), 2u + 187);
}

TEST(SetIOption, TerseZeroCancelsTheEnvironmentRequest) {
    Request r;
    const OptionRow& terse = FindRow(IOptions, "-terse");
    // The flag is set by hand to stand for a request from the environment. An explicit 0 must
    // clear it along with the ext flag, or the environment would still win over the command line.
    r.client().ClientFlags = kClientTerseEnv;
    ASSERT_EQ(r.Int(terse, 1), 0);
    EXPECT_EQ(r.ext().ExtFlags & kExtFlagsTerse, kExtFlagsTerse);
    // The debug mask sits at offset 0 of the client block, so a number stored by mistake at place
    // 0 would show up here.
    EXPECT_EQ(r.client().DebugMask, 0);  // -terse stores no number
    ASSERT_EQ(r.Int(terse, 0), 0);
    EXPECT_EQ(r.ext().ExtFlags & kExtFlagsTerse, 0u);
    EXPECT_EQ(r.client().ClientFlags & kClientTerseEnv, 0u);
}

// The cut is made on text already stored when -truncate arrives. Once -mi has named a predefined
// message, slot 0 holds a parameter and not display text, so the limit of 5 leaves it whole.
// Without -mi, a limit of 9 turns "a display text" into "a display".
TEST(SetIOption, TruncateLeavesPredefinedMessageParameters) {
    Request r;
    ASSERT_EQ(r.Str(FindRow(SOptions, "-mi"), "Quake"), 0);
    ASSERT_EQ(r.Str(MSOptions[0], "a parameter of twenty"), 0);  // slot 0, as -mi parameter 1
    ASSERT_EQ(r.Int(FindRow(CIOptions, "-truncate"), 5), 0);
    EXPECT_EQ(r.PoolString(r.base().StringSlots[0]), "a parameter of twenty");

    Request plain;
    ASSERT_EQ(plain.Str(MSOptions[0], "a display text"), 0);
    ASSERT_EQ(plain.Int(FindRow(CIOptions, "-truncate"), 0), 0);  // 0 cuts nothing
    EXPECT_EQ(plain.PoolString(plain.base().StringSlots[0]), "a display text");
    ASSERT_EQ(plain.Int(FindRow(CIOptions, "-truncate"), 9), 0);
    EXPECT_EQ(plain.PoolString(plain.base().StringSlots[0]), "a display");
}

TEST(SetBOption, AlertCommandsWriteTheirNumber) {
    const char* const commands[] = {"-alertbegin", "-alertdest", "-alertdestesc", "-alertend",
                                    "-alertcancel"};
    // The position in the list is the command number, so the order of the names matters.
    // -alertbegin is number 0, the same as an untouched field, and only the kFlags2AlertCommand
    // bit tells the two apart.
    for (int number = 0; number < 5; ++number) {
        Request r;
        ASSERT_EQ(r.Flag(FindRow(BOptions, commands[number])), 0);
        EXPECT_EQ(r.ext().AlertCommand, number);
        EXPECT_EQ(r.base().Flags2, kFlags2ExtFollows | kFlags2AlertCommand);
    }
    Request r;
    ASSERT_EQ(r.Flag(FindRow(BOptions, "-quiet")), 0);
    ASSERT_EQ(r.Flag(FindRow(BOptions, "-totals")), 0);
    ASSERT_EQ(r.Flag(FindRow(BOptions, "-monitor")), 0);
    EXPECT_EQ(r.client().ClientFlags, kClientQuiet);
    // The announcing bits form a chain: a flag in Ext2Flags needs the ext2 bit in ExtFlags, and
    // that word lies in the ext block, which needs its own bit in Flags2. -quiet stays in the
    // client block and adds nothing to the chain.
    EXPECT_EQ(r.ext().ExtFlags, kExtFlagsExt2Follows | 0x8);
    EXPECT_EQ(r.ext2().Ext2Flags, 0x8u);
    EXPECT_EQ(r.base().Flags2, kFlags2ExtFollows);
}

TEST(SetROption, StoresSendIdAndText) {
    Request r;
    ASSERT_EQ(r.Reply(77, "on my way"), 0);
    EXPECT_EQ(r.ext().ReplySendId, 77);
    EXPECT_EQ(r.PoolString(r.ext().StringSlots[0]), "on my way");
    EXPECT_EQ(r.base().Flags2, kFlags2ExtFollows | 0x40);
}

// Covers the ways a string is addressed: by slot in one of the three wire blocks, or as characters
// written directly into the client block. Slot numbers start again in each block, so slot 1 of the
// ext block and slot 1 of the base block are different strings.
TEST(SetSOption, StoresBySlotBlockOrClientOffset) {
    Request r;
    ASSERT_EQ(r.Str(FindRow(SOptions, "-ipcheck"), "10.0.0.1"), 0);  // ExtBlock slot 1
    ASSERT_EQ(r.Str(FindRow(SOptions, "-hs"), "host:svc"), 0);       // Ext2Block slot 6
    ASSERT_EQ(r.Str(FindRow(SOptions, "-service"), "vocaro2"), 0);   // ClientBlock text
    ASSERT_EQ(r.Str(FindRow(SOptions, "-power"), ""), 0);
    EXPECT_EQ(r.PoolString(r.ext().StringSlots[1]), "10.0.0.1");
    EXPECT_EQ(r.PoolString(r.ext2().StringSlots[6]), "host:svc");
    EXPECT_STREQ(r.client().Service, "vocaro2");
    EXPECT_EQ(r.PoolString(r.base().StringSlots[39]), "Power");
    EXPECT_EQ(r.base().Flags2, kFlags2ExtFollows | 0x20);
    EXPECT_EQ(r.ext().ExtFlags, kExtFlagsExt2Follows | 0x1000);
    EXPECT_EQ(r.base().StringFlags, 0x40000u);
}

TEST(SetSOption, ReplacingLeavesTheOldStringInThePool) {
    Request r;
    const OptionRow& row = FindRow(SOptions, "-i");
    ASSERT_EQ(r.Str(row, "first"), 0);
    ASSERT_EQ(r.Str(row, "second"), 0);
    // Offset 0 is kept for "no string", so the first text starts at 1. "first" takes 6 bytes with
    // its NUL, at 1 to 6, and "second" takes 7 bytes, at 7 to 13. Replacing only moves the slot to
    // 7, so repeated stores use up pool space.
    EXPECT_EQ(r.base().StringSlots[22], 7);
    EXPECT_EQ(r.PoolString(1), "first");
    EXPECT_EQ(r.base().PoolUsed, 13);
}

TEST(SetSLOption, HandsBackTheStoredCopy) {
    Request r;
    char* stored = nullptr;
    // The returned pointer leads into the pool itself, so the change at stored[1] must be visible
    // through the slot. The recorded length is 3 and leaves out the closing NUL, while the
    // comparison covers 4 bytes to prove that the NUL is there.
    ASSERT_EQ(r.List(FindRow(SLOptions, "-tags"), std::string_view("a,b", 3), &stored), 0);
    ASSERT_NE(stored, nullptr);
    stored[1] = '\0';  // the caller turns its separators into NULs in place
    EXPECT_EQ(std::memcmp(r.base().Pool + r.ext().StringSlots[10], "a\0b\0", 4), 0);
    EXPECT_EQ(r.ext().TagsLength, 3);
    EXPECT_EQ(r.base().Flags2, kFlags2ExtFollows | 0x10000000);
}

TEST(SetSLOption, HostListGoesToTheClientBlock) {
    Request r;
    // A start value other than 0 makes it visible that the length is written over it.
    r.client().DebugMask = 99;
    char* stored = nullptr;
    // The length is passed explicitly because the list holds NULs between its entries; taken as a
    // C string it would end after "a". The sixth byte compared below is the extra NUL that closes
    // the list.
    ASSERT_EQ(r.List(FindRow(SLOptions, "-host"), std::string_view("a\0bb\0", 5), &stored), 0);
    EXPECT_EQ(stored, r.client().HostList);
    EXPECT_EQ(std::memcmp(r.client().HostList, "a\0bb\0\0", 6), 0);
    // The row's length offset is 0 of ClientBlock: the length lands on the
    // debug mask, as the table says.
    EXPECT_EQ(r.client().DebugMask, 5);
    EXPECT_EQ(r.base().PoolUsed, 0);
}

TEST(SetSectListOption, AllSetsEveryBitAndUnknownNamesFail) {
    Request r;
    ASSERT_EQ(r.Section("all"), 0);
    EXPECT_EQ(r.ext().SectionBits, 0xFFFFFFFFu);
    // "all" is stored as bits alone. The name slot stays 0, so no single section is picked out.
    EXPECT_EQ(r.ext2().StringSlots[4], 0);
    EXPECT_EQ(r.Section("[Everything]"), 37);
    EXPECT_STREQ(r.error(), "Option -list SectionNames, <[Everything]> section name invalid\n");

    Request one;
    ASSERT_EQ(one.Section("Power", true), 0);
    // Bits add up over the calls while the name slot is written only once. After "Power" and
    // "Battery" both bits are set, but slot 4 still names "Power".
    ASSERT_EQ(one.Section("Battery", true), 0);  // the first entry stays
    EXPECT_EQ(one.PoolString(one.ext2().StringSlots[4]), "Power");
    EXPECT_EQ(one.ext().SectionBits, BitMask[13] | BitMask[14]);
    Request all;
    ASSERT_EQ(all.Section("All", true), 0);  // All is never a single entry
    EXPECT_EQ(all.ext2().StringSlots[4], 0);
}

TEST(SetKeywordBitsOption, LooksUpModelAndTypeNames) {
    Request r;
    ASSERT_EQ(r.Bits(FindRow(SOptions, "-type"), ""), 0);  // nothing at all
    EXPECT_EQ(r.base().Flags2, 0u);
    EXPECT_EQ(r.Bits(FindRow(SOptions, "-model"), "Turbo"), 37);
    EXPECT_STREQ(r.error(), "Option -model ModelNames, <Turbo> model name invalid\n");
    EXPECT_EQ(r.Bits(FindRow(SOptions, "-type"), "Default"), 37);
    EXPECT_STREQ(r.error(), "Option -type TypeNames, <Default> type name invalid\n");
    // A row outside the keyword-bits options is refused with code 4, although "Voice" is a valid
    // type name. The flag check after it shows that the refused calls announced no block.
    EXPECT_EQ(r.Bits(FindRow(SOptions, "-i"), "Voice"), 4);
    EXPECT_EQ(r.base().Flags2, 0u);
    ASSERT_EQ(r.Bits(FindRow(SOptions, "-type"), "Speaker"), 0);
    // Names are matched without regard to case, and the second call adds its bit to the first
    // instead of replacing it.
    ASSERT_EQ(r.Bits(FindRow(SOptions, "-type"), "voice"), 0);
    EXPECT_EQ(r.ext2().TypeBits, BitMask[0] | BitMask[6]);
}

TEST(SetNametableOption, StoresNameAndNumberAndUnsets) {
    // The row is built by hand: code 0x4 selects the ext2 block, 0x40 is the flag bit, and the
    // number and the name go to slots 17 and 18.
    const NametableRow row = {"-section", "Section", 0x4, 80, 0x40, 17, 18, 19};
    Request r;
    int number = -1;
    ASSERT_EQ(SetNametableOption(row, "Groups.oncall", 13, &r.base(), &r.ext(), &r.ext2(), &number,
                                 r.rec().WorkBuffer),
              0);
    EXPECT_EQ(number, 17);
    // Unlike the slot after it, this one holds a plain number and not a pool offset, so it must
    // not be used to look up a string. That slot index and number are both 17 is a coincidence of
    // this example.
    EXPECT_EQ(r.ext2().StringSlots[17], 17);  // the section number itself
    EXPECT_EQ(r.PoolString(r.ext2().StringSlots[18]), "Groups.oncall");
    EXPECT_EQ(r.ext2().Ext2Flags, 0x40u);
    EXPECT_EQ(r.ext().ExtFlags & kExtFlagsExt2Follows, kExtFlagsExt2Follows);

    // Unsetting comes before the lookup. A name that fails therefore leaves the option empty, and
    // a caller cannot count on the earlier section surviving an error.
    EXPECT_EQ(SetNametableOption(row, "All", 3, &r.base(), &r.ext(), &r.ext2(), &number,
                                 r.rec().WorkBuffer),
              37);
    EXPECT_STREQ(r.error(), "Option -section Section, <All> section name invalid\n");
    EXPECT_EQ(r.ext2().StringSlots[18], 0);  // the failed set unset the old one first
    EXPECT_EQ(r.ext2().Ext2Flags, 0u);
}

TEST(SetClientUserName, StoresInSlot44) {
    Request r;
    ASSERT_EQ(SetClientUserName("operator", &r.base(), r.rec().WorkBuffer), 0);
    EXPECT_EQ(r.PoolString(r.base().StringSlots[44]), "operator");
    EXPECT_EQ(r.base().StringFlags, kStringFlagsUserName);
}

TEST(Pool, ReserveGivesZeroedBytesAndClearStartsAfresh) {
    Request r;
    ASSERT_EQ(r.Str(FindRow(SOptions, "-i"), "abc"), 0);
    uint16_t slot = 0;
    // "abc" and its NUL fill offsets 1 to 4, so the reserved space starts at 5. One byte is added
    // for a closing NUL: 6 + 1 bytes end at offset 11, which is why 7 zero bytes are compared.
    ASSERT_EQ(ReserveOption(&r.base(), &slot, 6, r.rec().WorkBuffer), 0);
    EXPECT_EQ(slot, 5);
    EXPECT_EQ(r.base().PoolUsed, 11);
    EXPECT_EQ(std::memcmp(r.base().Pool + 5, "\0\0\0\0\0\0\0", 7), 0);
    // A request that does not fit returns 42 and leaves the caller's slot as it was, so the slot
    // still points to the earlier space.
    EXPECT_EQ(ReserveOption(&r.base(), &slot, kPoolLimit, r.rec().WorkBuffer), 42);
    EXPECT_EQ(slot, 5);

    // Status and Initialised get values that ClearOption would not leave by chance: the first must
    // survive, the second must become 1.
    r.rec().Status = 19;
    r.rec().Initialised = 0;
    ClearOption(&r.rec());
    EXPECT_EQ(r.rec().Initialised, 1u);
    EXPECT_EQ(r.rec().Status, 19);  // only the blocks start again
    EXPECT_EQ(r.base().PoolUsed, 0);
    EXPECT_EQ(r.base().StringSlots[22], 0);
    EXPECT_EQ(r.base().Pool[0], 0);
}

TEST(HostToNetOption, LargestMessageLeavesTheBlocksAlone) {
    Request r;
    // 7989 characters and their NUL make 7990 bytes of pool. Together with one -pwmc number this
    // brings in the three further blocks, and the sum is 2 + 187 + 7990 + 70 + 130 + 134 = 8513
    // bytes.
    ASSERT_EQ(r.Str(FindRow(MSOptions, "-m"), std::string(7989, 'm')), 0);
    ASSERT_EQ(r.Int(IOptions[PWMCInfo[3].Row], 9), 0);
    // The copy is taken after the options are set and before the message is built. Conversion to
    // network order has to work on the message bytes; if it swapped the blocks in place, a second
    // send from the same record would swap them back.
    auto before = std::make_unique<VocaroClient>(r.rec());
    std::vector<uint8_t> message = r.Message();
    EXPECT_EQ(message.size(), 2u + 187 + 7990 + 70 + 130 + 134);
    EXPECT_LE(message.size(), static_cast<size_t>(kMaxMessageSize));
    // The comparison runs from Flags1 to the end of the struct, pool included. What stands before
    // Flags1 is left out.
    EXPECT_EQ(std::memcmp(&before->BaseBlock.Flags1, &r.base().Flags1,
                          sizeof(VoBaseBlock) - offsetof(VoBaseBlock, Flags1)),
              0);
    EXPECT_EQ(std::memcmp(&before->ExtBlock, &r.ext(), kExtBlockSize), 0);
    EXPECT_EQ(std::memcmp(&before->Ext2Block, &r.ext2(), kExt2BlockSize), 0);
    EXPECT_EQ(std::memcmp(&before->PwmcBlock, &r.pwmc(), kPwmcBlockSize), 0);
    EXPECT_EQ(r.base().RequestWord, 0x48u);
}

TEST(VO_Messages, FormatsWithTheirPlaceholders) {
    char buffer[kWorkBufferSize];
    // The code comes back as the return value, so a caller can format the text and return the
    // error in one statement.
    EXPECT_EQ(FormatVoMessage(buffer, 26, "-priority", "value", 0, 1, 100), 26);
    EXPECT_STREQ(buffer, "Option -priority, value <0> not in range 1 to 100\n");
    // The 3 is the number of characters to print from the text after it, so "abcdef" appears as
    // "abc". A value can thus be shown from the middle of a longer string without a NUL behind it.
    FormatVoMessage(buffer, 25, "-i", "Destination", 3, "abcdef", 2);
    EXPECT_STREQ(buffer, "Option -i, Destination <abc> length greater than 2\n");
    FormatVoMessage(buffer, 73);
    EXPECT_STREQ(buffer, "");
    FormatVoMessage(buffer, 80);
    EXPECT_STREQ(buffer, "");
    int empty = 0;
    // Each text that is not empty must end in a newline, as the messages are written out as whole
    // lines. Counting the empty ones catches an entry that is left blank or filled in without this
    // test being adjusted.
    for (int code = 0; code < VO_MESSAGE_COUNT; ++code) {
        size_t length = std::strlen(VO_Messages[code]);
        if (length == 0) {
            ++empty;
        } else {
            EXPECT_EQ(VO_Messages[code][length - 1], '\n') << code;
        }
    }
    EXPECT_EQ(empty, 3);  // 0, 73 and 78
    EXPECT_STREQ(VO_Messages[42], "Option buffer overflow\n");
    EXPECT_STREQ(VO_Messages[79], "Option %s %s, <%s> is not valid\n");
}
