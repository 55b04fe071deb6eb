/*
 * Appends the owner's calls to in-memory lists and raises its events from the test's calls; the
 * number Receive gives a request is what RepliesTo later matches replies by.
 */
#include "core/ipserver/FakeRemoteStatusServer.h"

namespace korvane {

void FakeRemoteStatusServer::StartServer(const std::string& settingsFile,
                                         const std::string& section) {
    m_starts.push_back({settingsFile, section});
}

void FakeRemoteStatusServer::SendReply(int32_t& connection, const std::string& text) {
    m_replies.push_back({connection, text});
}

void FakeRemoteStatusServer::ShowSettings() {
    ++m_settingsShown;
    m_settingsOpen = true;
}

int32_t FakeRemoteStatusServer::Receive(const std::vector<std::string>& lines,
                                        const std::string& peer) {
    int32_t connection = ++m_lastConnection;
    // One empty entry fills index 0, so lines {"a", "b"} arrive as {"", "a", "b"}.
    std::vector<std::string> numbered(1);
    numbered.insert(numbered.end(), lines.begin(), lines.end());
    RaiseRequestReceived(connection, peer, numbered);
    return m_lastConnection;
}

void FakeRemoteStatusServer::CloseSettings() {
    // Cleared before the event, so that a handler calling ShowSettings again leaves the window
    // open.
    m_settingsOpen = false;
    RaiseSettingsClosed();
}

std::vector<std::string> FakeRemoteStatusServer::RepliesTo(int32_t connection) const {
    std::vector<std::string> texts;
    // Keeps the order of sending; empty when nothing was answered.
    for (const Reply& reply : m_replies) {
        if (reply.connection == connection) {
            texts.push_back(reply.text);
        }
    }
    return texts;
}

}  // namespace korvane
