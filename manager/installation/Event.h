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
        handlers_.emplace_back(++lastToken_, std::move(handler));
        return lastToken_;
    }

    void Unsubscribe(Token token) {
        std::erase_if(handlers_, [token](const auto& h) { return h.first == token; });
    }

    // Handlers unsubscribed during the call are not called any more; ones subscribed during it
    // wait for the next Raise.
    void Raise() const {
        if (handlers_.empty()) {
            return;
        }
        std::vector<Token> tokens;
        for (const auto& h : handlers_) {
            tokens.push_back(h.first);
        }
        for (Token token : tokens) {
            for (const auto& h : handlers_) {
                if (h.first == token) {
                    Handler handler = h.second;
                    handler();
                    break;
                }
            }
        }
    }

  private:
    std::vector<std::pair<Token, Handler>> handlers_;
    Token lastToken_ = 0;
};

}  // namespace korvane
