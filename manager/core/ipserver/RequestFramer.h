// Cuts one client's bytes into a request: lines ended by LF (a CR before the
// LF is dropped), the request ended by the first empty line or by the end of
// the client's input. Empty lines before the first line are skipped. Every
// byte up to the end of the request counts against the size limit, line ends
// included; the bytes after the end are kept for the request that follows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

class RequestFramer {
  public:
    // Empty: the input ended before the first line.
    enum class State { Reading, Complete, TooLarge, Empty };

    explicit RequestFramer(std::size_t maxBytes) : m_maxBytes(maxBytes) {}

    // Takes the next bytes as they came from the client; returns the state.
    State Feed(std::string_view bytes);
    // The client sends no more: a last line without its LF still counts, and
    // the lines so far are the request (Empty when there are none). A state
    // other than Reading stays as it is.
    State Finish();

    State state() const { return m_state; }
    // The request's lines from index 1 (index 0 is empty); complete once the
    // state is Complete.
    const std::vector<std::string>& Lines() const { return m_lines; }
    // Once Complete: what came after the end of the request in the same Feed.
    const std::string& Rest() const { return m_rest; }

  private:
    std::size_t m_maxBytes;
    std::size_t m_received = 0;
    std::string m_line;
    std::string m_rest;
    std::vector<std::string> m_lines = std::vector<std::string>(1);
    State m_state = State::Reading;
};

}  // namespace korvane
