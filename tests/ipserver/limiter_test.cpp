#include <gtest/gtest.h>

#include <string>

#include "core/ipserver/LogLimiter.h"

namespace korvane {
namespace {

TEST(LogLimiter, TheFirstOfAMinuteIsLoggedTheRestCounted) {
    LogLimiter limiter(60.0);
    EXPECT_TRUE(limiter.Event("10.0.0.1", 100.0, "a").logNow);
    for (int i = 0; i < 3; ++i) {
        const LogLimiter::Decision held =
            limiter.Event("10.0.0.1", 101.0 + i, "b" + std::to_string(i));
        EXPECT_FALSE(held.logNow);
        EXPECT_FALSE(held.earlier);
    }
    EXPECT_TRUE(limiter.Event("10.0.0.2", 102.0, "other key").logNow);

    // The next event after the minute is logged and brings the count with it.
    const LogLimiter::Decision next = limiter.Event("10.0.0.1", 160.0, "c");
    EXPECT_TRUE(next.logNow);
    ASSERT_TRUE(next.earlier);
    EXPECT_EQ(next.earlier->key, "10.0.0.1");
    EXPECT_EQ(next.earlier->count, 3u);
    EXPECT_EQ(next.earlier->lastText, "b2");
    EXPECT_FALSE(limiter.Event("10.0.0.1", 161.0, "d").logNow);

    // Expiry tells what was held back and forgets every finished key.
    EXPECT_TRUE(limiter.Expire(219.0).empty());
    const auto held = limiter.Expire(220.0);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].key, "10.0.0.1");
    EXPECT_EQ(held[0].count, 1u);
    EXPECT_TRUE(limiter.Empty());
}

// Keys that change with every event (addresses of a large network) share one
// count once the limiter holds its most keys.
TEST(LogLimiter, KeysBeyondTheMostShareOneCount) {
    LogLimiter limiter(60.0, 2);
    EXPECT_TRUE(limiter.Event("a", 0.0, "").logNow);
    EXPECT_TRUE(limiter.Event("b", 0.0, "").logNow);
    EXPECT_TRUE(limiter.Event("c", 0.0, "first other").logNow);
    for (int i = 0; i < 1000; ++i) {
        EXPECT_FALSE(limiter.Event("x" + std::to_string(i), 1.0, "other").logNow);
    }
    const auto held = limiter.Expire(60.0);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].key, LogLimiter::OtherKey());
    EXPECT_EQ(held[0].count, 1000u);
    EXPECT_TRUE(limiter.Empty());
}

}  // namespace
}  // namespace korvane
