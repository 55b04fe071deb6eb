#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "request.h"

namespace {

constexpr int kBlockSize[] = {0, kBaseHeaderSize, kExtBlockSize, 0, kExt2BlockSize, 0, 0,
                              0, kClientBlockSize};

int BlockSize(uint32_t code) {
    if (code == 0x10) {
        return kPwmcBlockSize;
    }
    return code < 9 ? kBlockSize[code] : -1;
}

int SlotCount(uint32_t code) {
    return code == 1 ? 52 : code == 2 ? 12 : code == 4 ? 22 : 0;
}

// Every place a row names must lie inside the block it names.
void CheckPlaces(const char* keyword, uint32_t flags, int flag_offset, int number_offset,
                 int string_place) {
    uint32_t flag_block = flags & 0xF;
    uint32_t number_block = (flags >> 4) & 0x1F;
    uint32_t string_block = (flags >> 12) & 0xF;
    EXPECT_TRUE(flag_block == 0 || flag_block == 1 || flag_block == 2 || flag_block == 4 ||
                flag_block == 8)
        << keyword;
    if (flag_block != 0) {
        EXPECT_LE(flag_offset + 4, BlockSize(flag_block)) << keyword;
        EXPECT_EQ(flag_offset % 4, 0) << keyword;
    }
    if (number_block != 0 && number_block != 0x10 && number_offset >= 0) {
        EXPECT_LE(number_offset + 4, BlockSize(number_block)) << keyword;
        EXPECT_EQ(number_offset % 4, 0) << keyword;
    }
    bool bits_word = std::strcmp(keyword, "-list") == 0 || std::strcmp(keyword, "-type") == 0 ||
                     std::strcmp(keyword, "-model") == 0;
    if (bits_word) {  // the place is the byte offset of a bits word in the string block
        EXPECT_LE(string_place + 4, BlockSize(string_block)) << keyword;
    } else if (string_block == 8) {
        EXPECT_LT(string_place, kClientBlockSize) << keyword;
    } else if (string_block != 0 && string_place >= 0) {
        EXPECT_LT(string_place, SlotCount(string_block)) << keyword;
    }
}

}  // namespace

TEST(Record, StartsWithoutSocketAtProtocolLevel8) {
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
        const OptionRow& row =
            PWMCInfo[k].Time ? WIOptions[PWMCInfo[k].Row] : IOptions[PWMCInfo[k].Row];
        EXPECT_STREQ(row.Keyword, "-pwmc") << k;
        EXPECT_EQ(row.Value, k);
        EXPECT_EQ(row.Default, DfltPWMC[k]) << k;
    }
}

