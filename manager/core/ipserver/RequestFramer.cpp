/*
 * Collects a request's lines from input that may arrive in any pieces: Feed takes each piece, and
 * Finish settles what is left when the input ends. An unfinished line waits in m_line between
 * calls, and once the state leaves Reading further input changes nothing.
 */
#include "core/ipserver/RequestFramer.h"

namespace korvane {

RequestFramer::State RequestFramer::Feed(std::string_view bytes) {
    while (m_state == State::Reading && !bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        const std::size_t take = end == std::string_view::npos ? bytes.size() : end + 1;
        // m_received never exceeds m_maxBytes, so the difference cannot wrap.
        if (take > m_maxBytes - m_received) {
            m_state = State::TooLarge;
            m_line.clear();
            m_lines.resize(1);
            break;
        }
        m_received += take;
        if (end == std::string_view::npos) {
            m_line.append(bytes);
            break;
        }
        m_line.append(bytes.substr(0, end));
        bytes.remove_prefix(take);
        if (!m_line.empty() && m_line.back() == '\r') {
            m_line.pop_back();
        }
        if (!m_line.empty()) {
            m_lines.push_back(std::move(m_line));
            // A moved-from string has unspecified content, so it is cleared before the next line.
            m_line.clear();
        } else if (m_lines.size() > 1) {
            // For "A\r\n\r\nB", A is stored, the empty line completes the request and B goes to
            // m_rest.
            m_state = State::Complete;
            m_rest.assign(bytes);
        }
    }
    return m_state;
}

RequestFramer::State RequestFramer::Finish() {
    if (m_state != State::Reading) {
        return m_state;
    }
    if (!m_line.empty() && m_line.back() == '\r') {
        m_line.pop_back();
    }
    if (!m_line.empty()) {
        m_lines.push_back(std::move(m_line));
        m_line.clear();
    }
    m_state = m_lines.size() > 1 ? State::Complete : State::Empty;
    return m_state;
}

}  // namespace korvane
