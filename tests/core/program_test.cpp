// The korvane program's command line.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Outcome {
    int status = -1;
    std::string output;
};

Outcome Command(const std::string& command) {
    Outcome run;
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        run.output.append(buffer, n);
    }
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string Bin(const std::string& path) {
    return std::string(std::getenv("KV_BINARY_DIR")) + "/" + path;
}

TEST(KorvaneProgramTest, CheckConfigPrintsWhatTheToolPrints) {
    const std::string log = ::testing::TempDir() + "korvane-check-log-" + std::to_string(getpid());
    Command("mkdir -p " + log);
    const std::string env = "EW_PARAMS=" + std::string(std::getenv("KV_SOURCE_DIR")) +
                            "/demo/params EW_INSTALLATION=INST_DEMO EW_LOG=" + log + " ";
    for (const std::string& options : {std::string(), std::string("--json ")}) {
        Outcome tool = Command(env + Bin("tools/korvane-check-config/korvane-check-config ") +
                               options + "qzKorvane.ini");
        Outcome korvane =
            Command(env + Bin("manager/app/korvane --check-config ") + options + "qzKorvane.ini");
        EXPECT_EQ(tool.status, 0) << tool.output;  // the demonstration has no problem
        EXPECT_EQ(korvane.status, 0);
        EXPECT_EQ(korvane.output, tool.output);
        EXPECT_NE(korvane.output.find("startstop_unix.d"), std::string::npos);
    }
    Command("rm -rf " + log);
}

// The stock Earthworm files with a mistyped status ring: both problems listed, exit status 1
// from either program.
TEST(KorvaneProgramTest, CheckConfigListsTheProblemsOfTheStockInstallation) {
    const std::string dir = ::testing::TempDir() + "korvane-stock-" + std::to_string(getpid());
    Command("rm -rf " + dir + " && mkdir -p " + dir + "/log && cp " +
            std::string(std::getenv("KV_SOURCE_DIR")) + "/tests/data/ew-stock/* " + dir +
            " && printf '[Korvane]\\nStartStopIniFile=startstop_nt.d\\nStatusRing=STAUTS_RING\\n'"
            " >" +
            dir + "/qzKorvane.ini");
    const std::string env =
        "EW_PARAMS=" + dir + " EW_INSTALLATION=INST_MEMPHIS EW_LOG=" + dir + "/log ";
    for (const std::string& program : {Bin("manager/app/korvane --check-config"),
                                       Bin("tools/korvane-check-config/korvane-check-config")}) {
        Outcome run = Command(env + program);
        EXPECT_EQ(run.status, 1) << program;
        EXPECT_NE(run.output.find("  message type TYPE_KVSTATUS is not in the name files; "
                                  "status messages go out as type 255\n"),
                  std::string::npos)
            << run.output;
        EXPECT_NE(run.output.find("  StatusRing STAUTS_RING names no ring of the name files; "
                                  "status messages are not delivered\n"),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(Command(env + program + " --bogus").status, 2);
    }
    Command("rm -rf " + dir);
}

TEST(KorvaneProgramTest, WithoutHeadlessItSaysSoAndExits2) {
    const std::string korvane = Bin("manager/app/korvane");
    Outcome plain = Command(korvane);
    EXPECT_EQ(plain.status, 2);
    EXPECT_NE(plain.output.find("--headless"), std::string::npos);
    EXPECT_EQ(Command(korvane + " --headless a.ini b.ini").status, 2);
    EXPECT_EQ(Command(korvane + " --check-config --bogus").status, 2);
    EXPECT_EQ(Command(korvane + " --help").status, 0);
}

TEST(KorvaneProgramTest, HeadlessWithoutStartstopFileEndsWithAMessage) {
    const std::string dir = ::testing::TempDir() + "korvane-program-" + std::to_string(getpid());
    Outcome run = Command("mkdir -p " + dir + "/log && KV_RING_FORMAT=own KV_RING_NAMESPACE=prog" +
                          std::to_string(getpid()) + " EW_PARAMS=" + dir + " EW_LOG=" + dir +
                          "/log timeout 60 " + Bin("manager/app/korvane") + " --headless");
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find("Startstop input " + dir + "/startstop_unix.d not found."),
              std::string::npos)
        << run.output;
    // The missing settings file is named as such, at start.
    EXPECT_NE(run.output.find("korvane: configuration problem: settings file " + dir +
                              "/qzKorvane.ini not found; the defaults are used"),
              std::string::npos)
        << run.output;
    Command("rm -rf " + dir);
}

}  // namespace
