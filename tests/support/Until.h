// Waiting in tests: a condition polled until it holds, never a guessed sleep.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace kvtest {

// How long a wait may last: seconds, as most tests give it, or any duration.
class Limit {
  public:
    Limit(double seconds) : m_limit(seconds) {}  // NOLINT: implicit by design
    template <class Rep, class Period>
    Limit(std::chrono::duration<Rep, Period> limit)  // NOLINT: implicit by design
        : m_limit(std::chrono::duration_cast<std::chrono::duration<double>>(limit)) {}
    std::chrono::steady_clock::duration Duration() const {
        return std::chrono::duration_cast<std::chrono::steady_clock::duration>(m_limit);
    }

  private:
    std::chrono::duration<double> m_limit;
};

// How the condition is polled: the pause between two looks, and what runs in
// it (an event loop that the condition waits on, say).
struct Polling {
    std::chrono::milliseconds pause{20};
    std::function<void()> between;
};

// True as soon as the condition holds; false when the limit passes first,
// after one last look.
inline bool Until(Limit limit, const std::function<bool()>& condition,
                  const Polling& polling = {}) {
    const auto end = std::chrono::steady_clock::now() + limit.Duration();
    for (;;) {
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        if (polling.between) {
            polling.between();
        }
        std::this_thread::sleep_for(polling.pause);
    }
}

}  // namespace kvtest