// Each integer option lands in the named field of the documented layout.
TEST(SetIOption, PlacesNumbersAndFlags) {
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
        for (const auto* table : {IOptions, WIOptions}) {
            int count = table == IOptions ? kIOptionCount : kWIOptionCount;
            for (int i = 0; i < count; ++i) {
                if (std::strcmp(table[i].Keyword, c.keyword) != 0) {
                    continue;
                }
                Request r;
                ASSERT_EQ(r.Int(table[i], 4321), 0);
                EXPECT_EQ(c.field(r), 4321) << c.keyword;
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
    EXPECT_EQ(r.Message().size(), 2u + 187);
}

TEST(SetIOption, TerseZeroCancelsTheEnvironmentRequest) {
    Request r;
    const OptionRow& terse = FindRow(IOptions, "-terse");
    r.client().ClientFlags = kClientTerseEnv;
    ASSERT_EQ(r.Int(terse, 1), 0);
    EXPECT_EQ(r.ext().ExtFlags & kExtFlagsTerse, kExtFlagsTerse);
    EXPECT_EQ(r.client().DebugMask, 0);  // -terse stores no number
    ASSERT_EQ(r.Int(terse, 0), 0);
    EXPECT_EQ(r.ext().ExtFlags & kExtFlagsTerse, 0u);
    EXPECT_EQ(r.client().ClientFlags & kClientTerseEnv, 0u);
}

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
    EXPECT_EQ(r.base().StringSlots[22], 7);
    EXPECT_EQ(r.PoolString(1), "first");
    EXPECT_EQ(r.base().PoolUsed, 13);
}

TEST(SetSLOption, HandsBackTheStoredCopy) {
    Request r;
    char* stored = nullptr;
    ASSERT_EQ(r.List(FindRow(SLOptions, "-tags"), std::string_view("a,b", 3), &stored), 0);
    ASSERT_NE(stored, nullptr);
    stored[1] = '\0';  // the caller turns its separators into NULs in place
    EXPECT_EQ(std::memcmp(r.base().Pool + r.ext().StringSlots[10], "a\0b\0", 4), 0);
    EXPECT_EQ(r.ext().TagsLength, 3);
    EXPECT_EQ(r.base().Flags2, kFlags2ExtFollows | 0x10000000);
}

TEST(SetSLOption, HostListGoesToTheClientBlock) {
    Request r;
    r.client().DebugMask = 99;
    char* stored = nullptr;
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
    EXPECT_EQ(r.ext2().StringSlots[4], 0);
    EXPECT_EQ(r.Section("[Everything]"), 37);
    EXPECT_STREQ(r.error(), "Option -list SectionNames, <[Everything]> section name invalid\n");

    Request one;
    ASSERT_EQ(one.Section("Power", true), 0);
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
    EXPECT_EQ(r.Bits(FindRow(SOptions, "-i"), "Voice"), 4);
    EXPECT_EQ(r.base().Flags2, 0u);
    ASSERT_EQ(r.Bits(FindRow(SOptions, "-type"), "Speaker"), 0);
    ASSERT_EQ(r.Bits(FindRow(SOptions, "-type"), "voice"), 0);
    EXPECT_EQ(r.ext2().TypeBits, BitMask[0] | BitMask[6]);
}

TEST(SetNametableOption, StoresNameAndNumberAndUnsets) {
    const NametableRow row = {"-section", "Section", 0x4, 80, 0x40, 17, 18, 19};
    Request r;
    int number = -1;
    ASSERT_EQ(SetNametableOption(row, "Groups.oncall", 13, &r.base(), &r.ext(), &r.ext2(), &number,
                                 r.rec().WorkBuffer),
              0);
    EXPECT_EQ(number, 17);
    EXPECT_EQ(r.ext2().StringSlots[17], 17);  // the section number itself
    EXPECT_EQ(r.PoolString(r.ext2().StringSlots[18]), "Groups.oncall");
    EXPECT_EQ(r.ext2().Ext2Flags, 0x40u);
    EXPECT_EQ(r.ext().ExtFlags & kExtFlagsExt2Follows, kExtFlagsExt2Follows);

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
    ASSERT_EQ(ReserveOption(&r.base(), &slot, 6, r.rec().WorkBuffer), 0);
    EXPECT_EQ(slot, 5);
    EXPECT_EQ(r.base().PoolUsed, 11);
    EXPECT_EQ(std::memcmp(r.base().Pool + 5, "\0\0\0\0\0\0\0", 7), 0);
    EXPECT_EQ(ReserveOption(&r.base(), &slot, kPoolLimit, r.rec().WorkBuffer), 42);
    EXPECT_EQ(slot, 5);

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
    ASSERT_EQ(r.Str(FindRow(MSOptions, "-m"), std::string(7989, 'm')), 0);
    ASSERT_EQ(r.Int(IOptions[PWMCInfo[3].Row], 9), 0);
    auto before = std::make_unique<VocaroClient>(r.rec());
    std::vector<uint8_t> message = r.Message();
    EXPECT_EQ(message.size(), 2u + 187 + 7990 + 70 + 130 + 134);
    EXPECT_LE(message.size(), static_cast<size_t>(kMaxMessageSize));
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
    EXPECT_EQ(FormatVoMessage(buffer, 26, "-priority", "value", 0, 1, 100), 26);
    EXPECT_STREQ(buffer, "Option -priority, value <0> not in range 1 to 100\n");
    FormatVoMessage(buffer, 25, "-i", "Destination", 3, "abcdef", 2);
    EXPECT_STREQ(buffer, "Option -i, Destination <abc> length greater than 2\n");
    FormatVoMessage(buffer, 73);
    EXPECT_STREQ(buffer, "");
    FormatVoMessage(buffer, 80);
    EXPECT_STREQ(buffer, "");
    int empty = 0;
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
