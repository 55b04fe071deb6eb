/*
 * Plays both sides of the fake status server in one run. The owner's calls go through the
 * RemoteStatusServer interface, as in the program, while requests and the closing of the settings
 * window are triggered on the fake itself, which also records starts and replies for checking.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ipserver/FakeRemoteStatusServer.h"

namespace korvane {
namespace {

// The fake must hand the owner what the real server hands it: lines from
// index 1, a connection to answer, the settings events in order.
TEST(FakeRemoteStatusServer, DeliversRequestsAndRecordsTheOwnersCalls) {
    FakeRemoteStatusServer server;
    RemoteStatusServer& owned = server;
    std::vector<std::vector<std::string>> seen;
    owned.OnRequestReceived(
        [&](int32_t& connection, const std::string& peer, std::vector<std::string>& lines) {
            // Receive runs this handler before it returns, so no event loop is needed.
            EXPECT_EQ(peer, "127.0.0.1:50000");
            seen.push_back(lines);
            // Echoing the last line ties each reply to its request, which shows that replies are
            // kept per connection.
            owned.SendReply(connection, "answer " + lines.back());
        });
    int closed = 0;
    owned.OnSettingsClosed([&] { ++closed; });

    owned.StartServer("/params/qzKorvane.ini", "IpServer");
    const int32_t first = server.Receive({"hello", "SENDLATEST"});
    const int32_t second = server.Receive({"again"});

    ASSERT_EQ(server.Starts().size(), 1u);
    EXPECT_EQ(server.Starts()[0].settingsFile, "/params/qzKorvane.ini");
    EXPECT_EQ(server.Starts()[0].section, "IpServer");
    EXPECT_EQ(seen,
              (std::vector<std::vector<std::string>>{{"", "hello", "SENDLATEST"}, {"", "again"}}));
    EXPECT_NE(first, second);
    EXPECT_EQ(server.RepliesTo(first), std::vector<std::string>{"answer SENDLATEST"});
    EXPECT_EQ(server.RepliesTo(second), std::vector<std::string>{"answer again"});

    owned.ShowSettings();
    EXPECT_TRUE(server.SettingsOpen());
    // Opening the window must not report it closed; that comes with CloseSettings.
    EXPECT_EQ(closed, 0);
    server.CloseSettings();
    EXPECT_FALSE(server.SettingsOpen());
    EXPECT_EQ(server.SettingsShown(), 1);
    EXPECT_EQ(closed, 1);
}

}  // namespace
}  // namespace korvane
