// Request messages built through the setters, compared with messages worked
// out by hand from the block layout: message offset = 2 (length word) + block
// offset for BaseBlock; ExtBlock starts after its own length word, and so on.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "request.h"

namespace {

struct Part {
    size_t at;
    std::vector<uint8_t> bytes;
};

// size bytes, zero except for the parts.
std::vector<uint8_t> Golden(size_t size, std::initializer_list<Part> parts) {
    std::vector<uint8_t> message(size, 0);
    for (const Part& part : parts) {
        for (size_t i = 0; i < part.bytes.size(); ++i) {
            message.at(part.at + i) = part.bytes[i];
        }
    }
    return message;
}

::testing::AssertionResult SameBytes(const std::vector<uint8_t>& actual,
                                     const std::vector<uint8_t>& expected) {
    for (size_t i = 0; i < std::min(actual.size(), expected.size()); ++i) {
        if (actual[i] != expected[i]) {
            return ::testing::AssertionFailure()
                   << "byte " << i << " is 0x" << std::hex << int(actual[i]) << ", expected 0x"
                   << int(expected[i]);
        }
    }
    if (actual.size() != expected.size()) {
        return ::testing::AssertionFailure()
               << actual.size() << " bytes, expected " << expected.size();
    }
    return ::testing::AssertionSuccess();
}

std::vector<uint8_t> Text(const char* text, bool nul = true) {
    std::vector<uint8_t> bytes(text, text + std::strlen(text));
    if (nul) {
        bytes.push_back(0);
    }
    return bytes;
}

}  // namespace

TEST(Wire, RecipientAndMessageTextIsOneBlock) {
    Request r;
    ASSERT_EQ(r.Str(FindRow(SOptions, "-i"), "ops"), 0);
    ASSERT_EQ(r.Str(FindRow(MSOptions, "-m"), "Quake M5.1"), 0);

    const std::vector<uint8_t> expected = {
        0x00, 0xCA,              // length word: 187 + PoolUsed 15 = 202
        0x00, 0x00, 0x00, 0x48,  // RequestWord: 0x40 + protocol level 8
        0x00, 0x00, 0x00, 0x00,  // Flags1
        0x00, 0x00, 0x08, 0x00,  // MessageFlags: -m
        0x00, 0x00, 0x00, 0x01,  // StringFlags: -i
        // block 16..79: reserved, SendIDs, numbers, Flags2 (no ExtBlock): zero
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
        // string slots 0..10
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
        0x00, 0x05,  // slot 11 (-m): pool offset 5
        // slots 12..21
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
        0x00, 0x01,                                                  // slot 22 (-i): pool offset 1
        // slots 23..51
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,        //
        0x00, 0x0F,  // PoolUsed: the NUL after "Quake M5.1"
        // pool: the empty string, "ops" at 1, "Quake M5.1" at 5
        0x00, 'o', 'p', 's', 0x00, 'Q', 'u', 'a', 'k', 'e', ' ', 'M', '5', '.', '1', 0x00};
    ASSERT_EQ(expected.size(), 204u);
    EXPECT_TRUE(SameBytes(r.Message(), expected));
    EXPECT_EQ(r.rec().MessageLength, 202);
}

TEST(Wire, ThruBringsExtBlockOnly) {
    Request r;
    ASSERT_EQ(r.Int(FindRow(IOptions, "-thru"), 0x1234), 0);
    EXPECT_TRUE(SameBytes(
        r.Message(),
        Golden(2 + 187 + 70, {
                                 {0, {0x00, 0xBB}},                     // length 187, empty pool
                                 {2, {0x00, 0x00, 0x00, 0x48}},         // RequestWord
                                 {78, {0x80, 0x00, 0x00, 0x00}},        // Flags2: ExtBlock follows
                                 {189, {0x00, 0x44}},                   // ExtBlock length 68
                                 {191 + 36, {0x00, 0x00, 0x12, 0x34}},  // -thru SendID
                                 {191 + 40, {0x00, 0x00, 0x00, 0x40}},  // ExtFlags: -thru
                             })));
}

TEST(Wire, ModelAndTypeBringExt2Block) {
    Request r;
    ASSERT_EQ(r.Bits(FindRow(SOptions, "-model"), "voice"), 0);  // model 6
    ASSERT_EQ(r.Bits(FindRow(SOptions, "-type"), "Email"), 0);   // type 8
    EXPECT_TRUE(SameBytes(
        r.Message(),
        Golden(2 + 187 + 70 + 130,
               {
                   {0, {0x00, 0xBB}},
                   {2, {0x00, 0x00, 0x00, 0x48}},
                   {78, {0x80, 0x00, 0x00, 0x00}},        // Flags2: ExtBlock follows
                   {189, {0x00, 0x44}},                   // ExtBlock
                   {191 + 40, {0x80, 0x00, 0x80, 0x00}},  // ExtFlags: Ext2Block follows, -type
                   {259, {0x00, 0x80}},                   // Ext2Block length 128
                   {261 + 12, {0x00, 0x80, 0x00, 0x00}},  // -type bits: BitMask[8]
                   {261 + 32, {0x02, 0x00, 0x00, 0x00}},  // -model bits: BitMask[6]
                   {261 + 80, {0x00, 0x00, 0x00, 0x02}},  // Ext2Flags: -model
               })));
}

