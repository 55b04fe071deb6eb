#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "vocaro_helpers.h"

// The test program's own system-log functions take the place of the C
// library's, so the entries WriteSyslog makes can be read back.
namespace fake_log {
std::string ident;
int option = 0;
int facility = 0;
int priority = -1;
std::string entry;
bool open = false;
}  // namespace fake_log

extern "C" void openlog(const char* ident, int option, int facility) {
    // The name is copied, so it can still be compared after WriteSyslog has returned.
    fake_log::ident = ident != nullptr ? ident : "";
    fake_log::option = option;
    fake_log::facility = facility;
    fake_log::open = true;
}

extern "C" void closelog(void) {
    fake_log::open = false;
}

namespace {
// Both syslog entry points end here. The format is expanded as the C library would do it, so
// message text wrongly passed as the format would show up changed in entry. Text beyond 2047
// characters is cut.
void Record(int priority, const char* format, va_list args) {
    char text[2048];
    std::vsnprintf(text, sizeof text, format, args);
    fake_log::priority = priority;
    fake_log::entry = text;
    EXPECT_TRUE(fake_log::open) << "entry written while the log is closed";
}
}  // namespace

extern "C" void syslog(int priority, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Record(priority, format, args);
    va_end(args);
}

// With glibc's fortified headers a syslog call becomes a call to this function, with an extra flag
// that is ignored here. Without this definition such entries would bypass fake_log.
extern "C" void __syslog_chk(int priority, int, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Record(priority, format, args);
    va_end(args);
}

