/*
 * Covers the four name tables (rings, modules, messages and installations) from a single entry up
 * to complete files. AddNameEntry decides whether a name and number may enter a table,
 * ReadNameFile splits a file into such entries and reports refused ones, and LoadNameTables
 * empties the tables and reads the global file before the local one. Entries keep the order in
 * which they were added, which lookups rely on when a name occurs twice. The last tests compare
 * whole stored files with what ends up in the tables.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../foundations/TempDir.h"
#include "Fixtures.h"
#include "installation/NameTables.h"
#include "installation/WormUtils.h"

namespace korvane {
namespace {

using testing::DataFile;
using testing::TempDir;

// Flattens a table to texts such as "WAVE_RING=1000", so that one comparison covers names, ids and
// order.
std::vector<std::string> Names(const NameTable& table) {
    std::vector<std::string> names;
    for (const NameEntry& e : table) {
        names.push_back(e.Name + "=" + std::to_string(e.Id));
    }
    return names;
}

TEST(NameTables, AddNameEntryTakesOnlyWellFormedLines) {
    struct Case {
        NameKind kind;
        std::string name;
        std::string number;
        AddNameResult result;
        int id;  // the id added, when added
    };
    // The rows share one set of tables and run in order: the last is a duplicate only because the
    // first added ring 1000. Halves round to the even neighbour, so 2.5 gives 2 but 3.5 gives 4.
    // &H1F is hexadecimal, 16 + 15 = 31. Rings accept -5 yet refuse 40000, while a module id of
    // 256 and an installation id of -1 are out of range.
    const Case cases[] = {
        {NameKind::Ring, "WAVE_RING", "1000", AddNameResult::Added, 1000},
        {NameKind::Module, "MOD_A", "2.5", AddNameResult::Added, 2},
        {NameKind::Module, "MOD_B", "3.5", AddNameResult::Added, 4},
        {NameKind::Module, "MOD_C", " 7 ", AddNameResult::Added, 7},
        {NameKind::Module, "MOD_HEX", "&H1F", AddNameResult::Added, 31},
        {NameKind::Ring, "NEG_RING", "-5", AddNameResult::Added, -5},
        {NameKind::Message, "TYPE_E", "1E2", AddNameResult::Added, 100},
        {NameKind::Ring, "WAVE_RING", "", AddNameResult::NoNumber, 0},
        {NameKind::Ring, "", "1001", AddNameResult::NoName, 0},
        {NameKind::Ring, "MAIN", "1000#main", AddNameResult::NotNumeric, 0},
        {NameKind::Ring, "X", "12abc", AddNameResult::NotNumeric, 0},
        {NameKind::Ring, "BIG_RING", "40000", AddNameResult::OutOfRange, 0},
        {NameKind::Module, "MOD_BIG", "256", AddNameResult::OutOfRange, 0},
        {NameKind::Installation, "INST_NEG", "-1", AddNameResult::OutOfRange, 0},
        {NameKind::Ring, "OTHER_RING", "1000", AddNameResult::DuplicateId, 0},
    };
    NameTables names;
    for (const Case& c : cases) {
        std::size_t before = names.Table(c.kind).size();
        // The result must match before the table is looked at, because back() belongs to this row
        // only if the entry was added.
        ASSERT_EQ(names.AddNameEntry(c.kind, c.name, c.number), c.result)
            << c.name << " " << c.number;
        if (c.result == AddNameResult::Added) {
            ASSERT_EQ(names.Table(c.kind).size(), before + 1);
            EXPECT_EQ(names.Table(c.kind).back().Id, c.id) << c.name;
            EXPECT_EQ(names.Table(c.kind).back().Name, c.name);
        } else {
            // A refused entry must leave the table as it was.
            EXPECT_EQ(names.Table(c.kind).size(), before) << c.name;
        }
    }
}

// The entire text has to be one number, with blanks allowed only around it. A sign, a point at
// either end, an exponent marked e or D, and the prefixes &H and &o are accepted. Digits followed
// by other text fail, as do a lone sign or point, an exponent without digits, and 0x.
TEST(NameTables, IsNumericTextMatchesWholeNumbersOnly) {
    for (const char* yes :
         {"1", " 12 ", "-3", "+4", "2.5", ".5", "5.", "1e3", "1D-2", "&H1f", "&o17"}) {
        EXPECT_TRUE(IsNumericText(yes)) << yes;
    }
    for (const char* no : {"", " ", "-", ".", "1000#main", "1,000", "7 5", "e3", "1e", "&H", "&H1G",
                           "&O8", "TRUE", "0x10"}) {
        EXPECT_FALSE(IsNumericText(no)) << no;
    }
}

TEST(NameTables, TableHoldsAtMost255Entries) {
    NameTables names;
    // Ids 0 to 299 are offered and the results ignored; R0 to R254 fill the 255 places and the
    // other 45 are turned away.
    for (int id = 0; id < 300; ++id) {
        names.AddNameEntry(NameKind::Ring, "R" + std::to_string(id), std::to_string(id));
    }
    EXPECT_EQ(names.RingNames.size(), 255u);
    // Id 9999 is not in use, so the refusal comes from the full table and not from a duplicate.
    EXPECT_EQ(names.AddNameEntry(NameKind::Ring, "LATE", "9999"), AddNameResult::TableFull);
    EXPECT_EQ(names.GetRingKey("R254"), 254);
    // R255 was the first to be refused, so its lookup gives the fallback key 1999.
    EXPECT_EQ(names.GetRingKey("R255"), 1999);
}

TEST(NameTables, ReadNameFileKeepsOnlyExactKeywordsAndReportsSkippedLines) {
    TempDir dir;
    // Commas, tabs and blanks all separate fields, and a carriage return, a trailing comment or
    // extra fields do no harm. Keywords must match in case: "ring" and "Other" lines are passed
    // over without a report. Only lines with a known keyword but an unusable number, the fifth and
    // the seventh, are reported.
    std::string file = dir.Write("earthworm.d",
                                 "# comment\n"
                                 " Ring, WAVE_RING, 1000\r\n"
                                 "Module\tMOD_STARTSTOP\t1   # trailing comment\n"
                                 "Message TYPE_HEARTBEAT 3 fifth field\n"
                                 "Ring WAVE_RING\n"
                                 "ring LOWER_RING 1001\n"
                                 "Ring MAIN_RING 1002#main\n"
                                 "Installation INST_X 12\n"
                                 "Other thing 5\n"
                                 "\n");
    NameTables names;
    std::vector<std::string> problems;
    ASSERT_TRUE(names.ReadNameFile(file, [&](const std::string& p) { problems.push_back(p); }));
    EXPECT_EQ(Names(names.RingNames), (std::vector<std::string>{"WAVE_RING=1000"}));
    EXPECT_EQ(Names(names.ModuleNames), (std::vector<std::string>{"MOD_STARTSTOP=1"}));
    EXPECT_EQ(Names(names.MessageNames), (std::vector<std::string>{"TYPE_HEARTBEAT=3"}));
    EXPECT_EQ(Names(names.InstallationNames), (std::vector<std::string>{"INST_X=12"}));
    ASSERT_EQ(problems.size(), 2u);
    // Line numbers count comment lines too. The two blanks before "skipped" surround the missing
    // number, which is printed as empty text.
    EXPECT_EQ(problems[0], file + " line 5: Ring WAVE_RING  skipped: no number");
    EXPECT_EQ(problems[1],
              file + " line 7: Ring MAIN_RING 1002#main skipped: number is not numeric");
    EXPECT_FALSE(names.ReadNameFile(dir / "missing.d"));
    // A directory exists but cannot be read as a name file, so it fails just like a missing one.
    EXPECT_FALSE(names.ReadNameFile(dir.path()));
}

TEST(NameTables, LookupsGiveFirstMatchOrFallback) {
    NameTables names;
    names.AddNameEntry(NameKind::Ring, "WAVE_RING", "1000");
    // The same name may be entered twice as long as the ids differ. Looking up the name then gives
    // the first entry, 1000, while both ids lead back to the name.
    names.AddNameEntry(NameKind::Ring, "WAVE_RING", "1001");
    names.AddNameEntry(NameKind::Ring, "BIG_RING", "3000");
    names.AddNameEntry(NameKind::Module, "MOD_X", "9");
    names.AddNameEntry(NameKind::Installation, "INST_X", "6");
    names.AddNameEntry(NameKind::Message, "TYPE_HEARTBEAT", "3");
    EXPECT_EQ(names.RingNames.size(), 3u);
    EXPECT_EQ(names.GetRingKey("WAVE_RING"), 1000);
    EXPECT_EQ(names.GetRingName(1001), "WAVE_RING");
    EXPECT_EQ(names.GetRingName(3000), "BIG_RING");
    EXPECT_EQ(names.GetRingKey("wave_ring"), 1999);  // names keep their case
    EXPECT_EQ(names.GetModuleId("MOD_X"), 9);
    EXPECT_EQ(names.GetModuleName(9), "MOD_X");
    EXPECT_EQ(names.GetInstId("INST_X"), 6);
    EXPECT_EQ(names.GetInstName(6), "INST_X");
    EXPECT_EQ(names.GetTypeName(3), "TYPE_HEARTBEAT");

    NameTables empty;
    EXPECT_EQ(empty.GetRingName(1000), "UNKNOWN_RING");
    EXPECT_EQ(empty.GetRingKey("WAVE_RING"), 1999);
    EXPECT_EQ(empty.GetInstId("INST_X"), 255);
    EXPECT_EQ(empty.GetInstName(6), "INST_UNKNOWN");
    EXPECT_EQ(empty.GetModuleId("MOD_X"), 255);
    EXPECT_EQ(empty.GetModuleName(9), "MOD_UNKNOWN");
    EXPECT_EQ(empty.GetTypeName(3), "TYPE_UNKNOWN");
}

// The global file is read first and takes id 1000, so LOCAL_RING is refused as a duplicate while
// OWN_RING with 1010 is added.
TEST(NameTables, GlobalFileWinsForTheSameId) {
    TempDir dir;
    std::string global = dir.Write("earthworm_global.d", "Ring GLOBAL_RING 1000\n");
    std::string local = dir.Write("earthworm.d", "Ring LOCAL_RING 1000\nRing OWN_RING 1010\n");
    NameTables names;
    names.AddNameEntry(NameKind::Ring, "STALE_RING", "5");  // emptied by the load
    EXPECT_TRUE(LoadNameTables(names, global, local).empty());
    EXPECT_EQ(Names(names.RingNames),
              (std::vector<std::string>{"GLOBAL_RING=1000", "OWN_RING=1010"}));
    EXPECT_EQ(names.GetRingKey("LOCAL_RING"), 1999);
    // The result lists the files that could not be read, and the local file is loaded all the
    // same. LOCAL_RING now gets 1000, which also shows that the earlier GLOBAL_RING entry was
    // cleared.
    EXPECT_EQ(LoadNameTables(names, dir / "none.d", local),
              (std::vector<std::string>{dir / "none.d"}));
    EXPECT_EQ(names.GetRingKey("LOCAL_RING"), 1000);
}

// Every name line of the real files lands in its table, with its id, in file order.
TEST(NameTables, RealNameFilesLandInTheirTables) {
    for (const char* installation : {"ew-stock", "ew-memphis", "ew-phaseworm"}) {
        for (const char* file : {"earthworm.d", "earthworm_global.d"}) {
            std::string path = DataFile(std::string(installation) + "/" + file);
            std::vector<testing::NameLine> expected = testing::NameLines(path);
            NameTables names;
            std::vector<std::string> problems;
            const bool read = static_cast<bool>(
                names.ReadNameFile(path, [&](const std::string& p) { problems.push_back(p); }));
            // An unreadable file is accepted only if the separate reader NameLines found no lines
            // in it either.
            if (!read) {
                EXPECT_TRUE(expected.empty()) << path;
                continue;
            }
            ASSERT_FALSE(expected.empty()) << path;
            // The message is built only when the check fails, so front() is not called on an empty
            // list.
            EXPECT_TRUE(problems.empty()) << path << ": " << problems.front();
            // One position per table, indexed by the value of NameKind, because lines of the four
            // kinds may be mixed in a file while each table keeps its own order.
            std::size_t next[4] = {0, 0, 0, 0};
            for (const testing::NameLine& line : expected) {
                NameKind kind = line.keyword == "Ring"      ? NameKind::Ring
                                : line.keyword == "Module"  ? NameKind::Module
                                : line.keyword == "Message" ? NameKind::Message
                                                            : NameKind::Installation;
                const NameTable& table = names.Table(kind);
                std::size_t& i = next[static_cast<int>(kind)];
                // Has to stop the test on failure, as the next lines index the table with i.
                ASSERT_LT(i, table.size()) << path << " " << line.name;
                EXPECT_EQ(table[i].Name, line.name) << path;
                EXPECT_EQ(table[i].Id, line.id) << path << " " << line.name;
                ++i;
            }
            for (NameKind kind :
                 {NameKind::Ring, NameKind::Module, NameKind::Message, NameKind::Installation}) {
                // Every expected line was matched above; equal counts show that the tables hold
                // nothing beyond them.
                EXPECT_EQ(next[static_cast<int>(kind)], names.Table(kind).size()) << path;
            }
        }
    }
}

// The counts and ids are those of the stored stock files taken together, so changing either file
// means adjusting them here.
TEST(NameTables, StockInstallationTablesJoinGlobalAndLocal) {
    NameTables names;
    EXPECT_TRUE(LoadNameTables(names, DataFile("ew-stock/earthworm_global.d"),
                               DataFile("ew-stock/earthworm.d"))
                    .empty());
    EXPECT_EQ(names.RingNames.size(), 10u);
    EXPECT_EQ(names.ModuleNames.size(), 149u);
    EXPECT_EQ(names.MessageNames.size(), 51u);
    EXPECT_EQ(names.InstallationNames.size(), 184u);
    EXPECT_EQ(names.GetRingKey("WAVE_RING"), 1000);
    EXPECT_EQ(names.GetModuleId("MOD_STARTSTOP"), 131);
    EXPECT_EQ(names.GetTypeName(3), "TYPE_HEARTBEAT");
    EXPECT_EQ(names.GetInstId("INST_MEMPHIS"), 6);
    EXPECT_EQ(names.GetInstName(6), "INST_MEMPHIS");
}

}  // namespace
}  // namespace korvane
