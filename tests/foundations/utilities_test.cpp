/*
 * Pins down the exact results of the field, mask and path helpers, the file helpers and the line
 * ring on Linux. The text tests mostly walk a table of inputs and expected outputs, and stream the
 * input into the failure message so the broken row can be found. The file tests work in a TempDir,
 * calling a helper and then checking its return value, the file contents and often the directory
 * listing, where a leftover temporary would show. Tests that change process-wide state, such as
 * the file-size limit or the user id, restore it or do so in a forked child.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "Hostile.h"
#include "TempDir.h"
#include "Unprivileged.h"
#include "foundations/TextDisplay.h"
#include "foundations/dtkBasicUtilities.h"

namespace korvane {
namespace {

using Fields = std::vector<std::string>;
using testing::TempDir;

// The result has exactly as many entries as slots: missing fields are empty and surplus ones are
// dropped, so "a b c d" in 2 slots gives a and b. A run of spaces separates once, but commas
// count: "x,,y" leaves no gap while "x,,,y" leaves one empty field. A quoted run keeps its quotes
// and inner separators, and one that opens the line leaves slot 0 empty. The byte 0xE9 is dropped
// outside quotes and kept inside them.
TEST(SplitFields, CutsLinesIntoFixedSlots) {
    struct Case {
        std::string text;
        std::size_t slots;
        Fields expected;
    };
    const Case cases[] = {
        {"Ring  WAVE_RING   1000", 4, {"Ring", "WAVE_RING", "1000", ""}},
        {R"("/data","*.*", 5,True)", 6, {"", R"("/data")", R"("*.*")", "5", "True", ""}},
        {"a b c d", 2, {"a", "b"}},
        {"x,,y", 3, {"x", "y", ""}},
        {"x,,,y", 3, {"x", "", "y"}},
        {"a ,,b", 3, {"a", "", "b"}},
        {"a , b", 3, {"a", "b", ""}},
        {"a\tb\t\t\tc", 4, {"a", "b", "", "c"}},
        {"    ", 3, {"", "", ""}},
        {"", 2, {"", ""}},
        {",a", 2, {"", "a"}},
        {R"(a "b c)", 3, {"a", R"("b c)", ""}},
        {R"("ab"cd)", 3, {"", R"("ab")", "cd"}},
        {R"("a,b",,c)", 4, {"", R"("a,b")", "", "c"}},
        {R"(a "" b)", 3, {"a", R"("")", "b"}},
        {"Key=1\r\n", 2, {"Key=1", ""}},
        {"na\xe9me \"\xe9 \x01\"", 3, {"name", "\"\xe9 \x01\"", ""}},
        {"a b \"c\"", 2, {"a", "b"}},
        {"  lead trail  ", 2, {"lead", "trail"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SplitFields(c.text, c.slots), c.expected) << c.text;
    }
}

// In this mode a quote is just another character: the space inside "a b" splits it into two
// fields, each keeping its one quote, and slot 0 is not left empty for an opening quote.
TEST(SplitFields, OrdinaryQuotesProtectNothing) {
    EXPECT_EQ(SplitFields(R"("a b",c)", 4, QuoteMode::Ordinary),
              (Fields{R"("a)", R"(b")", "c", ""}));
    EXPECT_EQ(SplitFields(R"(x "" y)", 3, QuoteMode::Ordinary), (Fields{"x", R"("")", "y"}));
}

TEST(SplitFields, ClearsEverySlotFirstAndToleratesNone) {
    // Old values in every slot show that slots past the last field are emptied too; a caller that
    // reuses its array would otherwise read fields of the previous line.
    Fields fields = {"old", "old", "old"};
    SplitFields("new", std::span<std::string>(fields));
    EXPECT_EQ(fields, (Fields{"new", "", ""}));
    std::span<std::string> none;
    SplitFields("a b", none);  // no slots: nothing to fill, nothing to break
}

// The result runs from the first quote to the next one, or to the end of the text if none follows,
// so abc" gives nothing and x"abc gives abc. Text without a quote comes back whole.
TEST(Unquote, TakesTheFirstQuotedRun) {
    const std::pair<std::string, std::string> cases[] = {
        {R"("abc")", "abc"}, {"abc", "abc"},       {R"(abc")", ""},       {R"(x"abc)", "abc"},
        {R"("")", ""},       {R"(a"b"c"d")", "b"}, {R"( "a b" )", "a b"}, {"", ""},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(Unquote(text), expected) << text;
    }
}

// A slash is added only when the directory is neither empty nor already ends in one. An empty
// directory must not turn "x" into "/x", and slashes already there are not collapsed.
TEST(JoinPath, PutsOneSlashBetween) {
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"/", "x", "/x"},
        {"", "x", "x"},
        {"/data", "", "/data/"},
        {"/data", "*.*", "/data/*.*"},
        {"/data/", "a.dat", "/data/a.dat"},
        {"/data//", "a", "/data//a"},
    };
    for (const auto& [dir, name, expected] : cases) {
        EXPECT_EQ(JoinPath(dir, name), expected) << dir << " + " << name;
    }
}

// Cutting keeps the leading characters whichever way the text is aligned: "12345" in width 3 is
// "123" both times. Alignment matters only for padding, and a zero or negative width appends
// nothing.
TEST(AppendPadded, WritesExactlyWidthCharacters) {
    struct Case {
        std::string text;
        int16_t width;
        bool left;
        std::string expected;
    };
    const Case cases[] = {
        {"12345", 3, true, ">123"}, {"12345", 3, false, ">123"}, {"12", 5, false, ">   12"},
        {"12", 5, true, ">12   "},  {"", 2, true, ">  "},        {"ab", 0, true, ">"},
        {"ab", -4, false, ">"},
    };
    for (const Case& c : cases) {
        // The line starts out non-empty so that a helper which overwrites instead of appending
        // fails.
        std::string line = ">";
        AppendPadded(line, c.text, c.width, c.left);
        EXPECT_EQ(line, c.expected) << c.text << " " << c.width;
    }
}

TEST(CharacterTests, UseTheFirstCharacterOnly) {
    struct Case {
        std::string text;
        bool keyStart;
        bool printable;
    };
    // The rows sit on the range edges: a space is printable but starts no key, "/" is refused as a
    // key start while "0", the next ASCII character, is accepted, and "~" is the last accepted one
    // before 0x7F. 0xE9 is negative where char is signed, so a comparison with an upper bound
    // alone would let it through.
    const Case cases[] = {
        {"", false, false},    {" a", false, true}, {"/x", false, true},    {"0", true, true},
        {"~", true, true},     {";c", true, true},  {"\x7f", false, false}, {"\xe9", false, false},
        {"\tx", false, false}, {"Key", true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsKeyStartChar(c.text), c.keyStart) << c.text;
        EXPECT_EQ(IsPrintableChar(c.text), c.printable) << c.text;
    }
}

// Case is ignored, and a trailing ".*" also matches names without a dot, so "*.*" takes README. A
// star must be able to retry: for "abcbc" against "a*bc" the first "bc" leaves text over, and only
// the second one reaches the end.
TEST(MatchesMask, FollowsCommandLineMasks) {
    struct Case {
        std::string name, mask;
        bool matches;
    };
    const Case cases[] = {
        {"a.dat", "*.*", true},
        {"README", "*.*", true},
        {"README", "*", true},
        {"A.DAT", "*.dat", true},
        {"a.dat", "*.DAT", true},
        {"a.dat.gz", "*.dat", false},
        {"ab.dat", "?.dat", false},
        {"a.dat", "?.dat", true},
        {"abc", "a*.*", true},
        {"abc", "a*c", true},
        {"abcbc", "a*bc", true},
        {"ab", "a*bc", false},
        {"x.log_20030322", "*.log_*", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchesMask(c.name, c.mask), c.matches) << c.name << " ~ " << c.mask;
    }
}

// A true answer says only that the path names an entry; a regular file gets it too, so it does not
// prove that files can be created below the path.
TEST(FileHelpers, DirectoryExistsAnswersForAnyEntry) {
    TempDir dir;
    std::string file = dir.Write("f.txt", "x");
    EXPECT_TRUE(DirectoryExists(dir.path()));
    EXPECT_TRUE(DirectoryExists(file));
    EXPECT_FALSE(DirectoryExists(dir / "missing"));
    EXPECT_FALSE(DirectoryExists(""));
}

TEST(FileHelpers, MakePathCreatesEveryMissingAncestor) {
    TempDir dir;
    EXPECT_TRUE(MakePath(dir / "a/b//c/"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c"));
    EXPECT_TRUE(MakePath(dir / "a/b"));  // already there

    // A regular file in the middle of the path can't hold a subdirectory, so creation must stop
    // there and report an error.
    dir.Write("file", "x");
    std::error_code error;
    EXPECT_FALSE(MakePath(dir / "file/sub/deeper", error));
    EXPECT_TRUE(error);
    EXPECT_FALSE(MakePath("", error));
}

TEST(FileHelpers, DeleteFilesTakesOnlyWritableRegularFiles) {
    TempDir dir;
    dir.Write("a.dat", "1");
    dir.Write("b.DAT", "2");
    dir.Write(".hidden.dat", "3");
    dir.Write("c.txt", "4");
    std::string locked = dir.Write("locked.log", "5");
    chmod(locked.c_str(), 0444);
    std::filesystem::create_directory(dir / "sub.dat");
    std::string target = dir.Write("c.txt", "4");
    // The link's own name matches *.dat while its target's does not, so the listing shows whether
    // the mask removed the link or followed it.
    symlink(target.c_str(), (dir / "link.dat").c_str());

    // True means at least one file was removed. Here a.dat and b.DAT go, while the dotted name,
    // the link and the directory stay although their names fit the mask; the same call then
    // returns false.
    EXPECT_TRUE(DeleteFiles(dir / "*.dat"));
    EXPECT_EQ(dir.Listing(), ".hidden.dat c.txt link.dat locked.log sub.dat");
    EXPECT_FALSE(DeleteFiles(dir / "*.dat"));  // nothing left to delete
    // Unlinking needs write permission on the directory only, so the helper has to look at the
    // file's own mode to refuse this.
    EXPECT_FALSE(DeleteFiles(locked));         // read-only
    EXPECT_FALSE(DeleteFiles(dir / "link.dat"));
    EXPECT_FALSE(DeleteFiles(dir / "sub.dat"));
    EXPECT_FALSE(DeleteFiles(dir / "missing"));
    EXPECT_FALSE(DeleteFiles(dir / "nodir/*.*"));
    EXPECT_TRUE(DeleteFiles(target));
    EXPECT_EQ(dir.Listing(), ".hidden.dat link.dat locked.log sub.dat");
}

TEST(FileHelpers, HasNoAttributesSeesEveryAttribute) {
    TempDir dir;
    std::string plain = dir.Write("plain", "x");
    std::string readOnly = dir.Write("readonly", "x");
    chmod(readOnly.c_str(), 0444);
    std::string hidden = dir.Write(".hidden", "x");
    std::string fifo = dir / "fifo";
    mkfifo(fifo.c_str(), 0644);

    EXPECT_TRUE(HasNoAttributes(plain));
    EXPECT_FALSE(HasNoAttributes(readOnly));
    EXPECT_FALSE(HasNoAttributes(hidden));
    EXPECT_FALSE(HasNoAttributes(fifo));
    EXPECT_FALSE(HasNoAttributes(dir.path()));
    EXPECT_FALSE(HasNoAttributes(dir / "missing"));

    // Samba's archive bit, stored as text and possibly a binary record after it.
    const char archived[] = "0x20\0\3\0";
    // The size minus one leaves out the terminator the compiler adds but keeps the embedded zero
    // bytes, so 7 bytes are stored and the reader must stop at the first zero.
    if (setxattr(plain.c_str(), "user.DOSATTRIB", archived, sizeof archived - 1, 0) != 0) {
        GTEST_SKIP() << "user extended attributes not supported here";
    }
    EXPECT_FALSE(HasNoAttributes(plain));
    // The attribute still exists but its value is zero, so the value decides, not its presence.
    setxattr(plain.c_str(), "user.DOSATTRIB", "0x0", 3, 0);
    EXPECT_TRUE(HasNoAttributes(plain));
}

TEST(FileHelpers, ConvertLfToCrLfRewritesLineEnds) {
    // CR, LF and CR LF each count as one line end. In "\r\r\n" the first CR stands alone and the
    // second pairs with the LF, giving two ends. The row with a zero byte passes its lengths,
    // since a plain literal would end at that byte.
    const std::pair<std::string, std::string> cases[] = {
        {"a\nb\rc\r\n", "a\r\nb\r\nc\r\n"},
        {"\n\n", "\r\n\r\n"},
        {"\r", "\r\n"},
        {"\r\r\n", "\r\n\r\n"},
        {"no end", "no end"},
        {"", ""},
        {std::string("nul\0\n", 5), std::string("nul\0\r\n", 6)},
    };
    TempDir dir;
    for (const auto& [before, after] : cases) {
        std::string file = dir.Write("earthworm.d", before);
        EXPECT_TRUE(ConvertLfToCrLf(file));
        EXPECT_EQ(TempDir::Read(file), after);
    }
    EXPECT_EQ(dir.Listing(), "earthworm.d");  // no temporary left behind
}

TEST(FileHelpers, ConvertLfToCrLfKeepsLinksModesAndMissingFiles) {
    TempDir dir;
    std::string file = dir.Write("module.d", "a\n");
    chmod(file.c_str(), 0640);
    std::string link = dir / "link.d";
    symlink(file.c_str(), link.c_str());

    // A rename onto the link's own path would put a regular file in its place, so the new content
    // has to reach the target instead.
    EXPECT_TRUE(ConvertLfToCrLf(link));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(TempDir::Read(file), "a\r\n");
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mask strips the file type bits. The replaced file must keep 0640 rather than take the
    // mode a newly created file would get.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    EXPECT_FALSE(ConvertLfToCrLf(dir / "missing.d"));
    EXPECT_FALSE(ConvertLfToCrLf(dir.path()));
    EXPECT_EQ(dir.Listing(), "link.d module.d");
}

TEST(FileHelpers, FailedReplacementLeavesTheOriginal) {
    TempDir dir;
    std::string file = dir.Write("settings.ini", "old\n");
    EXPECT_FALSE(WriteFileAtomically(dir / "nodir/x.ini", "x"));
    EXPECT_FALSE(WriteFileAtomically(dir / "settings.ini/x.ini", "x"));
    EXPECT_FALSE(WriteFileAtomically(dir.path(), "x"));
    EXPECT_FALSE(WriteFileAtomically("", "x"));
    EXPECT_EQ(dir.Listing(), "settings.ini");

    // A file-size limit makes writing the temporary fail, even for root.
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit tiny = saved;
    // Only the soft limit drops, so it can be raised again without privileges. Two bytes are too
    // few for both writes: "new content\n" has 12 and the converted "old\r\n" has 5.
    tiny.rlim_cur = 2;
    // By default this signal ends the process; while it is ignored, the oversized write fails with
    // an error the helper can report.
    void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &tiny);
    // Results are only stored here and checked after the limit is lifted, because a failure report
    // written to a file would run into the limit as well.
    const bool written = WriteFileAtomically(file, "new content\n");
    const bool converted = ConvertLfToCrLf(file);
    // The limit goes back before the handler; in the other order a write in between could kill the
    // test process.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    EXPECT_FALSE(converted);
    EXPECT_EQ(TempDir::Read(file), "old\n");
    EXPECT_EQ(dir.Listing(), "settings.ini");  // the temporary was removed
}

// Whatever an installation file turns out to be, its reader neither waits nor
// runs out of memory, and says what it found.
TEST(ReadWholeFile, TakesOnlyRegularFilesOfASaneSize) {
    using Status = FileRead::Status;
    TempDir dir;
    const std::string fifo = dir / "fifo.d";
    testing::MakeFifo(fifo);
    const std::string zero = dir / "zero.d";
    // This device delivers bytes without end, so reading until end of file would never finish.
    testing::MakeLink(zero, "/dev/zero");
    const std::string big = dir / "big.d";
    std::filesystem::resize_file(dir.Write("big.d", ""), kLargestReadFile + 1);  // sparse
    // The content is 9 bytes long, so the limits 9 and 8 in the table show that a file of exactly
    // the limit is still read.
    const std::string ring = dir.Write("ring.d", "Ring A 1\n");

    struct Case {
        std::string path;
        std::size_t maxBytes;
        Status status;
        std::string reason;
    };
    const Case cases[] = {
        {ring, kLargestReadFile, Status::Read, ""},
        {ring, 9, Status::Read, ""},
        {ring, 8, Status::TooLarge, "larger than 8 bytes"},
        {dir / "missing.d", kLargestReadFile, Status::Missing, "No such file or directory"},
        {dir.path(), kLargestReadFile, Status::NotRegular, "a directory, not a regular file"},
        {fifo, kLargestReadFile, Status::NotRegular, "a FIFO, not a regular file"},
        {zero, kLargestReadFile, Status::NotRegular, "a character device, not a regular file"},
        {big, kLargestReadFile, Status::TooLarge, "larger than 16 MB"},
        // A file that does not tell its size is held to the limit while it is read.
        {"/proc/self/status", 10, Status::TooLarge, "larger than 10 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " at most " + std::to_string(c.maxBytes));
        // Old content shows that a failed read empties the string, so a caller can't mistake
        // earlier data for the file.
        std::string content = "stale";
        const FileRead read = testing::WithinLimit(
            [&] { return ReadWholeFile(c.path, content, c.maxBytes); }, {fifo});
        EXPECT_EQ(read.status, c.status);
        EXPECT_EQ(read.reason, c.reason);
        EXPECT_EQ(static_cast<bool>(read), c.status == Status::Read);
        EXPECT_EQ(content, c.status == Status::Read ? "Ring A 1\n" : "");
    }
}

TEST(ShortenedText, CutsOnlyWhatIsFarTooLong) {
    EXPECT_EQ(ShortenedText("Ring A 1"), "Ring A 1");
    const std::string longest(kLongestShownText, 'x');
    EXPECT_EQ(ShortenedText(longest), longest);
    // The limit applies to the text kept, not to the result: the note is added on top, so a barely
    // cut text comes out longer than it went in.
    EXPECT_EQ(ShortenedText(longest + "yz"), longest + " ... (2 more bytes)");
    EXPECT_EQ(ShortenedText("abcdef", 3), "abc ... (3 more bytes)");
}

// The rename needs only a writable directory; the file's own permission must
// still decide.
TEST(FileHelpers, ReplacementRespectsTheFilesOwnPermission) {
    TempDir dir;
    const std::string file = dir.Write("qzKorvane.ini", "[Korvane]\nA=1\n");
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    std::string why;
    EXPECT_FALSE(WriteFileAtomically(file, "replaced", &why));
    // This must hold for root too, whom the kernel lets write to a 0444 file, so the refusal has
    // to come from the mode bits and not from a failed open.
    EXPECT_EQ(why, "the file is read-only");
    EXPECT_FALSE(ConvertLfToCrLf(file));
    EXPECT_EQ(TempDir::Read(file), "[Korvane]\nA=1\n");
    EXPECT_EQ(dir.Listing(), "qzKorvane.ini");

    if (geteuid() != 0) {
        GTEST_SKIP() << "the other user's case needs root to become another user";
    }
    KV_SKIP_WITHOUT_UNPRIVILEGED_CHILD();
    // Another user's writable folder: a file of root's that it may not write.
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    // With the directory open to everyone the rename itself would succeed for the other user, so
    // only the file's 0644 mode can cause the refusal.
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    // Root can't be regained after setuid, so the switch happens in a child and the later tests
    // keep their rights.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string reason;
        // The group changes first, because after setuid the process no longer has the right to
        // change it.
        const bool ok = setgid(65534) == 0 && setuid(65534) == 0 &&
                        !WriteFileAtomically(file, "replaced", &reason) &&
                        reason == "Permission denied";
        // Leaving through _exit skips the exit handlers and the flushing of output buffers copied
        // from the parent; the verdict travels in the exit code.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(TempDir::Read(file), "[Korvane]\nA=1\n");
    EXPECT_EQ(dir.Listing(), "qzKorvane.ini");
}

// Lines come newest first between two empty entries, and a ring of 3 slots yields only 2 of them.
// The first line goes into slot 1, so l1 to l4 land in slots 1, 2, 0 and 1, and the returned 1 is
// the slot of l4. Adding a line marks the display dirty and GetLines clears the mark.
TEST(TextDisplay, RingOverwritesTheOldestLine) {
    TextDisplay display;
    ASSERT_TRUE(display.MaximumLines(3));
    for (const char* line : {"l1", "l2", "l3", "l4"}) {
        display.Addline(line);
    }
    EXPECT_TRUE(display.IsDirty());
    std::vector<std::string> lines;
    EXPECT_EQ(display.GetLines(lines, -1), 1);
    EXPECT_EQ(lines, (Fields{"", "l4", "l3", ""}));
    EXPECT_FALSE(display.IsDirty());
}

TEST(TextDisplay, ReadsOnlyWhatWasAddedSinceLastRead) {
    TextDisplay display;
    display.Addline("Starting");
    // The caller keeps this position and each read moves it to the newest slot; when nothing was
    // added since, the read returns an empty string.
    int16_t position = 0;  // the slot of a new ring
    EXPECT_EQ(display.GetSingleString(position), "Starting\n");
    EXPECT_EQ(display.GetSingleString(position), "");

    display.Addline("two");
    display.Addline("three");
    // Replaces the text in the newest slot without taking another one, so the position below ends
    // at 3 for the three added lines.
    display.ChangeLastLine("three!");
    EXPECT_TRUE(display.IsDirty());
    EXPECT_EQ(display.GetSingleString(position), "three!\ntwo\n");
    EXPECT_EQ(position, 3);

    std::vector<std::string> lines;
    EXPECT_EQ(display.GetLines(lines, 999), 3);  // out of range: the whole ring
    ASSERT_EQ(lines.size(), 51u);                // 49 slots between the two empty ends
    // The lines start behind the leading empty entry, and slots never written come out as empty
    // strings.
    EXPECT_EQ((Fields{lines.begin(), lines.begin() + 5}),
              (Fields{"", "three!", "two", "Starting", ""}));
}

TEST(TextDisplay, MaximumLinesRefusesBelowOneAndCapsAtThousand) {
    TextDisplay display;
    display.Addline("kept");
    // A refused size must leave the ring and its lines as they were, which the read below
    // confirms.
    EXPECT_FALSE(display.MaximumLines(0));
    EXPECT_FALSE(display.MaximumLines(-5));
    int16_t position = 0;
    EXPECT_EQ(display.GetSingleString(position), "kept\n");

    // The request is cut to 1000 slots, of which 999 are readable. After 1500 lines the newest is
    // 1499, so the last readable one is 1499 - 998 = 501.
    ASSERT_TRUE(display.MaximumLines(5000));
    for (int i = 0; i < 1500; ++i) {
        display.Addline("line " + std::to_string(i));
    }
    std::vector<std::string> lines;
    display.GetLines(lines, -1);
    EXPECT_EQ(lines.size(), 1001u);  // 999 lines between the two empty slots
    EXPECT_EQ(lines[1], "line 1499");
    EXPECT_EQ(lines[999], "line 501");

    ASSERT_TRUE(display.MaximumLines(1));  // a single slot never yields a line
    display.Addline("only");
    EXPECT_EQ(display.GetLines(lines, -1), 0);
    EXPECT_EQ(lines, (Fields{"", ""}));
}

}  // namespace
}  // namespace korvane