namespace {

class Files : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vocaro-fileutil-XXXXXX";
        // mkdtemp replaces the X characters in place, which is why tmpl is a writable array and is
        // copied to dir_ only afterwards.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string Path(const char* name) const { return dir_ + "/" + name; }
    void Write(const std::string& path, const std::string& text) const {
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before the test goes on.
        std::ofstream(path) << text;
    }
    // A file that cannot be opened reads as an empty string, not as a test failure.
    std::string Read(const std::string& path) const {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string dir_;
    // Starts with a text no routine is expected to report, so a check for "" proves that the
    // routine stored it.
    const char* call_ = "unset";
};

TEST_F(Files, OpenReportsSizeAndClosesOnExec) {
    Write(Path("a"), "hello");
    long size = -1;
    int fd =
        VO_OpenFile(Path("a").c_str(), O_RDONLY, 0, VO_OPEN_SIZE | VO_OPEN_CLOEXEC, &size, &call_);
    ASSERT_GE(fd, 0);
    EXPECT_STREQ(call_, "");
    EXPECT_EQ(size, 5);
    EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    // A successful close writes -1 back through the pointer, which is what makes the repeated
    // close below harmless.
    EXPECT_EQ(VO_CloseFile(&fd, 0, &call_), 0);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(VO_CloseFile(&fd, 0, &call_), 0);  // -1 is already closed

    EXPECT_EQ(VO_OpenFile(Path("missing").c_str(), O_RDONLY, 0, 0, nullptr, &call_), -1);
    EXPECT_STREQ(call_, "open");
}

TEST_F(Files, OpenCanReplaceStandardInput) {
    Write(Path("in"), "from the file");
    // The open below replaces descriptor 0 of the whole test process, so a duplicate is kept and
    // put back at the end for later tests.
    int saved = dup(STDIN_FILENO);
    ASSERT_GE(saved, 0);
    int fd = VO_OpenFile(Path("in").c_str(), O_RDONLY, 0, VO_OPEN_STDIN | VO_OPEN_USE_STD, nullptr,
                         &call_);
    EXPECT_EQ(fd, STDIN_FILENO);
    char text[32] = {};
    // The limit of 31 bytes leaves the last zero of text as terminator; "from the file" has 13
    // characters.
    EXPECT_EQ(VO_ReadFile(STDIN_FILENO, text, sizeof text - 1, &call_), 13);
    EXPECT_STREQ(text, "from the file");
    dup2(saved, STDIN_FILENO);
    close(saved);
}

TEST_F(Files, LockedFileCannotBeLockedByAnotherProcess) {
    int fd =
        VO_OpenFile(Path("lock").c_str(), O_RDWR | O_CREAT, 0600, VO_OPEN_LOCK, nullptr, &call_);
    ASSERT_GE(fd, 0);
    // POSIX record locks belong to a process and are not inherited through fork. A second open in
    // this process would not conflict with its own lock, so a child has to try.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const char* call = nullptr;
        int other = VO_OpenFile(Path("lock").c_str(), O_RDWR, 0, VO_OPEN_LOCK, nullptr, &call);
        // The child reports through its exit status. _exit skips the rest of the test run in the
        // child, including TearDown, which would delete the directory the parent still uses.
        _exit(other == -1 && std::string(call) == "fcntl(F_SETLK,F_WRLCK)" ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(VO_CloseFile(&fd, VO_CLOSE_UNLOCK, &call_), 0);
    EXPECT_STREQ(call_, "");
}

TEST_F(Files, ReadWriteSeekTruncateSync) {
    int fd = VO_OpenFile(Path("rw").c_str(), O_RDWR | O_CREAT, 0600, 0, nullptr, &call_);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(VO_WriteFile(fd, "abcdef", 6, &call_), 6);
    // From offset 2 of "abcdef" a read of 3 bytes gives "cde" and leaves the offset at 5.
    EXPECT_EQ(VO_SeekFile(fd, 2, SEEK_SET, &call_), 2);
    char text[8] = {};
    EXPECT_EQ(VO_ReadFile(fd, text, 3, &call_), 3);
    EXPECT_STREQ(text, "cde");
    EXPECT_EQ(VO_SyncFile(fd, &call_), 0);
    EXPECT_EQ(VO_TruncateFile(fd, &call_), 0);
    // The end is now at 0, so the truncation emptied the file and did not cut it at the current
    // offset of 5.
    EXPECT_EQ(VO_SeekFile(fd, 0, SEEK_END, &call_), 0);
    EXPECT_STREQ(call_, "");
    VO_CloseFile(&fd, 0, nullptr);
}

TEST_F(Files, FailuresNameTheCall) {
    // Opening and closing at once yields a descriptor number that is known to be unused, provided
    // nothing opens another file before the checks below.
    int closed = open("/dev/null", O_RDONLY);
    close(closed);
    char byte;
    const char* call = nullptr;
    EXPECT_EQ(VO_ReadFile(closed, &byte, 1, &call), -1);
    EXPECT_STREQ(call, "read");
    EXPECT_EQ(VO_WriteFile(closed, "x", 1, &call), -1);
    EXPECT_STREQ(call, "write");
    EXPECT_EQ(VO_SeekFile(closed, 0, SEEK_SET, &call), -1);
    EXPECT_STREQ(call, "lseek");
    EXPECT_EQ(VO_TruncateFile(closed, &call), -1);
    EXPECT_STREQ(call, "ftruncate");
    EXPECT_EQ(VO_SyncFile(closed, &call), -1);
    EXPECT_STREQ(call, "fsync");
    int fd = closed;
    EXPECT_EQ(VO_CloseFile(&fd, 0, &call), -1);
    EXPECT_STREQ(call, "close");
    // A failed close leaves the caller's variable unchanged, unlike a successful one, which sets
    // it to -1.
    EXPECT_EQ(fd, closed);
}

TEST_F(Files, ReadThatWouldBlockGivesZero) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    char byte;
    // The write end is still open, so the empty pipe makes read fail with EAGAIN instead of
    // meeting end of file. The result is 0, yet the call name is set.
    EXPECT_EQ(VO_ReadFile(fds[0], &byte, 1, &call_), 0);
    EXPECT_STREQ(call_, "read");
    close(fds[0]);
    close(fds[1]);
}

TEST_F(Files, DeleteTreatsMissingPathAsDone) {
    Write(Path("gone"), "x");
    EXPECT_EQ(VO_DeleteFile(Path("gone").c_str(), &call_), 0);
    EXPECT_EQ(VO_FileExists(Path("gone").c_str()), -1);
    EXPECT_EQ(VO_DeleteFile(Path("gone").c_str(), &call_), 0);
    EXPECT_STREQ(call_, "");
    // unlink refuses a directory, which gives a failure other than a missing path and leaves dir_
    // in place for TearDown.
    EXPECT_EQ(VO_DeleteFile(dir_.c_str(), &call_), -1);  // a directory
    EXPECT_STREQ(call_, "unlink");
}

TEST_F(Files, RenameReplacesTargetAndKeepsItOnFailure) {
    Write(Path("old"), "new text");
    Write(Path("target"), "old text");
    EXPECT_EQ(VO_RenameFile(Path("old").c_str(), Path("target").c_str(), &call_), 0);
    EXPECT_EQ(Read(Path("target")), "new text");
    EXPECT_EQ(VO_FileExists(Path("old").c_str()), -1);

    // The first rename has already moved "old" away, so this one fails for lack of a source and
    // must not touch the target.
    EXPECT_EQ(VO_RenameFile(Path("old").c_str(), Path("target").c_str(), &call_), -1);
    EXPECT_STREQ(call_, "rename");
    EXPECT_EQ(Read(Path("target")), "new text");
}

TEST_F(Files, ExistsGivesModeBits) {
    Write(Path("f"), "");
    // The mode is set explicitly because the one given at creation depends on the umask. The
    // result also carries the file type bits, hence the mask of 0777 below.
    chmod(Path("f").c_str(), 0640);
    int mode = VO_FileExists(Path("f").c_str());
    ASSERT_NE(mode, -1);
    EXPECT_TRUE(S_ISREG(mode));
    EXPECT_EQ(mode & 0777, 0640);
    EXPECT_TRUE(S_ISDIR(VO_FileExists(dir_.c_str())));
}

// The "%s" in the message must arrive unexpanded, which shows that WriteSyslog passes the text as
// data and not as a format.
TEST(WriteSyslog, PriorityAndPrefixFollowTheLineType) {
    struct Case {
        int line_type;
        int priority;
        const char* entry;
    };
    // Known line types put a name padded to six characters before the text; the unknown types -1
    // and 99 add no prefix and fall back to LOG_INFO.
    const Case cases[] = {
        {VO_LINE_ERROR, LOG_ERR, "Error 100%s done"},
        {VO_LINE_WARN, LOG_WARNING, "Warn  100%s done"},
        {VO_LINE_EXIT, LOG_INFO, "Exit  100%s done"},
        {-1, LOG_INFO, "100%s done"},
        {99, LOG_INFO, "100%s done"},
    };
    for (const Case& c : cases) {
        WriteSyslog(nullptr, "vocaroc", c.line_type, "100%s done");
        EXPECT_EQ(fake_log::priority, c.priority) << c.line_type;
        EXPECT_EQ(fake_log::entry, c.entry) << c.line_type;
        EXPECT_EQ(fake_log::ident, "vocaroc");
        EXPECT_EQ(fake_log::option, LOG_PID | LOG_NDELAY | LOG_NOWAIT);
        EXPECT_EQ(fake_log::facility, LOG_DAEMON);
        // The log must be closed again after each entry, while Record checks that it was open when
        // the entry was made.
        EXPECT_FALSE(fake_log::open);
    }
}

}  // namespace
