// What korvane checks before it starts: its command line, the installation's environment and
// the files that may give it, the help page's folder and the rings a service waits for.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../support/RunCommand.h"
#include "Startup.h"
#include "foundations/TempDir.h"
#include "installation/EnvironmentFile.h"
#include "transport.h"

namespace korvane {
namespace {

using testing::TempDir;
using Mode = StartOptions::Mode;

// The returned lookup owns its copy of the map, so it outlives this call and does not see later
// changes to the caller's map. An absent name gives an empty string, the same answer as a variable
// set to nothing.
EnvironmentLookup Env(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const std::string& name) {
        const auto it = values.find(name);
        return it == values.end() ? std::string() : it->second;
    };
}

// Each row is one command line with every field it must produce, so an option that wrongly
// switches another one on fails here too. Options and the settings file may come in either order.
TEST(StartOptions, ModesOptionsAndTheSettingsFile) {
    struct Case {
        std::vector<std::string> args;
        Mode mode;
        bool json;
        bool wait;
        std::string file;
        // The default lets rows that do not concern the lock leave this field out.
        bool withoutLock = false;
    };
    // After "--" a word is the settings file even when it begins with a dash: "--headless --
    // --without-lock" gives the file "--without-lock" and leaves withoutLock false.
    const Case cases[] = {
        {{}, Mode::Desktop, false, false, ""},
        {{"site.ini"}, Mode::Desktop, false, false, "site.ini"},
        {{"--headless"}, Mode::Headless, false, false, ""},
        {{"--headless", "--wait-for-rings", "site.ini"}, Mode::Headless, false, true, "site.ini"},
        {{"site.ini", "--wait-for-rings", "--headless"}, Mode::Headless, false, true, "site.ini"},
        {{"--check-config", "--json"}, Mode::CheckConfig, true, false, ""},
        {{"--headless", "--", "-odd.ini"}, Mode::Headless, false, false, "-odd.ini"},
        {{"-h"}, Mode::Help, false, false, ""},
        {{"site.ini", "--without-lock"}, Mode::Desktop, false, false, "site.ini", true},
        {{"--headless", "--without-lock", "--wait-for-rings"},
         Mode::Headless,
         false,
         true,
         "",
         true},
        {{"--headless", "--", "--without-lock"}, Mode::Headless, false, false, "--without-lock"},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto options = ParseStartOptions(c.args, error);
        // An ASSERT, because the lines below dereference the result; it ends the test at the first
        // row that is refused.
        ASSERT_TRUE(options) << ::testing::PrintToString(c.args) << ": " << error;
        EXPECT_EQ(options->mode, c.mode) << ::testing::PrintToString(c.args);
        EXPECT_EQ(options->json, c.json) << ::testing::PrintToString(c.args);
        EXPECT_EQ(options->waitForRings, c.wait) << ::testing::PrintToString(c.args);
        EXPECT_EQ(options->settingsFile, c.file) << ::testing::PrintToString(c.args);
        EXPECT_EQ(options->withoutLock, c.withoutLock) << ::testing::PrintToString(c.args);
    }
}

TEST(StartOptions, MistakesAreNamed) {
    // The texts are compared whole, so a change of wording in the parser has to be made here as
    // well. In the row with two modes, the later one is named as the mistake.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--headless", "--headles"}, "unknown option --headles"},
        {{"--headles"}, "unknown option --headles"},
        {{"-x", "site.ini"}, "unknown option -x"},
        {{"--headless", "a.ini", "b.ini"}, "at most one settings file (a.ini, then b.ini)"},
        {{"--headless", "--check-config"},
         "option --check-config cannot be combined with the option given before it"},
        {{"--json"}, "option --json goes with --check-config"},
        {{"--check-config", "--wait-for-rings"}, "option --wait-for-rings goes with --headless"},
    };
    for (const auto& [args, wanted] : cases) {
        // Fresh for each row, so a text left by the row before cannot pass for this one's.
        std::string error;
        EXPECT_FALSE(ParseStartOptions(args, error)) << ::testing::PrintToString(args);
        EXPECT_EQ(error, wanted);
    }
}

