/*
 * Keeps one entry per key with the start of its interval and what has been held back since. Event
 * opens an interval or counts into the running one, while Expire hands out the counts of finished
 * intervals and drops their entries. Both take the time from the caller, so all readings must come
 * from one clock that does not go back.
 */
#include "core/ipserver/LogLimiter.h"

namespace korvane {

const std::string& LogLimiter::OtherKey() {
    static const std::string key = "(other addresses)";
    return key;
}

LogLimiter::Decision LogLimiter::Event(const std::string& key, double now,
                                       const std::string& text) {
    Decision decision;
    auto found = m_keys.find(key);
    if (found == m_keys.end() && m_keys.size() >= m_maxKeys) {
        // A new key at the limit shares this one entry, so the map never holds more than m_maxKeys
        // + 1 entries.
        found = m_keys.find(OtherKey());
        if (found == m_keys.end()) {
            found = m_keys.emplace(OtherKey(), Entry{now, {OtherKey(), 0, {}}}).first;
            decision.logNow = true;  // the first of the others is still told
            return decision;
        }
    }
    if (found != m_keys.end() && now - found->second.start < m_interval) {
        Held& held = found->second.held;
        ++held.count;
        held.lastText = text;
        return decision;
    }
    if (found != m_keys.end()) {
        if (found->second.held.count > 0) {
            decision.earlier = std::move(found->second.held);
        }
        found->second = Entry{now, {found->first, 0, {}}};
    } else {
        m_keys.emplace(key, Entry{now, {key, 0, {}}});
    }
    decision.logNow = true;
    return decision;
}

std::vector<LogLimiter::Held> LogLimiter::Expire(double now) {
    std::vector<Held> held;
    for (auto it = m_keys.begin(); it != m_keys.end();) {
        if (now - it->second.start < m_interval) {
            ++it;
            continue;
        }
        if (it->second.held.count > 0) {
            held.push_back(std::move(it->second.held));
        }
        it = m_keys.erase(it);
    }
    return held;
}

}  // namespace korvane
