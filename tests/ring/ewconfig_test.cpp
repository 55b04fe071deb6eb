/*
 * Checks how name-file text becomes ids, from the bottom up: a line is split into fields, a field
 * is turned into a number, and tables are filled from whole texts. The later tests go through the
 * C lookups, which answer from process-wide tables filled by ReloadNameFiles. The fixture
 * therefore sets the environment first and reloads second, and undoes both after each test so that
 * no table outlives its test. The last test covers the sleep call alone.
 */
#include "ewconfig.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "namefile.h"
#include "test_support.h"

namespace {

using kvring::NameTables;
using kvring::ParseId;
using kvring::SplitFields;

TEST(SplitFields, SeparatorsQuotesAndLimits) {
    struct Case {
        // The result has exactly count fields: missing ones come back empty and surplus ones are
        // dropped, so "a b c d" with 2 gives a and b.
        std::string text;
        std::size_t count;
        std::vector<std::string> fields;
    };
    // Runs of blanks count as one separator, but commas do not: "x,,y" gives x and y, while a
    // third comma leaves an empty field between them. A quote that opens the text ends an empty
    // first field, one after a separator does not. Quotes stay in the field and shield blanks and
    // commas.
    const Case cases[] = {
        {"Ring  WAVE_RING   1000", 4, {"Ring", "WAVE_RING", "1000", ""}},
        {"\"C:\\data\",\"*.*\", 5,True", 6, {"", "\"C:\\data\"", "\"*.*\"", "5", "True", ""}},
        {"a b c d", 2, {"a", "b"}},
        {"x,,y", 3, {"x", "y", ""}},
        {"x,,,y", 3, {"x", "", "y"}},
        {"a ,,b", 3, {"a", "", "b"}},
        {"   ", 2, {"", ""}},
        {"Ring\tHYPO_RING\t1015\r", 4, {"Ring", "HYPO_RING", "1015", ""}},
        {"a \"b c, d\" e", 3, {"a", "\"b c, d\"", "e"}},
        {"a \"unclosed rest", 3, {"a", "\"unclosed rest", ""}},
        {"na\xe9me 1", 2, {"name", "1"}},  // 8-bit characters outside quotes are dropped
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitFields(c.text, c.count), c.fields) << c.text;
}

TEST(ParseId, NumbersRoundHalvesToEven) {
    struct Case {
        const char* text;
        std::optional<int> id;
    };
    // Ids must fit 16 signed bits, so 32767 passes and 32768 does not. The whole field has to be a
    // number: "1000#main" gives no id rather than 1000. Halves go to the even neighbour, 2.5 to 2
    // and 3.5 to 4.
    const Case cases[] = {
        {"1000", 1000},    {"2.5", 2}, {"3.5", 4},       {"-1", -1},    {"+7", 7},
        {"1e3", 1000},     {".5", 0},  {"32767", 32767}, {"32768", {}}, {"-32769", {}},
        {"1000#main", {}}, {"", {}},   {"abc", {}},      {"1,000", {}}, {"&H1F", {}},
        {"1e999", {}},     {"-", {}},  {"1e", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseId(c.text), c.id) << c.text;
}

TEST(NameTables, LineRulesAndPrecedence) {
    NameTables t;
    t.ReadText(
        "Ring, WAVE_RING, 1000\n"
        "Module MOD_A 2.5\r\n"
        "Module MOD_B 3.5  # a trailing comment is a fifth field\n"
        "Module MOD_C 1000#main\n"
        "ring LOWER_RING 1001\n"
        "Ring NO_NUMBER\n"
        "# Ring COMMENTED 1002\n"
        "Ring DUP_NAME 1003\n"
        "Ring DUP_NAME 1004\n"
        "Message TYPE_HEARTBEAT 3\n"
        "Installation INST_X 6\n");
    // A second ReadText adds to the tables and does not replace them, so what was read first wins
    // when an id comes up again.
    t.ReadText("Ring LOCAL_ONLY 1000\nRing LOCAL_NEW 1010\n");  // as earthworm.d after global
    EXPECT_EQ(t.rings.IdOf("WAVE_RING"), 1000);
    EXPECT_EQ(t.rings.IdOf("LOCAL_ONLY"), std::nullopt);  // id 1000 was taken first
    EXPECT_EQ(t.rings.IdOf("LOCAL_NEW"), 1010);
    EXPECT_EQ(t.rings.IdOf("LOWER_RING"), std::nullopt);
    EXPECT_EQ(t.rings.IdOf("NO_NUMBER"), std::nullopt);
    EXPECT_EQ(t.rings.IdOf("COMMENTED"), std::nullopt);
    // A repeated name is kept under both ids, unlike a repeated id: the name finds the first,
    // 1003, and 1004 still leads back to the name.
    EXPECT_EQ(t.rings.IdOf("DUP_NAME"), 1003);
    EXPECT_EQ(*t.rings.NameOf(1004), "DUP_NAME");
    EXPECT_EQ(t.modules.IdOf("MOD_A"), 2);
    EXPECT_EQ(t.modules.IdOf("MOD_B"), 4);
    EXPECT_EQ(t.modules.IdOf("MOD_C"), std::nullopt);
    EXPECT_EQ(t.messages.IdOf("TYPE_HEARTBEAT"), 3);
    EXPECT_EQ(t.installations.IdOf("INST_X"), 6);
}

TEST(NameTables, TableHoldsAtMost255Entries) {
    NameTables t;
    std::string text;
    // Ids 0 to 299 are all distinct and valid, so nothing but the size limit can turn a line away:
    // M0 to M254 fill the table.
    for (int i = 0; i < 300; ++i)
        text += "Module M" + std::to_string(i) + " " + std::to_string(i) + "\n";
    t.ReadText(text);
    EXPECT_EQ(t.modules.Entries().size(), 255u);
    EXPECT_EQ(t.modules.IdOf("M254"), 254);
    EXPECT_EQ(t.modules.IdOf("M255"), std::nullopt);
}

// The C lookups read EW_PARAMS; each test points it at its own files.
class Lookups : public ::testing::Test {
  protected:
    void Use(const std::string& params, const char* installation) {
        setenv("EW_PARAMS", params.c_str(), 1);
        // A null installation removes the variable, so a value from the caller's environment
        // cannot leak into the test.
        if (installation != nullptr) {
            setenv("EW_INSTALLATION", installation, 1);
        } else {
            unsetenv("EW_INSTALLATION");
        }
        ReloadNameFiles();
    }
    void TearDown() override {
        unsetenv("EW_PARAMS");
        unsetenv("EW_INSTALLATION");
        ReloadNameFiles();
    }
    static std::string Fixture(const char* dir) { return std::string(FIXTURES "/") + dir; }
};

TEST_F(Lookups, StockInstallationFiles) {
    Use(Fixture("ew-stock"), "INST_MEMPHIS");
    // The return value counts the files read: 2 here, 1 with a single file, 0 when the folder is
    // missing.
    EXPECT_EQ(ReloadNameFiles(), 2);
    EXPECT_EQ(GetKey("HYPO_RING"), 1015);
    EXPECT_EQ(GetKey("WAVE_RING"), 1000);
    EXPECT_EQ(GetKey("NO_SUCH_RING"), -1);
    EXPECT_EQ(GetKey("hypo_ring"), -1);
    unsigned char id = 0;
    EXPECT_EQ(GetModId("MOD_EQPROC", &id), 0);
    EXPECT_EQ(id, 32);
    EXPECT_EQ(GetType("TYPE_HYP2000ARC", &id), 0);  // from earthworm_global.d
    EXPECT_EQ(id, 14);
    EXPECT_EQ(GetLocalInst(&id), 0);
    EXPECT_EQ(id, 6);
    EXPECT_EQ(GetModId("MOD_NOBODY", &id), -1);
    EXPECT_EQ(GetType("TYPE_NOTHING", &id), -1);
    EXPECT_STREQ(GetKeyName(1015), "HYPO_RING");
    EXPECT_STREQ(GetModIdName(32), "MOD_EQPROC");
    EXPECT_STREQ(GetTypeName(14), "TYPE_HYP2000ARC");
    EXPECT_STREQ(GetInstName(6), "INST_MEMPHIS");
    EXPECT_EQ(GetKeyName(4242), nullptr);
}

TEST_F(Lookups, CrLfFileAndMissingFiles) {
    Use(Fixture("ew-memphis"), "INST_NOWHERE");  // earthworm.d only, CR LF line ends
    EXPECT_EQ(ReloadNameFiles(), 1);
    EXPECT_EQ(GetKey("STATUS_RING"), 1050);
    unsigned char id = 0;
    // The local installation needs both a name in EW_INSTALLATION and a table listing it. This
    // test takes away one at a time: an unlisted name, empty tables, then no name.
    EXPECT_EQ(GetLocalInst(&id), -1);
    Use("/nonexistent/params", "INST_MEMPHIS");
    EXPECT_EQ(ReloadNameFiles(), 0);
    EXPECT_EQ(GetKey("HYPO_RING"), -1);
    EXPECT_EQ(GetLocalInst(&id), -1);
    Use(Fixture("ew-stock"), nullptr);
    EXPECT_EQ(GetLocalInst(&id), -1);
}

TEST_F(Lookups, IdsOutsideAByteAreNotGiven) {
    kvtest::ScratchDir dir;
    // These parse as ids, but cut down to an unsigned char 300 would become 44 and -2 would become
    // 254, so the lookup has to fail instead. The ring key -5 must give -1, not itself.
    dir.Write("earthworm.d", "Module MOD_BIG 300\nMessage TYPE_NEG -2\nRing NEG_RING -5\n");
    Use(dir.path(), nullptr);
    unsigned char id = 0;
    EXPECT_EQ(GetModId("MOD_BIG", &id), -1);
    EXPECT_EQ(GetType("TYPE_NEG", &id), -1);
    EXPECT_EQ(GetKey("NEG_RING"), -1);
}

// A name file that is no regular file, or is far too large, is passed over at
// once; a FIFO with no writer must not hold the reader.
TEST_F(Lookups, OnlyRegularNameFilesOfASaneSizeAreRead) {
    kvtest::ScratchDir dir;
    dir.Write("earthworm_global.d", "Message TYPE_HEARTBEAT 3\n");
    const std::string local = dir.path() + "/earthworm.d";
    Use(dir.path(), nullptr);
    const auto setUps = std::vector<std::function<int()>>{
        [&] { return mkfifo(local.c_str(), 0600); },
        [&] { return mkdir(local.c_str(), 0700); },
        [&] {
            dir.Write("earthworm.d", "Ring WAVE_RING 1000\n");
            // The file starts with a valid Ring line and is one byte over the limit, so finding
            // WAVE_RING later would show that it was read in part.
            return truncate(local.c_str(), NameTables::kLargestFile + 1);
        },
    };
    for (std::size_t i = 0; i < setUps.size(); ++i) {
        std::filesystem::remove_all(local);
        ASSERT_EQ(setUps[i](), 0) << i;
        // The reload runs on its own thread, so that the wait below can time out. A deferred task
        // would not start until get().
        auto reload = std::async(std::launch::async, [] { return ReloadNameFiles(); });
        if (reload.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            // Let a reader stuck on the FIFO go before failing.
            close(open(local.c_str(), O_WRONLY | O_NONBLOCK));
            ADD_FAILURE() << "the name files were still being read after 60 s: case " << i;
        }
        // Just the global file counts, and its message type must still be found.
        EXPECT_EQ(reload.get(), 1) << i;
        unsigned char id = 0;
        EXPECT_EQ(GetType("TYPE_HEARTBEAT", &id), 0) << i;
        EXPECT_EQ(GetKey("WAVE_RING"), -1) << i;
    }
}

TEST(SleepEw, PausesAtLeastTheTime) {
    auto start = std::chrono::steady_clock::now();
    sleep_ew(30);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

}  // namespace
