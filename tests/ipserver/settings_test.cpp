#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../foundations/TempDir.h"
#include "core/ipserver/IpServerSettings.h"

namespace korvane {
namespace {

using testing::TempDir;

IpServerSettings Read(const std::string& path, std::vector<std::string>& problems) {
    IniFile file;
    file.SetFilename(path);
    return ReadIpServerSettings(file, "IpServer", problems);
}

TEST(IpServerSettings, MissingFileOrSectionGivesTheDefaults) {
    TempDir dir;
    std::vector<std::string> problems;
    EXPECT_EQ(Read(dir / "absent.ini", problems), IpServerSettings());
    EXPECT_EQ(Read(dir.Write("other.ini", "[Korvane]\nPort=1\n"), problems), IpServerSettings());
    EXPECT_TRUE(problems.empty());

    const IpServerSettings defaults;
    EXPECT_EQ(defaults.port, 16070);
    EXPECT_EQ(defaults.bindAddress, "127.0.0.1");
    EXPECT_EQ(defaults.allowedClients, (std::vector<std::string>{"127.0.0.0/8", "::1"}));
}

TEST(IpServerSettings, ReadsEveryKeyOfItsOwnSectionOnly) {
    TempDir dir;
    const std::string path = dir.Write("qzKorvane.ini",
                                       "[Korvane]\n"
                                       "Port=1\n"
                                       "[ipserver]\n"
                                       "port = 0\n"
                                       "BINDADDRESS=0.0.0.0 \n"
                                       "AllowedClients=10.0.0.0/8, 192.168.1.7 ::1,,\n"
                                       "MaxClients=3\n"
                                       "MaxRequestBytes=100\n"
                                       "IdleSeconds=5\n"
                                       "Port=99\n"
                                       "[Later]\n"
                                       "MaxClients=7\n");
    std::vector<std::string> problems;
    const IpServerSettings settings = Read(path, problems);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(settings.port, 0);  // the first of two lines counts
    EXPECT_EQ(settings.bindAddress, "0.0.0.0");
    EXPECT_EQ(settings.allowedClients,
              (std::vector<std::string>{"10.0.0.0/8", "192.168.1.7", "::1"}));
    EXPECT_EQ(settings.maxClients, 3);
    EXPECT_EQ(settings.maxRequestBytes, 100);
    EXPECT_EQ(settings.idleSeconds, 5);
}

TEST(IpServerSettings, BadNumbersKeepTheirDefaultAndAreReported) {
    struct Case {
        const char* line;
        const char* problem;
    };
    const Case cases[] = {
        {"Port=70000", "Port=70000 is not a whole number from 0 to 65535; 16070 is used"},
        {"Port=abc", "Port=abc is not a whole number from 0 to 65535; 16070 is used"},
        {"Port=-1", "Port=-1 is not a whole number from 0 to 65535; 16070 is used"},
        {"Port=80x", "Port=80x is not a whole number from 0 to 65535; 16070 is used"},
        {"MaxClients=0", "MaxClients=0 is not a whole number from 1 to 1000; 16 is used"},
        {"MaxRequestBytes=12k",
         "MaxRequestBytes=12k is not a whole number from 16 to 1048576; 4096 is used"},
        {"IdleSeconds=1.5", "IdleSeconds=1.5 is not a whole number from 1 to 86400; 30 is used"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> problems;
        const std::string path = dir.Write("bad.ini", std::string("[IpServer]\n") + c.line + "\n");
        EXPECT_EQ(Read(path, problems), IpServerSettings());
        EXPECT_EQ(problems, std::vector<std::string>{c.problem});
    }
}

TEST(IpServerSettings, AnotherSectionStartsFromItsOwnDefaults) {
    IpServerSettings defaults;
    defaults.port = 16071;
    defaults.maxClients = 4;
    TempDir dir;
    IniFile file;
    file.SetFilename(
        dir.Write("two.ini", "[IpServer]\nPort=1\n[Metrics]\nPort=x\nIdleSeconds=9\n"));
    std::vector<std::string> problems;
    const IpServerSettings read = ReadIpServerSettings(file, "Metrics", problems, defaults);
    EXPECT_EQ(read.port, 16071);
    EXPECT_EQ(read.maxClients, 4);
    EXPECT_EQ(read.idleSeconds, 9);
    EXPECT_EQ(read.bindAddress, "127.0.0.1");
    EXPECT_EQ(problems, std::vector<std::string>{
                            "Port=x is not a whole number from 0 to 65535; 16071 is used"});
}

}  // namespace
}  // namespace korvane
