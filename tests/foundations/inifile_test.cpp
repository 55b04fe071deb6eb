/*
 * Checks settings text in the INI format on its way from a line to a typed value and from a file
 * to a rewritten file, mostly by tables of inputs and expected results. The conversion tests work
 * on single lines and need no file. The SettingsFile tests put exact bytes into a scratch folder,
 * let an IniFile read or change them, and compare the bytes on disk, so that lost line ends or
 * comments show. Two conventions run through them: a write gives 0 when it was refused or failed,
 * and index 0 of a section's list holds no line of the section. The last tests cover the numbering
 * of backups and the same kind of text held in memory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "Hostile.h"
#include "TempDir.h"
#include "foundations/IniFile.h"
#include "foundations/ProfileText.h"
#include "foundations/dtkBasicUtilities.h"

namespace korvane {
namespace {

using Lines = std::vector<std::string>;
using testing::TempDir;

// Blanks, tabs and line feeds are skipped even inside a number, so "7 5" is 75 and "- 1 . 5" is
// -1.5, but a carriage return ends the reading. Reading stops at the first character that does not
// fit: "&o19" gives 1 because 9 is no octal digit, and "1E-" gives 1 because its exponent has no
// digits. D marks an exponent as E does. A number too large for a double, such as 1e999, gives 0
// and not infinity.
TEST(LeadingNumber, ReadsTheNumberAtTheStart) {
    const std::pair<std::string, double> cases[] = {
        {"12abc", 12},    {"1,000", 1},      {"7 5", 75},    {"1.5E3", 1500}, {"&H1F", 31},
        {"&hff", 255},    {"&O777", 511},    {"&o19", 1},    {"TRUE", 0},     {"", 0},
        {".", 0},         {"-", 0},          {"-.5", -0.5},  {"5.", 5},       {"1.2.3", 1.2},
        {" \t\n-4x", -4}, {"+3", 3},         {"1e+2", 100},  {"1E-", 1},      {"1d2", 100},
        {"2.5D-1", 0.25}, {"- 1 . 5", -1.5}, {"&", 0},       {"&X1", 0},      {"1e999", 0},
        {"\r5", 0},       {"0x10", 0},       {"12\xe9", 12},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_DOUBLE_EQ(LeadingNumber(text), expected) << text;
    }
}

// Rounding comes before the range check: 32767.4 becomes 32767 and is kept, while 32767.5 becomes
// 32768 and gives 0. Halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. The value
// starts after the first equals sign, which makes "x=y=5" read "y=5" and give 0; a line without
// one is read whole.
TEST(IniConversions, WholeNumbersRoundHalfToEvenWithinTheirRange) {
    const std::pair<std::string, int> integers[] = {
        {"MaxFiles= 2.5", 2}, {"MaxFiles=3.5", 4},   {"MaxFiles=40000", 0}, {"MaxFiles=", 0},
        {"12", 12},           {"x=-32768", -32768},  {"x=32767.4", 32767},  {"x=32767.5", 0},
        {"x=-2.5", -2},       {"x=1.5E3", 1500},     {"x=&H1F", 31},        {"x=TRUE", 0},
        {"x=y=5", 0},         {"Count=7 apples", 7},
    };
    for (const auto& [line, expected] : integers) {
        EXPECT_EQ(IniFile::IntegerFromIniString(line), expected) << line;
    }
    // A byte runs from 0 to 255. -0.4 rounds to 0 and is in range, whereas -1 and 256 are outside
    // and fall back to 0, so the result alone does not tell these cases apart.
    const std::pair<std::string, int> bytes[] = {
        {"Id=256", 0},     {"Id=-1", 0},   {"Id=255", 255},
        {"Id=254.5", 254}, {"Id=-0.4", 0}, {"Id=0.5", 0},
    };
    for (const auto& [line, expected] : bytes) {
        EXPECT_EQ(IniFile::ByteFromIniString(line), expected) << line;
    }
    // -2147483648.5 lies below the 32-bit minimum but rounds to the even -2147483648 and is
    // accepted. The next whole number down, and 2147483648 at the other end, give 0.
    const std::pair<std::string, int64_t> longs[] = {
        {"x=2147483647", 2147483647LL},     {"x=2147483648", 0},  {"x=-2147483648", -2147483648LL},
        {"x=-2147483648.5", -2147483648LL}, {"x=-2147483649", 0}, {"x=40000", 40000},
    };
    for (const auto& [line, expected] : longs) {
        EXPECT_EQ(IniFile::LongFromIniString(line), expected) << line;
    }
}

TEST(IniConversions, BooleansTextsAndReals) {
    // The word may be part of a longer text and in either case: "untrue" counts as true, and
    // "verdadero" matches as "VERDAD" does. The usual 1 and yes are false.
    const std::pair<std::string, bool> booleans[] = {
        {"Flag=True", true},   {"Flag=verdadero", true}, {"Flag=untrue", true},
        {"Flag=VERDAD", true}, {"Flag=1", false},        {"Flag=yes", false},
        {"Flag=", false},      {"Flag=False", false},    {"TRUE", true},
    };
    for (const auto& [line, expected] : booleans) {
        EXPECT_EQ(IniFile::BooleanFromIniString(line), expected) << line;
    }
    // The text after the first equals sign comes back untouched, with its blanks, quotes and
    // further equals signs. A line without an equals sign is itself the result.
    const std::pair<std::string, std::string> strings[] = {
        {"Key= a b ", " a b "},   {"Path=a=b", "a=b"}, {R"(S="q")", R"("q")"},
        {"noequals", "noequals"}, {"Key=", ""},        {"=x", "x"},
    };
    for (const auto& [line, expected] : strings) {
        EXPECT_EQ(IniFile::StringFromIniString(line), expected) << line;
    }
    EXPECT_FLOAT_EQ(IniFile::SingleFromIniString("x=1.5"), 1.5f);
    EXPECT_FLOAT_EQ(IniFile::SingleFromIniString("x=1e39"), 0.0f);  // beyond single precision
    // The same text that overflows a float fits a double, so the limit belongs to the target type
    // and not to the parsing.
    EXPECT_DOUBLE_EQ(IniFile::DoubleFromIniString("x=1e39"), 1e39);
    EXPECT_DOUBLE_EQ(IniFile::DoubleFromIniString("x=-1.25E-2"), -0.0125);
    EXPECT_DOUBLE_EQ(IniFile::DoubleFromIniString("x=abc"), 0.0);
}

// Day 0 is 30 December 1899 and the fraction is the time of day, so 37702.5 is noon on 22 March
// 2003. The calendar runs from -657434, the first day of year 100, to the end of day 2958465.
// Numbers outside it and texts that are no number give day 0, which a caller cannot tell from a
// real 0.
TEST(IniConversions, DatesAreDayNumbersWithinTheCalendar) {
    const std::pair<std::string, std::string> cases[] = {
        {"Start=37702.5", "20030322_120000"}, {"Start=x", "18991230_000000"},
        {"Start=", "18991230_000000"},        {"Start=-657434", "01000101_000000"},
        {"Start=-657435", "18991230_000000"}, {"Start=2958465.5", "99991231_120000"},
        {"Start=2958466", "18991230_000000"}, {"37702", "20030322_000000"},
    };
    for (const auto& [line, expected] : cases) {
        EXPECT_EQ(IniFile::DateFromIniString(line).Text(DateTimeFormat::YyyyMMddHhmmss), expected)
            << line;
    }
}

// The key is handed back with its equals sign and its blanks, cut at the first equals sign: " k =
// v" gives " k =".
TEST(IniFile, GetParameterNeedsTextOnBothSidesOfTheEquals) {
    const std::tuple<std::string, bool, std::string> cases[] = {
        {"=abc", false, "untouched"}, {"Key=", false, "untouched"}, {"Key=1", true, "Key="},
        {"a=b=c", true, "a="},        {"", false, "untouched"},     {"abc", false, "untouched"},
        {"=", false, "untouched"},    {" k = v", true, " k ="},
    };
    for (const auto& [line, found, key] : cases) {
        // Set afresh for each case, so that a refused line also proves the output was left alone.
        std::string out = "untouched";
        EXPECT_EQ(IniFile::GetParameter(line, out), found) << line;
        EXPECT_EQ(out, key) << line;
    }
}

TEST(IniFile, ParseLineSplitsTheValue) {
    // Filled with old text to show that unused fields are cleared: the four values go to indexes 1
    // to 4, and indexes 0 and 5 end up empty. The blank before 5 is dropped, but quotes stay.
    std::vector<std::string> fields(6, "old");
    IniFile::IniParseLine(R"(WatchedDir="/data","*.*", 5,True)", fields);
    EXPECT_EQ(fields, (Lines{"", R"("/data")", R"("*.*")", "5", "True", ""}));
    // The older split starts at index 0 and also breaks at blanks, even between quotes, so "a b"
    // falls into two fields.
    std::vector<std::string> old(3);
    IniFile::OldIniParseLine(R"(x="a b",c)", old);
    EXPECT_EQ(old, (Lines{R"("a)", R"(b")", "c"}));
}

// Each test gets its own folder and message recorder. The IniFile objects are given the recorder's
// address, so they must not be used after the fixture is gone.
class SettingsFile : public ::testing::Test {
  protected:
    // Opening a second time under the same name overwrites the file, which the table tests use to
    // start each case from known content.
    IniFile Open(const std::string& content, const std::string& name = "qzKorvane.ini") {
        IniFile ini(&boxes);
        ini.SetFilename(dir.Write(name, content));
        return ini;
    }
    // Reads the raw bytes without going through IniFile, so a mistake in its reading cannot hide
    // one in its writing.
    std::string Content(const IniFile& ini) { return TempDir::Read(ini.Filename()); }

    TempDir dir;
    RecordingMessageBox boxes;
};

TEST_F(SettingsFile, GetProfileSectionKeepsKeyLinesOnly) {
    IniFile ini = Open("[Other]\nKey=other\n[Korvane]\na=\n# note\n\nKey=1\r\nOk=yes\n");
    Lines lines;
    // The lines "a=", "# note", "Key=1" and "Ok=yes" have 2 + 6 + 5 + 6 characters, and four NULs
    // make 23. The count thus includes the first two lines, which the list leaves out, but not the
    // blank line or the carriage return.
    EXPECT_EQ(ini.GetProfileSection("Korvane", lines), 23);  // four lines with their NULs
    EXPECT_EQ(lines, (Lines{"", "Key=1", "Ok=yes"}));
}

// Lines starting with a blank, a tab, a dash or a byte beyond ASCII are left out, while a
// semicolon, underscore, digit or tilde passes. The two-character "ab" is dropped although it
// starts with a letter. The heading is found despite its blanks and different case.
TEST_F(SettingsFile, GetProfileSectionFiltersByFirstCharacter) {
    IniFile ini = Open(
        "; head\n[ korVANE ]\n Indented=1\n\tTabbed=1\n;comment\n_under=1\n9lives=1\n-dash=1\n"
        "ab\n~tilde\n\xe9t\xe9=1\n\n   \n");
    Lines lines;
    ini.GetProfileSection("KORVANE", lines);
    EXPECT_EQ(lines, (Lines{"", ";comment", "_under=1", "9lives=1", "~tilde"}));
}

TEST_F(SettingsFile, MissingFileOrSectionReadsEmpty) {
    IniFile ini = Open("[Other]\nx=1\n");
    // Stale content shows that a failed read still resets the list to its single empty entry.
    Lines lines = {"stale"};
    EXPECT_EQ(ini.GetProfileSection("Korvane", lines), 0);
    EXPECT_EQ(lines, (Lines{""}));
    // The numeric default comes back as text here.
    EXPECT_EQ(ini.GetProfileString("Korvane", "x", -5), "-5");
    EXPECT_EQ(ini.GetProfileLong("Korvane", "x", 42), 42);

    IniFile missing(&boxes);
    missing.SetFilename(dir / "absent.ini");
    EXPECT_EQ(missing.GetProfileSection("Other", lines), 0);
    EXPECT_EQ(lines, (Lines{""}));
    // With neither a file name nor a message box, reading and writing must still return 0.
    IniFile unnamed;
    EXPECT_EQ(unnamed.GetProfileSection("Other", lines), 0);
    EXPECT_EQ(unnamed.WriteProfileString("Other", "x", "1"), 0);
}

// Names match in either case, and blanks around key and value are dropped, but those inside quotes
// survive the removal of the quotes. The default stands in for a missing key only: "abc" is
// present and gives 0, not 1.
TEST_F(SettingsFile, GetProfileStringAndLongReadOneKey) {
    IniFile ini = Open("[IpServer]\n Port = 16010 \nName=\" quoted \"\nHalf=2.5\nText=abc\n");
    EXPECT_EQ(ini.GetProfileString("ipserver", "PORT", 0), "16010");
    EXPECT_EQ(ini.GetProfileString("IpServer", "Name", 0), " quoted ");
    EXPECT_EQ(ini.GetProfileLong("IpServer", "Port", 1), 16010);
    EXPECT_EQ(ini.GetProfileLong("IpServer", "Half", 1), 2);
    EXPECT_EQ(ini.GetProfileLong("IpServer", "Text", 1), 0);
    EXPECT_EQ(ini.GetProfileLong("IpServer", "Missing", 7), 7);
}

TEST_F(SettingsFile, WriteProfileSectionKeepsOtherSectionsByteForByte) {
    const std::string before =
        "; settings\r\n[First]\r\nA = 1\r\n\r\n[Korvane]\nold=1\nold2=2\n\n"
        "[ Last ]\n  spaced   =  x \n# trailing comment";
    IniFile ini = Open(before);
    // The entry at index 0 is not written, and the heading keeps the spelling it has in the file,
    // not the caller's.
    EXPECT_NE(ini.WriteProfileSection("KORVANE", {"ignored", "Key=1", "WatchedDir=\"/d\",*.*"}), 0);
    EXPECT_EQ(Content(ini),
              "; settings\r\n[First]\r\nA = 1\r\n\r\n[Korvane]\nKey=1\n"
              "WatchedDir=\"/d\",*.*\n\n[ Last ]\n  spaced   =  x \n# trailing comment");
    Lines lines;
    ini.GetProfileSection("Korvane", lines);
    EXPECT_EQ(lines, (Lines{"", "Key=1", "WatchedDir=\"/d\",*.*"}));
    EXPECT_EQ(dir.Listing(), "qzKorvane.ini");  // the temporary is gone
}

TEST_F(SettingsFile, WriteProfileSectionEdgeShapes) {
    struct Case {
        std::string before;
        Lines lines;
        std::string after;
    };
    // Blank lines at the end of a section stay, while those before its last line go with the old
    // content. A missing section is added at the end, after completing an unfinished last line. Of
    // two sections with the same name only the first is replaced. New lines end in a line feed
    // even under a heading with CR LF, and a heading cut off after its CR gets the missing line
    // feed.
    const Case cases[] = {
        {"[Korvane]\nKey=1\n\n[Next]\n", {""}, "[Korvane]\n\n[Next]\n"},  // only index 0
        {"[Korvane]\nKey=1\n", {}, "[Korvane]\n"},
        {"[Korvane]", {"", "a=1"}, "[Korvane]\na=1\n"},
        {"[Korvane]\nlast=1", {"", "a=1"}, "[Korvane]\na=1\n"},
        {"[Korvane]\r", {"", "a=1"}, "[Korvane]\r\na=1\n"},
        {"[Korvane]\r\nlast=1\r", {"", "a=1"}, "[Korvane]\r\na=1\n"},
        {"", {"", "a=1"}, "[Korvane]\na=1\n"},
        {"[Other]\nx=1", {"", "a=1"}, "[Other]\nx=1\n[Korvane]\na=1\n"},
        {"[Korvane]\n\n\nx=1\n\n\n[B]\n", {"", "y=2"}, "[Korvane]\ny=2\n\n\n[B]\n"},
        {"[Korvane]\na=1\n[Korvane]\nb=2\n", {"", "c=3"}, "[Korvane]\nc=3\n[Korvane]\nb=2\n"},
    };
    for (const Case& c : cases) {
        IniFile ini = Open(c.before);
        EXPECT_NE(ini.WriteProfileSection("Korvane", c.lines), 0) << c.before;
        EXPECT_EQ(Content(ini), c.after) << c.before;
    }
}

TEST_F(SettingsFile, WriteProfileStringSetsOrAddsOneKey) {
    struct Case {
        std::string before;
        std::string key, value;
        std::string after;
    };
    // A replaced line takes the caller's spelling of the key but keeps its own line end. A new key
    // goes after the last line with content, before the blank lines that separate the next
    // section, and its surrounding blanks are dropped. The same key in another section is not
    // touched.
    const Case cases[] = {
        {"[Korvane]\r\n StatusRing = 1 \r\nB=2\r\n", "statusring", "5",
         "[Korvane]\r\nstatusring=5\r\nB=2\r\n"},
        {"[Korvane]\nA=1\n\n[Next]\nA=9\n", "B", "2", "[Korvane]\nA=1\nB=2\n\n[Next]\nA=9\n"},
        {"[Korvane]\nA=1", "B", "", "[Korvane]\nA=1\nB=\n"},
        {"[Korvane]", " B\t", "2", "[Korvane]\nB=2\n"},
        {"[Korvane]\r\nA=1\r", "B", "2", "[Korvane]\r\nA=1\r\nB=2\n"},
        {"[Next]\nA=9", "B", "2", "[Next]\nA=9\n[Korvane]\nB=2\n"},
    };
    for (const Case& c : cases) {
        IniFile ini = Open(c.before);
        EXPECT_NE(ini.WriteProfileString("Korvane", c.key, c.value), 0) << c.before;
        EXPECT_EQ(Content(ini), c.after) << c.before;
    }
    // Writing to a file that does not exist yet creates it together with the section.
    IniFile created(&boxes);
    created.SetFilename(dir / "new.ini");
    EXPECT_NE(created.WriteProfileString("Korvane", "Key", "v"), 0);
    EXPECT_EQ(Content(created), "[Korvane]\nKey=v\n");
    EXPECT_EQ(created.GetProfileString("KORVANE", "key", 0), "v");
}

TEST_F(SettingsFile, WritesThatWouldBreakTheFileAreRefused) {
    const std::string before = "[Korvane]\nA=1\n";
    IniFile ini = Open(before);
    // Written as it is, this value would end its line and start a section of its own.
    EXPECT_EQ(ini.WriteProfileString("Korvane", "A", "1\n[Injected]\nB=2"), 0);
    // Read back, "A=B=1" would be key A with the value "B=1", so an equals sign cannot be part of
    // a key.
    EXPECT_EQ(ini.WriteProfileString("Korvane", "A=B", "1"), 0);
    EXPECT_EQ(ini.WriteProfileString("Korvane", " ", "1"), 0);
    EXPECT_EQ(ini.WriteProfileString("Kor]vane", "A", "1"), 0);
    EXPECT_EQ(ini.WriteProfileString("", "A", "1"), 0);
    EXPECT_EQ(ini.WriteProfileSection("Korvane", {"", "A=1\r\nB=2"}), 0);
    // The explicit length keeps the NUL and the B behind it; built from the literal alone, the
    // string would end at "A=1" and be valid.
    EXPECT_EQ(ini.WriteProfileSection("Korvane", {"", std::string("A=1\0B", 5)}), 0);
    EXPECT_EQ(ini.WriteProfileSection("Kor\nvane", {"", "A=1"}), 0);
    EXPECT_EQ(Content(ini), before);

    // The remaining refusals come from the file system: a folder that does not exist, and a folder
    // where the file should be.
    IniFile nowhere(&boxes);
    nowhere.SetFilename(dir / "missing-dir/x.ini");
    EXPECT_EQ(nowhere.WriteProfileSection("Korvane", {"", "A=1"}), 0);
    IniFile directory(&boxes);
    directory.SetFilename(dir.path());
    EXPECT_EQ(directory.WriteProfileString("Korvane", "A", "1"), 0);
}

TEST_F(SettingsFile, RewriteKeepsALinkedFileAndItsMode) {
    std::string real = dir.Write("real.ini", "[Korvane]\nA=1\n");
    // Mode 0600 differs from the 0644 that a new file gets under the common umask 022, so a
    // rewrite that lost the mode would show.
    chmod(real.c_str(), 0600);
    std::string link = dir / "qzKorvane.ini";
    symlink(real.c_str(), link.c_str());
    IniFile ini;
    ini.SetFilename(link);
    EXPECT_NE(ini.WriteProfileString("Korvane", "A", "2"), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(TempDir::Read(real), "[Korvane]\nA=2\n");
    struct stat st;
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    // The mask removes the file type bits, which st_mode also carries.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A settings file its owner made read-only stays as it is, however writable
// its folder, and the failed save says why.
TEST_F(SettingsFile, AReadOnlyFileIsNotReplaced) {
    const std::string before = "[Korvane]\nA=1\n";
    IniFile ini = Open(before);
    ASSERT_EQ(chmod(ini.Filename().c_str(), 0444), 0);
    // On POSIX systems replacing a file by a rename needs write permission for the folder only, so
    // the file's own mode has to be looked at before a save.
    EXPECT_EQ(ini.WriteProfileString("Korvane", "A", "2"), 0);
    EXPECT_EQ(ini.LastWriteError(), "the file is read-only");
    EXPECT_EQ(ini.WriteProfileSection("Korvane", {"", "B=2"}), 0);
    EXPECT_EQ(ini.LastWriteError(), "the file is read-only");
    EXPECT_EQ(Content(ini), before);
    EXPECT_EQ(dir.Listing(), "qzKorvane.ini");
    EXPECT_EQ(ini.GetProfileString("Korvane", "A", 0), "1");  // reading is not hindered

    ASSERT_EQ(chmod(ini.Filename().c_str(), 0644), 0);
    EXPECT_NE(ini.WriteProfileString("Korvane", "A", "2"), 0);
    // A save that succeeds clears the reason left by the one before.
    EXPECT_EQ(ini.LastWriteError(), "");
}

// A settings file that is no regular file, or far too large, reads as empty at
// once, is named as a problem and is never replaced.
TEST_F(SettingsFile, AFileThatCannotBeReadIsReportedAndKept) {
    const std::string fifo = dir / "fifo.ini";
    testing::MakeFifo(fifo);
    const std::string big = dir.Write("big.ini", "[Korvane]\nA=1\n");
    // Extends the file to one byte over the limit without writing the content out, since the size
    // alone must be enough to refuse it.
    std::filesystem::resize_file(big, kLargestReadFile + 1);
    const std::pair<std::string, std::string> cases[] = {
        {fifo, "a FIFO, not a regular file"},
        {big, "larger than 16 MB"},
    };
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path);
        // Opening a FIFO for reading normally blocks until a writer comes, so the checks run under
        // a time limit. The names bound by the loop are captured with initializers because C++
        // before C++20 does not let a lambda capture them directly. The references stay valid, as
        // WithinLimit returns only after the work has ended.
        testing::WithinLimit(
            [&, &path = path, &reason = reason] {
                IniFile ini(&boxes);
                ini.SetFilename(path);
                Lines lines;
                EXPECT_EQ(ini.GetProfileSection("Korvane", lines), 0);
                EXPECT_EQ(ini.ReadProblem(), reason);
                EXPECT_EQ(ini.WriteProfileString("Korvane", "A", "2"), 0);
                EXPECT_EQ(ini.LastWriteError(), "it cannot be read: " + reason);
            },
            {fifo});
    }
    // The refused writes must have left both files in place, with their type and size.
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_EQ(std::filesystem::file_size(big), kLargestReadFile + 1);

    IniFile fine = Open("[Korvane]\nA=1\n");
    EXPECT_EQ(fine.ReadProblem(), "");
    IniFile missing(&boxes);
    missing.SetFilename(dir / "absent.ini");
    EXPECT_EQ(missing.ReadProblem(), "");  // the defaults are meant for this
}

TEST_F(SettingsFile, EveryReadSeesTheFileAsItIsNow) {
    IniFile ini = Open("[Korvane]\nA=1\n");
    EXPECT_EQ(ini.GetProfileString("Korvane", "A", 0), "1");
    // The same IniFile object is asked again without a new SetFilename, so content kept from the
    // first read would fail here.
    dir.Write("qzKorvane.ini", "[Korvane]\nA=2\n");  // an editor changed it
    EXPECT_EQ(ini.GetProfileString("Korvane", "A", 0), "2");
}

TEST_F(SettingsFile, BackupFileCopiesToTheNextNumber) {
    IniFile ini = Open("[Korvane]\nA=1\n", "x.ini");
    EXPECT_EQ(ini.BackupFile(), dir / "x.000");
    // The original is copied and not moved, which is why a second backup still finds it and takes
    // 001.
    EXPECT_EQ(ini.BackupFile(), dir / "x.001");
    EXPECT_EQ(TempDir::Read(dir / "x.001"), "[Korvane]\nA=1\n");
    EXPECT_TRUE(boxes.shown.empty());

    IniFile missing(&boxes);
    missing.SetFilename(dir / "gone.ini");
    EXPECT_EQ(missing.BackupFile(), "");
    // Stops the test here if nothing was shown, since the next lines index the first message.
    ASSERT_EQ(boxes.shown.size(), 1u);
    // The join puts the folder before the whole text, which gives the full path of gone.ini
    // followed by the words.
    EXPECT_EQ(boxes.shown[0].text, dir / "gone.ini does not exist");
    EXPECT_EQ(boxes.shown[0].buttons, MessageBoxButtons::Ok);
}

TEST(NextBackupName, BaseIsCutAtADotOfTheLastFourCharacters) {
    TempDir dir;
    // In "a.b.c" the last four characters are ".b.c" and the cut is at the first dot among them,
    // leaving "a". In "qzKorvane1.log_" they are "log_" without a dot, so the number is added to
    // the full name.
    const std::pair<std::string, std::string> cases[] = {
        {"earthworm.d", "earthworm.000"},
        {"x.ini", "x.000"},
        {"qzKorvane1.log_", "qzKorvane1.log_.000"},
        {"a.b.c", "a.000"},
        {"long.name.d", "long.name.000"},
        {"ab", "ab.000"},
        {"a.b/cd", "a.b/cd.000"},  // a dot in the directory does not count
        {"v2.d/settings", "v2.d/settings.000"},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(NextBackupName(dir / name), dir / expected) << name;
    }
}

TEST(NextBackupName, TakesTheFirstFreeThenTheOldest) {
    TempDir dir;
    // The gap at 3 must be filled although 4 is taken, so the choice is the lowest free number and
    // not one above the highest.
    for (int n : {0, 1, 2, 4}) {
        dir.Write("x.00" + std::to_string(n), "old");
    }
    EXPECT_EQ(NextBackupName(dir / "x.ini"), dir / "x.003");

    using namespace std::chrono;
    const auto base = std::filesystem::file_time_type::clock::now() - hours(100);
    // With 000 to 025 taken, the next backup reuses the oldest file and does not go on to 026.
    // Files 7 and 12 get the base time and the others 10 to 35 minutes more; of the two oldest,
    // the lower number wins.
    for (int n = 0; n <= 25; ++n) {
        char name[8];
        std::snprintf(name, sizeof name, "x.%03d", n);
        std::string file = dir.Write(name, "backup");
        // The time is set after the content because writing the file would renew it.
        std::filesystem::last_write_time(file, base + minutes(n == 7 || n == 12 ? 0 : 10 + n));
    }
    EXPECT_EQ(NextBackupName(dir / "x.ini"), dir / "x.007");  // 7 and 12 equally old
}

TEST(ProfileText, SectionsAndValuesInMemory) {
    ProfileText profile("top=1\n[A]\nk=v\n[B]\r\nk = 'w'\r\n");
    // A line before the first heading belongs to no section, and its key does not count as a
    // section name.
    EXPECT_FALSE(profile.SectionLines("top"));
    EXPECT_EQ(profile.SectionLines("b"), (Lines{"k = 'w'"}));
    // Value removes single quotes too, whereas SectionLines above returns the line with them.
    EXPECT_EQ(profile.Value("B", "K"), "w");
    EXPECT_FALSE(profile.Value("A", "missing"));
    EXPECT_TRUE(profile.SetValue("A", "k", "x"));
    // Only the line of the changed key differs; the CR LF ends of the other section are kept.
    EXPECT_EQ(profile.Text(), "top=1\n[A]\nk=x\n[B]\r\nk = 'w'\r\n");
}

}  // namespace
}  // namespace korvane