TEST(Wire, PwmcBringsAllThreeBlocks) {
    Request r;
    ASSERT_EQ(r.Int(IOptions[PWMCInfo[0].Row], 75), 0);   // Priority
    ASSERT_EQ(r.Int(WIOptions[PWMCInfo[9].Row], 15), 0);  // ConnectWait, minutes
    EXPECT_TRUE(SameBytes(r.Message(),
                          Golden(2 + 187 + 70 + 130 + 134,
                                 {
                                     {0, {0x00, 0xBB}},
                                     {2, {0x00, 0x00, 0x00, 0x48}},
                                     {78, {0x80, 0x00, 0x00, 0x00}},
                                     {189, {0x00, 0x44}},
                                     {191 + 40, {0x80, 0x00, 0x00, 0x00}},  // ExtFlags: Ext2Block
                                     {259, {0x00, 0x80}},
                                     {261 + 80, {0x00, 0x00, 0x00, 0x10}},  // Ext2Flags: PwmcBlock
                                     {389, {0x00, 0x84}},                   // PwmcBlock length 132
                                     {391, {0x80, 0x40, 0x00, 0x00}},  // given: BitMask[0] | [9]
                                     {391 + 4, {0x00, 0x00, 0x00, 0x4B}},   // word 1: parameter 0
                                     {391 + 40, {0x00, 0x00, 0x00, 0x0F}},  // word 10: parameter 9
                                 })));
}

TEST(Wire, ListsCarryItemsLengthsAndClosingNul) {
    Request r;
    ASSERT_EQ(r.List(FindRow(SLOptions, "-l"), std::string_view("ops\0duty\0", 9)), 0);
    ASSERT_EQ(r.List(FindRow(SLOptions, "-accesskey"), std::string_view("k1\0", 3)), 0);
    ASSERT_EQ(r.List(FindRow(SLOptions, "-replies"), std::string_view("A:yes\0N:no\0", 11)), 0);

    std::vector<uint8_t> pool = {0};
    for (const char* piece : {"ops", "duty", "", "k1", "", "A:yes", "N:no", ""}) {
        std::vector<uint8_t> item = Text(piece);
        pool.insert(pool.end(), item.begin(), item.end());
    }
    ASSERT_EQ(pool.size(), 27u);  // pool bytes 0..26
    EXPECT_TRUE(
        SameBytes(r.Message(),
                  Golden(2 + 213 + 70 + 130,
                         {
                             {0, {0x00, 0xD5}},               // 187 + PoolUsed 26
                             {2, {0x00, 0x00, 0x00, 0x48}},   //
                             {14, {0x05, 0x00, 0x00, 0x00}},  // StringFlags: -accesskey, -l
                             {78, {0x80, 0x00, 0x00, 0x00}},  // Flags2: ExtBlock follows
                             {82 + 2 * 21, {0x00, 0x01}},     // slot 21 (-l): offset 1
                             {82 + 2 * 46, {0x00, 0x0B}},     // slot 46 (-accesskey): offset 11
                             {186, {0x00, 0x1A}},             // PoolUsed 26
                             {188, pool},                     //
                             {215, {0x00, 0x44}},             // ExtBlock
                             {217 + 24, {0x00, 0x00, 0x00, 0x09}},  // -l list length
                             {217 + 28, {0x00, 0x00, 0x00, 0x03}},  // -accesskey list length
                             {217 + 40, {0x80, 0x00, 0x02, 0x00}},  // ExtFlags: Ext2Block, -replies
                             {285, {0x00, 0x80}},                   // Ext2Block
                             {287, {0x00, 0x00, 0x00, 0x0B}},       // -replies list length
                             {287 + 84 + 2 * 5, {0x00, 0x0F}},  // Ext2 slot 5 (-replies): offset 15
                         })));
}

TEST(Wire, SectionListKeepsFirstSingleEntry) {
    Request r;
    ASSERT_EQ(r.Section(""), 0);                     // -list alone: only the flag
    ASSERT_EQ(r.Section("Users", true), 0);          // written [Users]: section 9, stored
    ASSERT_EQ(r.Section("Destinations.Oncall"), 0);  // section 15, slot already taken
    EXPECT_TRUE(SameBytes(
        r.Message(),
        Golden(2 + 193 + 70 + 130, {
                                       {0, {0x00, 0xC1}},  // 187 + PoolUsed 6
                                       {2, {0x00, 0x00, 0x00, 0x48}},
                                       {78, {0x80, 0x40, 0x00, 0x00}},  // Flags2: ExtBlock, -list
                                       {186, {0x00, 0x06}},
                                       {188, {0x00, 'U', 's', 'e', 'r', 's', 0x00}},
                                       {195, {0x00, 0x44}},
                                       {197 + 12, {0x00, 0x41, 0x00, 0x00}},  // BitMask[9] | [15]
                                       {197 + 40, {0x80, 0x00, 0x00, 0x00}},  // Ext2Block follows
                                       {265, {0x00, 0x80}},
                                       {267 + 84 + 2 * 4, {0x00, 0x01}},  // Ext2 slot 4: "Users"
                                   })));
}

