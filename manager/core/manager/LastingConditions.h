// Conditions that last (a module that cannot be restarted, a start-up program that stopped
// beating, a sender that numbers its messages from 0 again at every run): each is logged when
// it begins, then at most once an hour while it lasts, with how often it was seen since it was
// last logged, and once when it ends, so that a condition of a week is a few lines of the log
// and not one a second.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "foundations/DateTime.h"

namespace korvane {

class LastingConditions {
  public:
    static constexpr double kRepeatSeconds = 3600;

    // The condition `key` holds now (monotonic seconds; `wall` for the text): the line to log,
    // which is `line` when it begins or an hour after it was last logged (then with the count
    // since), or nothing.
    std::optional<std::string> Seen(const std::string& key, const std::string& line,
                                    double monotonic, DateTime wall);
    // The condition `key` no longer holds: `line` when it held, or nothing.
    std::optional<std::string> Ended(const std::string& key, const std::string& line);
    bool Holds(const std::string& key) const { return m_held.count(key) != 0; }

  private:
    struct Held {
        double loggedAt = 0;
        DateTime loggedWall{};
        long long unlogged = 0;  // times seen since it was last logged
    };
    std::map<std::string, Held> m_held;
};

}  // namespace korvane
