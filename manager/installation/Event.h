// A small observer list: the events the module record raises to its watchers.
#pragma once

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace korvane {

// An event without arguments: observers subscribe a callback and get a token to unsubscribe.
// Raise calls the callbacks in subscription order; a callback may unsubscribe itself or others.
class Event {
  public:
    using Handler = std::function<void()>;
    using Token = std::size_t;

    Token Subscribe(Handler handler) {
        m_handlers.emplace_back(++m_lastToken, std::move(handler));
        return m_lastToken;
    }

    void Unsubscribe(Token token) {
        std::erase_if(m_handlers, [token](const auto& h) { return h.first == token; });
    }

    // Handlers unsubscribed during the call are not called any more; ones subscribed during it
    // wait for the next Raise.
    void Raise() const {
        if (m_handlers.empty()) {
            return;
        }
        std::vector<Token> tokens;
        for (const auto& h : m_handlers) {
            tokens.push_back(h.first);
        }
        for (Token token : tokens) {
            for (const auto& h : m_handlers) {
                if (h.first == token) {
                    Handler handler = h.second;
                    handler();
                    break;
                }
            }
        }
    }

  private:
    std::vector<std::pair<Token, Handler>> m_handlers;
    Token m_lastToken = 0;
};

}  // namespace korvane