TEST(Wire, FiveAndSendIdsFillInOrderAndASixthFails) {
    Request r;
    const OptionRow& row = FindRow(IOptions, "-and");
    for (int32_t id : {0x101, 0x202, 0x303, 0x404, 0x505}) {
        ASSERT_EQ(r.Int(row, id), 0);
    }
    EXPECT_EQ(r.Int(row, 0x606), 57);
    EXPECT_STREQ(r.error(), "Option -and specified more than 5 times\n");
    EXPECT_TRUE(SameBytes(
        r.Message(),
        Golden(2 + 187 + 70 + 130, {
                                       {0, {0x00, 0xBB}},
                                       {2, {0x00, 0x00, 0x00, 0x48}},
                                       {78, {0x80, 0x00, 0x00, 0x00}},
                                       {189, {0x00, 0x44}},
                                       {191 + 40, {0x80, 0x00, 0x00, 0x80}},  // Ext2Block, -and
                                       {259, {0x00, 0x80}},
                                       {261 + 60, {0x00, 0x00, 0x01, 0x01}},  // -and entries 0..4
                                       {261 + 64, {0x00, 0x00, 0x02, 0x02}},
                                       {261 + 68, {0x00, 0x00, 0x03, 0x03}},
                                       {261 + 72, {0x00, 0x00, 0x04, 0x04}},
                                       {261 + 76, {0x00, 0x00, 0x05, 0x05}},
                                   })));
}

TEST(Wire, PoolEndsAtOffset7990AtMost) {
    const std::string longest(7989, 'x');  // at pool offset 1, its NUL at 7990
    {
        Request r;
        EXPECT_EQ(r.Str(FindRow(MSOptions, "-m"), longest + "y"), 42);
        EXPECT_STREQ(r.error(), "Option buffer overflow\n");
        EXPECT_EQ(r.base().StringSlots[11], 0);
        EXPECT_EQ(r.base().PoolUsed, 0);
        EXPECT_EQ(r.base().MessageFlags, 0u);
    }
    Request r;
    ASSERT_EQ(r.Str(FindRow(MSOptions, "-m"), longest), 0);
    EXPECT_EQ(r.Str(FindRow(SOptions, "-i"), ""), 42);  // even an empty string needs a byte
    std::vector<uint8_t> message = r.Message();
    ASSERT_EQ(message.size(), 2u + 187 + 7990);
    EXPECT_EQ(message[0], 0x1F);  // 187 + 7990 = 8177 = 0x1FF1
    EXPECT_EQ(message[1], 0xF1);
    EXPECT_EQ(message[82 + 2 * 11], 0x00);  // slot 11: offset 1
    EXPECT_EQ(message[83 + 2 * 11], 0x01);
    EXPECT_EQ(message[186], 0x1F);  // PoolUsed 7990 = 0x1F36
    EXPECT_EQ(message[187], 0x36);
    EXPECT_EQ(message[188], 0x00);
    EXPECT_EQ(message[189], 'x');
    EXPECT_EQ(message[188 + 7989], 'x');
    EXPECT_EQ(message.back(), 0x00);  // the NUL at pool offset 7990
}

TEST(Wire, TruncateCutsStoredTextsButNotRelayText) {
    Request r;
    ASSERT_EQ(r.Str(FindRow(MSOptions, "-m"), "abcdefghijklmnopqrst"), 0);
    ASSERT_EQ(r.Str(FindRow(MSOptions, "-mr"), "0123456789AB"), 0);
    ASSERT_EQ(r.Int(FindRow(CIOptions, "-truncate"), 10), 0);
    EXPECT_EQ(r.client().Truncate, 10);
    EXPECT_TRUE(
        SameBytes(r.Message(),
                  Golden(2 + 221, {
                                      {0, {0x00, 0xDD}},  // 187 + PoolUsed 34
                                      {2, {0x00, 0x00, 0x00, 0x48}},
                                      {10, {0x00, 0x00, 0x0A, 0x00}},  // MessageFlags: -m, -mr
                                      {82 + 2 * 9, {0x00, 0x16}},      // slot 9 (-mr): offset 22
                                      {82 + 2 * 11, {0x00, 0x01}},     // slot 11 (-m): offset 1
                                      {186, {0x00, 0x22}},
                                      // the cut leaves the tail of the old text behind its new NUL
                                      {189, Text("abcdefghij")},
                                      {200, Text("lmnopqrst")},
                                      {210, Text("0123456789AB")},
                                  })));
}
