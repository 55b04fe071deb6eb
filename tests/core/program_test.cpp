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
    const std::string env = "EW_PARAMS=" + std::string(std::getenv("KV_SOURCE_DIR")) +
                            "/demo/params EW_INSTALLATION=INST_DEMO EW_LOG=/nonexistent ";
    for (const std::string& options : {std::string(), std::string("--json ")}) {
        Outcome tool = Command(env + Bin("tools/korvane-check-config/korvane-check-config ") +
                               options + "qzKorvane.ini");
        Outcome korvane =
            Command(env + Bin("manager/app/korvane --check-config ") + options + "qzKorvane.ini");
        EXPECT_EQ(tool.status, 0);
        EXPECT_EQ(korvane.status, 0);
        EXPECT_EQ(korvane.output, tool.output);
        EXPECT_NE(korvane.output.find("startstop_unix.d"), std::string::npos);
    }
}

TEST(KorvaneProgramTest, WithoutHeadlessItSaysSoAndExits2) {
    const std::string korvane = Bin("manager/app/korvane");
    // No display: how to run headless, and 2; a display that does not answer alike.
    for (const char* display : {"", "DISPLAY=:9999 "}) {
        Outcome plain = Command("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
                                std::string(display) + korvane);
        EXPECT_EQ(plain.status, 2) << display;
        EXPECT_NE(plain.output.find("without a display run korvane --headless [settings file]"),
                  std::string::npos)
            << plain.output;
    }
    EXPECT_EQ(Command("env -u DISPLAY " + korvane + " a.ini b.ini").status, 2);
    EXPECT_EQ(Command(korvane + " --headless a.ini b.ini").status, 2);
    EXPECT_EQ(Command(korvane + " --check-config --bogus").status, 2);
    EXPECT_EQ(Command(korvane + " --help").status, 0);
}

TEST(KorvaneProgramTest, HeadlessWithoutStartstopFileEndsWithAMessage) {
    const std::string dir = ::testing::TempDir() + "korvane-program-" + std::to_string(getpid());
    Outcome run = Command("mkdir -p " + dir + "/log && KV_RING_NAMESPACE=prog" +
                          std::to_string(getpid()) + " EW_PARAMS=" + dir + " EW_LOG=" + dir +
                          "/log timeout 60 " + Bin("manager/app/korvane") + " --headless");
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find("Startstop input " + dir + "/StartStop_nt.d not found."),
              std::string::npos)
        << run.output;
    Command("rm -rf " + dir);
}

}  // namespace
