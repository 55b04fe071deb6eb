// The remote status server as its owner sees it: started once with a
// settings file and section, it raises RequestReceived for every complete
// client request on the owner's thread and sends the owner's answer back.
// Plain C++, so that the manager and its tests use it without Qt.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace korvane {

class RemoteStatusServer {
  public:
    // connection names the client to answer (pass it to SendReply); peer is
    // the client's address and port, for information only; lines holds the
    // request's lines from index 1, index 0 being empty.
    using RequestReceivedHandler = std::function<void(int32_t& connection, const std::string& peer,
                                                      std::vector<std::string>& lines)>;
    using SettingsClosedHandler = std::function<void()>;

    virtual ~RemoteStatusServer() = default;

    // Serves clients with the settings in that section of the settings file
    // from now on; calling it again applies the section afresh.
    virtual void StartServer(const std::string& settingsFile, const std::string& section) = 0;
    // Sends text to the client of that connection, once; a connection that
    // is gone or already answered is left alone.
    virtual void SendReply(int32_t& connection, const std::string& text) = 0;
    // Shows the server's settings window and returns at once; SettingsClosed
    // follows when the window closes.
    virtual void ShowSettings() = 0;

    void OnRequestReceived(RequestReceivedHandler handler) {
        m_requestReceived = std::move(handler);
    }
    void OnSettingsClosed(SettingsClosedHandler handler) { m_settingsClosed = std::move(handler); }

  protected:
    // A handler may replace itself while it runs, so each runs from a copy.
    void RaiseRequestReceived(int32_t& connection, const std::string& peer,
                              std::vector<std::string>& lines) {
        if (RequestReceivedHandler handler = m_requestReceived) {
            handler(connection, peer, lines);
        }
    }
    void RaiseSettingsClosed() {
        if (SettingsClosedHandler handler = m_settingsClosed) {
            handler();
        }
    }

  private:
    RequestReceivedHandler m_requestReceived;
    SettingsClosedHandler m_settingsClosed;
};

}  // namespace korvane
