// Keeps a flood of like events (refused connections of one client address)
// from flooding the log: the first event of a key is logged at once, the ones
// that follow within the interval are only counted, and the count is logged
// when the interval has passed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace korvane {

class LogLimiter {
  public:
    // Events of keys beyond maxKeys within one interval are counted under
    // OtherKey(), so that the limiter's memory stays bounded.
    explicit LogLimiter(double intervalSeconds = 60.0, std::size_t maxKeys = 4096)
        : m_interval(intervalSeconds), m_maxKeys(maxKeys) {}

    // The events of a key held back during one interval.
    struct Held {
        std::string key;
        std::uint64_t count = 0;
        std::string lastText;  // the text of the last of them
    };
    struct Decision {
        bool logNow = false;          // this event starts an interval: log it
        std::optional<Held> earlier;  // what the key's last interval held back
    };

    // One event of key at monotonic time now (seconds), described by text.
    Decision Event(const std::string& key, double now, const std::string& text);
    // The keys whose interval has passed with events held back; every key
    // whose interval has passed is forgotten.
    std::vector<Held> Expire(double now);
    bool Empty() const { return m_keys.empty(); }

    static const std::string& OtherKey();

  private:
    struct Entry {
        double start = 0.0;
        Held held;
    };

    double m_interval;
    std::size_t m_maxKeys;
    std::unordered_map<std::string, Entry> m_keys;
};

}  // namespace korvane