TEST(StartEnvironment, MissingVariablesAndTheText) {
    // A value of blanks counts as missing: EW_LOG holds two spaces and is reported, together with
    // EW_INSTALLATION, which the map lacks altogether.
    EXPECT_EQ(MissingEnvironment(Env({{"EW_PARAMS", "/p"}, {"EW_LOG", "  "}})),
              (std::vector<std::string>{"EW_LOG", "EW_INSTALLATION"}));
    EXPECT_TRUE(MissingEnvironment(
                    Env({{"EW_PARAMS", "/p"}, {"EW_LOG", "/l"}, {"EW_INSTALLATION", "INST_X"}}))
                    .empty());

    // The empty third argument stands for no file having been read. All three variables are still
    // described, though only EW_LOG is missing, and both places are offered for the settings.
    const std::string text = MissingEnvironmentText({"EW_LOG"}, {"/h/env", "/etc/d.env"}, "");
    for (const char* part : {"EW_LOG is not set", "EW_PARAMS (", "EW_INSTALLATION (",
                             "Earthworm environment script", "into /h/env or /etc/d.env"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    }
    // With two names the verb becomes plural, and a file given as the third argument is named as
    // one that did not supply them either.
    EXPECT_NE(MissingEnvironmentText({"EW_LOG", "EW_PARAMS"}, {"/h/env"}, "/h/env")
                  .find("EW_LOG, EW_PARAMS are not set (not even in /h/env)"),
              std::string::npos);
}

// The order of the places matters, since ApplyEnvironmentFile takes the first file that exists.
// XDG_CONFIG_HOME replaces HOME's .config folder, and with neither set only the system-wide place
// is left.
TEST(StartEnvironment, FilePlaces) {
    EXPECT_EQ(EnvironmentFilePlaces(Env({{"HOME", "/home/op"}})),
              (std::vector<std::string>{"/home/op/.config/korvane/environment",
                                        "/etc/korvane/default.env"}));
    EXPECT_EQ(EnvironmentFilePlaces(Env({{"HOME", "/home/op"}, {"XDG_CONFIG_HOME", "/cfg"}})),
              (std::vector<std::string>{"/cfg/korvane/environment", "/etc/korvane/default.env"}));
    EXPECT_EQ(EnvironmentFilePlaces(Env({})),
              (std::vector<std::string>{"/etc/korvane/default.env"}));
}

TEST(StartEnvironment, FileLinesAsTheServiceReadsThem) {
    std::vector<EnvironmentFileProblem> problems;
    const auto values = ParseEnvironmentFile(
        "# comment\n; also a comment\n\nEW_PARAMS=/opt/ew/params\r\n"
        "export EW_LOG = \"/opt/ew/log dir\"\nEW_INSTALLATION='INST_MENLO'\nEMPTY=\n"
        "not a line\n9LIVES=x\nTZ=UTC # not a comment\n",
        &problems);
    // The carriage return, the "export" prefix, the blanks around "=" and the enclosing quotes are
    // gone, while the blank inside the quotes stays. EMPTY is kept with an empty value, and a "#"
    // after a value belongs to it. The outer parentheses keep the macro from splitting its
    // argument at the commas.
    EXPECT_EQ(values, (std::vector<std::pair<std::string, std::string>>{
                          {"EW_PARAMS", "/opt/ew/params"},
                          {"EW_LOG", "/opt/ew/log dir"},
                          {"EW_INSTALLATION", "INST_MENLO"},
                          {"EMPTY", ""},
                          {"TZ", "UTC # not a comment"},
                      }));
    EXPECT_EQ(problems, (std::vector<EnvironmentFileProblem>{{8, "not NAME=value: not a line"},
                                                             {9, "not NAME=value: 9LIVES=x"}}));
}

// What the shell or systemd would make of the same file: the last assignment of a name wins,
// and a value the environment cannot hold whole is a problem of its line, not a shorter value.
TEST(StartEnvironment, FileValuesAsTheShellGivesThem) {
    using Values = std::vector<std::pair<std::string, std::string>>;
    using namespace std::string_literals;
    struct Case {
        const char* what;
        // A std::string, because some rows hold a NUL byte. Those rows need the s suffix; a plain
        // literal would be cut at its first NUL and the row would test something else.
        std::string text;
        // The order counts in the comparison: a name set again keeps the place of its first
        // assignment and takes the value of its last, so EW_PARAMS stays ahead of EW_LOG in the
        // first row.
        Values values;
        std::vector<EnvironmentFileProblem> problems;
    };
    // Problems show a control byte as a caret and the character whose code differs in bit 0x40:
    // 0x00 becomes ^@, 0x07 ^G, 0x1B ^[ and 0x7F ^?. In "x^[[2Jy" the second bracket is therefore
    // the file's own text. A tab is the control byte that is let through.
    const Case cases[] = {
        {"set twice",
         "EW_PARAMS=/nonexistent\nEW_LOG=/log\nEW_PARAMS=/opt/ew/params\n",
         {{"EW_PARAMS", "/opt/ew/params"}, {"EW_LOG", "/log"}},
         {}},
        {"set three times, quoted and exported",
         "EW_LOG=/a\nexport EW_LOG='/b'\nEW_LOG=\"/c d\"\n",
         {{"EW_LOG", "/c d"}},
         {}},
        {"emptied by the last", "TZ=UTC\nTZ=\n", {{"TZ", ""}}, {}},
        {"NUL in a value",
         "EW_PARAMS=/opt/ew\0/params\nEW_LOG=/log\n"s,
         {{"EW_LOG", "/log"}},
         {{1,
           "line skipped: the value of EW_PARAMS holds the control byte 0x00: /opt/ew^@/params"}}},
        {"escape in a quoted value",
         "A=ok\nB=\"x\x1b[2Jy\"\n",
         {{"A", "ok"}},
         {{2, "line skipped: the value of B holds the control byte 0x1B: x^[[2Jy"}}},
        {"DEL and a bell",
         "A=\x7f\nB=\a\n",
         {},
         {{1, "line skipped: the value of A holds the control byte 0x7F: ^?"},
          {2, "line skipped: the value of B holds the control byte 0x07: ^G"}}},
        {"a tab inside a value is text", "A=\"a\tb\"\n", {{"A", "a\tb"}}, {}},
        {"CR LF line ends", "A=1\r\nA=2\r\n", {{"A", "2"}}, {}},
        {"a NUL in a name", "EW\0LOG=/log\n"s, {}, {{1, "not NAME=value: EW^@LOG=/log"}}},
    };
    for (const Case& c : cases) {
        std::vector<EnvironmentFileProblem> problems;
        EXPECT_EQ(ParseEnvironmentFile(c.text, &problems), c.values) << c.what;
        EXPECT_EQ(problems, c.problems) << c.what;
    }
}

// Through the file as korvane reads it, into an environment that sees each variable as soon as
// it is set: the value set last is the one taken, and the problem names the file and the line.
TEST(StartEnvironment, TheFileSaysWhichLineItSkipped) {
    TempDir dir;
    using namespace std::string_literals;
    const std::string site =
        dir.Write("site.env", "EW_PARAMS=/nonexistent\nEW_PARAMS=/opt/ew/params\nEW_LOG=/l\0g\n"s);
    std::map<std::string, std::string> set;
    auto setter = [&](const std::string& name, const std::string& value) { set[name] = value; };
    // It captures the map by reference, unlike Env, which copies. If the file's lines were applied
    // one by one, /nonexistent would already be visible when the second EW_PARAMS came up, and
    // would win as a variable set before.
    const EnvironmentLookup live = [&](const std::string& name) {
        const auto it = set.find(name);
        return it == set.end() ? std::string() : it->second;
    };
    std::vector<std::string> problems;
    // The file's path is returned even though one of its lines was skipped.
    EXPECT_EQ(ApplyEnvironmentFile({site}, live, setter, problems), site);
    // EW_LOG must be absent altogether, not set to the "/l" that stands before the NUL.
    EXPECT_EQ(set, (std::map<std::string, std::string>{{"EW_PARAMS", "/opt/ew/params"}}));
    EXPECT_EQ(problems, (std::vector<std::string>{
                            "environment file " + site +
                            ":3: line skipped: the value of EW_LOG holds the control byte 0x00: "
                            "/l^@g"}));
}

// The first file that exists is read; a variable set already wins over the file.
TEST(StartEnvironment, TheFirstFileFillsWhatIsMissing) {
    TempDir dir;
    // Only the path for now; the file is written further down, so the first call has to pass over
    // this place.
    const std::string user = dir / "user.env";
    const std::string site = dir.Write("site.env", "EW_PARAMS=/site\nEW_LOG=/site/log\n");
    std::map<std::string, std::string> set = {{"EW_LOG", "/mine"}};
    auto setter = [&](const std::string& name, const std::string& value) { set[name] = value; };
    std::vector<std::string> problems;
    // Env(set) is a copy taken before the call, while the setter writes to the map itself.
    EXPECT_EQ(ApplyEnvironmentFile({user, site}, Env(set), setter, problems), site);
    EXPECT_EQ(set,
              (std::map<std::string, std::string>{{"EW_LOG", "/mine"}, {"EW_PARAMS", "/site"}}));

    // Now both files exist and only the first is read: the site file's EW_PARAMS and EW_LOG do not
    // fill in what the user's file leaves out.
    dir.Write("user.env", "EW_INSTALLATION=INST_USER\nbroken\n");
    set.clear();
    EXPECT_EQ(ApplyEnvironmentFile({user, site}, Env(set), setter, problems), user);
    EXPECT_EQ(set, (std::map<std::string, std::string>{{"EW_INSTALLATION", "INST_USER"}}));
    // The list was not emptied after the first call, so this also shows that reading the site file
    // reported nothing.
    EXPECT_EQ(problems, (std::vector<std::string>{"environment file " + user +
                                                  ":2: not NAME=value: broken"}));

    set.clear();
    EXPECT_EQ(ApplyEnvironmentFile({dir / "none1", dir / "none2"}, Env(set), setter, problems), "");
    EXPECT_TRUE(set.empty());

    // A place that exists but is no readable file ends the search with its problem.
    problems.clear();
    std::filesystem::create_directory(dir / "folder.env");
    // The site file after the folder could be read, yet it is not tried: nothing is set and no
    // path is returned.
    EXPECT_EQ(ApplyEnvironmentFile({dir / "folder.env", site}, Env(set), setter, problems), "");
    EXPECT_TRUE(set.empty());
    EXPECT_EQ(problems, (std::vector<std::string>{"environment file " + (dir / "folder.env") +
                                                  " cannot be read: a directory, not a regular "
                                                  "file"}));
}

TEST(HelpPage, EwHelpThenTheInstalledPageThenTheSourceTree) {
    TempDir dir;
    // The installed folder exists from the start but has no page in it yet.
    std::filesystem::create_directories(dir / "usr/share/korvane/help");
    std::filesystem::create_directories(dir / "src/docs");
    dir.Write("src/docs/korvane.html", "<html>");
    // The installed folder is worked out from the program's path, from usr/bin/korvane to
    // usr/share/korvane/help. No program needs to be there: the test never creates usr/bin.
    const std::vector<std::string> candidates =
        HelpDirCandidates(dir / "usr/bin/korvane", dir / "src/docs");
    EXPECT_EQ(candidates,
              (std::vector<std::string>{dir / "usr/share/korvane/help", dir / "src/docs"}));
    // A folder counts only when it holds korvane.html, so the empty installed one is passed over.
    EXPECT_EQ(FindHelpDir("", candidates), dir / "src/docs") << "no page installed";
    dir.Write("usr/share/korvane/help/korvane.html", "<html>");
    // The same candidates give another answer once the page is there, as the folders are looked at
    // in each call.
    EXPECT_EQ(FindHelpDir("", candidates), dir / "usr/share/korvane/help");
    EXPECT_EQ(FindHelpDir("/my/help", candidates), "/my/help");
    EXPECT_EQ(FindHelpDir("", {dir / "nothing"}), "");
}

// Both checks of the configuration refuse, as Korvane does, when the installation's environment
// is missing: the check would only list the knock-on problems of its absence.
TEST(StartEnvironment, ChecksWithoutTheEnvironmentRefuseWithExitStatus78) {
    // This place is a fixed path that the test cannot redirect, and a file there could supply the
    // variables whose absence is tested.
    if (std::filesystem::exists("/etc/korvane/default.env")) {
        GTEST_SKIP() << "/etc/korvane/default.env gives this machine an environment";
    }
    TempDir home;
    const std::string bin = std::getenv("KV_BINARY_DIR");
    for (const std::string& command : {bin + "/tools/korvane-check-config/korvane-check-config",
                                       bin + "/manager/app/korvane --check-config"}) {
        // env -i drops the caller's variables, so a developer's own EW_PARAMS or XDG_CONFIG_HOME
        // does not reach the program. HOME points to an empty folder, which rules out a user's
        // environment file.
        const auto [status, output] = testing::RunCommand(
            "cd " + home.path() + " && env -i HOME=" + home.path() + " " + command);
        EXPECT_EQ(status, 78) << command;
        EXPECT_NE(output.find("The installation's environment is missing: EW_PARAMS, EW_LOG, "
                              "EW_INSTALLATION are not set."),
                  std::string::npos)
            << output;
        EXPECT_NE(output.find("The configuration is not checked."), std::string::npos) << output;
        // No list of problems may appear: the program has to stop before checking, not merely add
        // the message to its usual report.
        EXPECT_EQ(output.find("Problems ("), std::string::npos) << output;
    }
}

// A service waits for rings that are missing and for rings that still carry the terminate
// flag of the run that is ending, not for one the name files lack (it would never come);
// the rings are only looked at.
TEST(RingWait, MissingAndEndingRingsAreNotReady) {
    // The process id keeps the names of runs at the same time apart. It is set before the first
    // ring call below.
    const std::string ns = "sw" + std::to_string(getpid());
    setenv("KV_RING_NAMESPACE", ns.c_str(), 1);
    // Key 0 marks a ring without an entry in the name files; it must not turn up in any result
    // below.
    const std::vector<WaitedRing> rings = {
        {"WAVE_RING", 3911}, {"STATUS_RING", 3912}, {"UNNAMED_RING", 0}};
    // Neither ring has been created yet, so both are named, in the order given.
    EXPECT_EQ(RingsNotReady(rings), (std::vector<std::string>{"WAVE_RING", "STATUS_RING"}));

    SHM_INFO wave{}, status{};
    ASSERT_EQ(tport_create(&wave, 64 * 1024, 3911), 0) << tport_error();
    EXPECT_EQ(RingsNotReady(rings), (std::vector<std::string>{"STATUS_RING"}));
    ASSERT_EQ(tport_create(&status, 64 * 1024, 3912), 0) << tport_error();
    EXPECT_TRUE(RingsNotReady(rings).empty());

    tport_putflag(&status, TERMINATE);
    // A ring that exists but is ending is listed with the reason after its name; a missing one is
    // listed by name alone.
    EXPECT_EQ(RingsNotReady(rings), (std::vector<std::string>{"STATUS_RING (terminate flag set)"}));
    // Clearing the flag makes the ring ready again without creating it anew, so the answer follows
    // the ring's present state.
    tport_putflag(&status, 0);
    EXPECT_TRUE(RingsNotReady(rings).empty());
    MSG_LOGO any{0, 0, 0}, logo{};
    long length = 0;
    char buffer[16];
    // GET_NONE shows that the checks above left no message in WAVE_RING.
    EXPECT_EQ(tport_getmsg(&wave, &any, 1, &logo, &length, buffer, sizeof buffer, nullptr),
              GET_NONE)
        << "nothing was put";
    // The test removes its rings itself, as there is no fixture with a TearDown to do it.
    tport_destroy(&wave);
    tport_destroy(&status);
}

}  // namespace
}  // namespace korvane
