/*
 * Exercises the reading of IP server settings from one section of an ini file. The tests run
 * ReadIpServerSettings on a file, most of them writing it into a temporary directory first, then
 * compare the returned settings and the list of problem texts with what is expected. A rejected
 * value does not stop the reading: it leaves a message in the list and a usable setting in its
 * place. The message texts are compared in full, so a change of wording, range or default in the
 * reader has to be made here as well.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../foundations/TempDir.h"
#include "core/ipserver/IpServerSettings.h"

namespace korvane {
namespace {

using testing::TempDir;

// Passes no fourth argument, so the built-in defaults fill whatever the file leaves out. Tests
// that need another section or other defaults call the reader directly.
IpServerSettings Read(const std::string& path, std::vector<std::string>& problems) {
    IniFile file;
    file.SetFilename(path);
    return ReadIpServerSettings(file, "IpServer", problems);
}

TEST(IpServerSettings, MissingFileOrSectionGivesTheDefaults) {
    TempDir dir;
    std::vector<std::string> problems;
    EXPECT_EQ(Read(dir / "absent.ini", problems), IpServerSettings());
    // The file exists but has only a foreign section; its Port=1 must not leak in, and the missing
    // section is not a problem to report.
    EXPECT_EQ(Read(dir.Write("other.ini", "[Korvane]\nPort=1\n"), problems), IpServerSettings());
    EXPECT_TRUE(problems.empty());

    // The comparisons above have default settings on both sides and would still pass if a default
    // changed, so the values themselves are pinned here.
    const IpServerSettings defaults;
    EXPECT_EQ(defaults.port, 16070);
    EXPECT_EQ(defaults.bindAddress, "127.0.0.1");
    EXPECT_EQ(defaults.allowedClients, (std::vector<std::string>{"127.0.0.0/8", "::1"}));
    EXPECT_EQ(defaults.maxClientsPerAddress, 4);
    EXPECT_EQ(defaults.maxReplyBytes, 4194304);
}

// Two demonstrations, or one beside a real Korvane, must not contend for one port.
TEST(IpServerSettings, DemonstrationTakesAnyFreePort) {
    // KV_SOURCE_DIR must be set in the environment to the directory that holds demo/, since a
    // std::string cannot be built from a null pointer.
    std::vector<std::string> problems;
    const IpServerSettings demo =
        Read(std::string(std::getenv("KV_SOURCE_DIR")) + "/demo/params/qzKorvane.ini", problems);
    EXPECT_TRUE(problems.empty());
    // Binding to port 0 lets the system pick a free port. As the default is 16070, this also shows
    // that the file was really read, which the address below, equal to its default, could not.
    EXPECT_EQ(demo.port, 0);
    EXPECT_EQ(demo.bindAddress, "127.0.0.1");
}

TEST(IpServerSettings, ReadsEveryKeyOfItsOwnSectionOnly) {
    TempDir dir;
    // Section and key names differ in case from the usual spelling, and blanks surround some
    // values. The foreign sections before and after check both ends of the section: neither Port=1
    // nor MaxClients=7 may be picked up.
    const std::string path = dir.Write("qzKorvane.ini",
                                       "[Korvane]\n"
                                       "Port=1\n"
                                       "[ipserver]\n"
                                       "port = 0\n"
                                       "BINDADDRESS=0.0.0.0 \n"
                                       "AllowedClients=10.0.0.0/8, 192.168.1.7 ::1,,\n"
                                       "MaxClients=3\n"
                                       "maxclientsperaddress=2\n"
                                       "MaxRequestBytes=100\n"
                                       "IdleSeconds=5\n"
                                       "MaxReplyBytes=65536\n"
                                       "Port=99\n"
                                       "[Later]\n"
                                       "MaxClients=7\n");
    std::vector<std::string> problems;
    const IpServerSettings settings = Read(path, problems);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(settings.port, 0);  // the first of two lines counts
    EXPECT_EQ(settings.bindAddress, "0.0.0.0");
    // Commas and blanks both separate entries, and the empty ones left by the trailing ",," vanish
    // without a message.
    EXPECT_EQ(settings.allowedClients,
              (std::vector<std::string>{"10.0.0.0/8", "192.168.1.7", "::1"}));
    EXPECT_EQ(settings.maxClients, 3);
    EXPECT_EQ(settings.maxRequestBytes, 100);
    EXPECT_EQ(settings.idleSeconds, 5);
    EXPECT_EQ(settings.maxClientsPerAddress, 2);
    EXPECT_EQ(settings.maxReplyBytes, 65536);
}

// A number must fit as a whole: 80x does not become 80, nor 1.5 become 1. MaxClients=0 and
// MaxReplyBytes=1023 lie just one below their minimum.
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
        {"MaxClientsPerAddress=0",
         "MaxClientsPerAddress=0 is not a whole number from 1 to 1000; 4 is used"},
        {"MaxReplyBytes=1023",
         "MaxReplyBytes=1023 is not a whole number from 1024 to 1073741824; 4194304 is used"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A fresh list for each case, so that exactly one message can be demanded below.
        std::vector<std::string> problems;
        const std::string path = dir.Write("bad.ini", std::string("[IpServer]\n") + c.line + "\n");
        // Comparing the whole struct also shows that a bad line disturbs no other setting.
        EXPECT_EQ(Read(path, problems), IpServerSettings());
        EXPECT_EQ(problems, std::vector<std::string>{c.problem});
    }
}

TEST(IpServerSettings, AnotherSectionStartsFromItsOwnDefaults) {
    // These differ from the built-in 16070 and 16, so the checks can tell which set of defaults
    // the reader fell back on.
    IpServerSettings defaults;
    defaults.port = 16071;
    defaults.maxClients = 4;
    TempDir dir;
    IniFile file;
    file.SetFilename(
        dir.Write("two.ini", "[IpServer]\nPort=1\n[Metrics]\nPort=x\nIdleSeconds=9\n"));
    std::vector<std::string> problems;
    const IpServerSettings read = ReadIpServerSettings(file, "Metrics", problems, defaults);
    // Port=x is rejected and falls back to the caller's 16071, not to the built-in 16070 or to the
    // 1 in [IpServer]; the message names the same fallback.
    EXPECT_EQ(read.port, 16071);
    EXPECT_EQ(read.maxClients, 4);
    EXPECT_EQ(read.idleSeconds, 9);
    EXPECT_EQ(read.bindAddress, "127.0.0.1");
    EXPECT_EQ(problems, std::vector<std::string>{
                            "Port=x is not a whole number from 0 to 65535; 16071 is used"});
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// Addresses and networks the server would refuse are reported by the reader and replaced by
// what the server uses instead.
TEST(IpServerSettings, AddressesTheServerRefusesAreReported) {
    struct Case {
        // May hold several ini lines, parted by newlines; the loop puts the section header in
        // front.
        const char* lines;
        std::vector<std::string> allowed;
        std::string bind;
        std::vector<std::string> problems;
    };
    const std::vector<std::string> loopback = IpServerSettings().allowedClients;
    const Case cases[] = {
        {"BindAddress=::\nAllowedClients=10.0.0.0/8,fe80::/10 0.0.0.0/0",
         {"10.0.0.0/8", "fe80::/10", "0.0.0.0/0"},
         "::",
         {}},
        {"BindAddress=localhost",
         loopback,
         "127.0.0.1",
         {"BindAddress=localhost is not an address; 127.0.0.1 is used"}},
        {"AllowedClients=everyone 127.0.0.1/40 ::1/129 10.0.0.0/ 10.1/16 1.2.3.4/8x",
         loopback,
         "127.0.0.1",
         {"AllowedClients entry everyone is not an address or network; left out",
          "AllowedClients entry 127.0.0.1/40 is not an address or network; left out",
          "AllowedClients entry ::1/129 is not an address or network; left out",
          "AllowedClients entry 10.0.0.0/ is not an address or network; left out",
          "AllowedClients entry 10.1/16 is not an address or network; left out",
          "AllowedClients entry 1.2.3.4/8x is not an address or network; left out",
          "no client address is allowed; loopback is used"}},
        {"AllowedClients=", loopback, "127.0.0.1", {}},  // an empty value keeps the default
        {"AllowedClients=bad,192.168.0.9",
         {"192.168.0.9"},
         "127.0.0.1",
         {"AllowedClients entry bad is not an address or network; left out"}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        std::vector<std::string> problems;
        IniFile file;
        file.SetFilename(dir.Write("addr.ini", std::string("[IpServer]\n") + c.lines + "\n"));
        IpServerSettings read = ReadIpServerSettings(file, "IpServer", problems);
        EXPECT_EQ(read.allowedClients, c.allowed);
        EXPECT_EQ(read.bindAddress, c.bind);
        // Vector equality includes order, so messages must follow the order of the entries, with
        // the fallback message last.
        EXPECT_EQ(problems, c.problems);
    }
}

}  // namespace
}  // namespace korvane
