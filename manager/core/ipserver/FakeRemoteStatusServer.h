// A remote status server without a network, for the manager's tests: the
// test plays the clients and the settings window and reads back what the
// owner did.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/ipserver/RemoteStatusServer.h"

namespace korvane {

class FakeRemoteStatusServer final : public RemoteStatusServer {
  public:
    struct Start {
        std::string settingsFile;
        std::string section;
    };
    struct Reply {
        int32_t connection;
        std::string text;
    };

    void StartServer(const std::string& settingsFile, const std::string& section) override;
    // Records every call, even one the real server would ignore.
    void SendReply(int32_t& connection, const std::string& text) override;
    void ShowSettings() override;

    // A client's request: the lines become entries 1 to n of the event's
    // array. Returns the connection that came with the event.
    int32_t Receive(const std::vector<std::string>& lines,
                    const std::string& peer = "127.0.0.1:50000");
    // The settings window closes: raises SettingsClosed.
    void CloseSettings();

    const std::vector<Start>& Starts() const { return m_starts; }
    const std::vector<Reply>& Replies() const { return m_replies; }
    // Replies whose connection is the one of that request.
    std::vector<std::string> RepliesTo(int32_t connection) const;
    int SettingsShown() const { return m_settingsShown; }
    bool SettingsOpen() const { return m_settingsOpen; }

  private:
    std::vector<Start> m_starts;
    std::vector<Reply> m_replies;
    int32_t m_lastConnection = 0;
    int m_settingsShown = 0;
    bool m_settingsOpen = false;
};

}  // namespace korvane
