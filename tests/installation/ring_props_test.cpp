#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "installation/RingProps.h"

namespace korvane {
namespace {

struct Kind {
    std::uint8_t inst = 0, module = 0, type = 0;
    DateTime last;
    std::int16_t count = 0;
    std::int32_t bytes = 0;
};

Kind Details(const RingProps& ring, int i) {
    Kind k;
    EXPECT_TRUE(ring.MessageDetails(i, k.inst, k.module, k.type, k.last, k.count, k.bytes));
    return k;
}

const DateTime kT1 = DateTime::FromParts(2003, 3, 22, 12, 0, 0);
const DateTime kT2 = DateTime::FromParts(2003, 3, 22, 12, 0, 5);

TEST(RingProps, TalliesEachKindInOrderOfFirstArrival) {
    RingProps ring;
    EXPECT_FALSE(ring.LogByteTotal);
    ring.NewMessage(6, 10, 3, kT1, 100);
    ring.NewMessage(6, 11, 3, kT1, 50);  // same type, other module: a second kind
    ring.NewMessage(6, 10, 3, kT2, 25);
    ASSERT_EQ(ring.MessageTypesRcvd(), 2);
    Kind first = Details(ring, 1);
    EXPECT_EQ(first.module, 10);
    EXPECT_EQ(first.count, 2);
    EXPECT_EQ(first.bytes, 125);
    EXPECT_EQ(first.last, kT2);
    Kind second = Details(ring, 2);
    EXPECT_EQ(second.inst, 6);
    EXPECT_EQ(second.module, 11);
    EXPECT_EQ(second.type, 3);
    EXPECT_EQ(second.count, 1);
    EXPECT_EQ(ring.RunningByteTotal, 175);
    EXPECT_EQ(ring.RunningMessageTotal, 3);

    Kind untouched{1, 2, 3, kT1, 4, 5};
    Kind probe = untouched;
    EXPECT_FALSE(ring.MessageDetails(3, probe.inst, probe.module, probe.type, probe.last,
                                     probe.count, probe.bytes));
    EXPECT_FALSE(ring.MessageDetails(0, probe.inst, probe.module, probe.type, probe.last,
                                     probe.count, probe.bytes));
    EXPECT_EQ(probe.count, untouched.count);
    EXPECT_EQ(probe.bytes, untouched.bytes);

    ring.ClearMessages();
    EXPECT_EQ(ring.MessageTypesRcvd(), 0);
    EXPECT_EQ(ring.RunningMessageTotal, 3);
}

// Many kinds, with ids that differ in one field only and the all-zero logo:
// each keeps its own record and its place in the order of first arrival,
// also across a clearing.
TEST(RingProps, ManyKindsKeepTheirRecordsAndOrder) {
    RingProps ring;
    std::vector<std::array<std::uint8_t, 3>> logos{{0, 0, 0}};
    for (int i = 1; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        logos.push_back({v, 0, 0});
        logos.push_back({0, v, 0});
        logos.push_back({0, 0, v});
    }
    for (int round = 0; round < 2; ++round) {
        for (int pass = 1; pass <= 3; ++pass) {
            for (const auto& [inst, module, type] : logos) {
                ring.NewMessage(inst, module, type, pass == 3 ? kT2 : kT1, pass);
            }
        }
        ASSERT_EQ(ring.MessageTypesRcvd(), static_cast<std::int32_t>(logos.size()));
        for (std::size_t i = 0; i < logos.size(); ++i) {
            Kind k = Details(ring, static_cast<int>(i) + 1);
            EXPECT_EQ((std::array<std::uint8_t, 3>{k.inst, k.module, k.type}), logos[i]) << i;
            EXPECT_EQ(k.count, 3);
            EXPECT_EQ(k.bytes, 6);
            EXPECT_EQ(k.last, kT2);
        }
        ring.ClearMessages();
        EXPECT_EQ(ring.MessageTypesRcvd(), 0);
        std::reverse(logos.begin(), logos.end());
    }
}

// A flood of kinds fills the list to its bound and no further: the count stays exact and
// positive, later kinds are counted as unlisted, listed kinds go on counting, and a clearing
// makes room again.
TEST(RingProps, KindListIsBoundedAndItsCountNeverNarrowed) {
    RingProps ring;
    constexpr int kFlood = 40000;  // beyond 16 bits signed as well as beyond the bound
    for (int i = 0; i < kFlood; ++i) {
        ring.NewMessage(static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8),
                        static_cast<std::uint8_t>(i), kT1, 10);
    }
    EXPECT_EQ(ring.MessageTypesRcvd(), static_cast<std::int32_t>(RingProps::kMaxKinds));
    EXPECT_EQ(ring.UnlistedMessages, kFlood - RingProps::kMaxKinds);
    EXPECT_EQ(ring.MessagesReceived, static_cast<std::uint64_t>(kFlood));
    ring.NewMessage(0, 0, 5, kT2, 10);  // listed early: still counted in its record
    EXPECT_EQ(Details(ring, 6).count, 2);
    EXPECT_EQ(Details(ring, 6).last, kT2);
    EXPECT_EQ(ring.UnlistedMessages, kFlood - RingProps::kMaxKinds);

    ring.ClearMessages();
    EXPECT_EQ(ring.UnlistedMessages, 0u);
    ring.NewMessage(9, 9, 9, kT1, 1);
    EXPECT_EQ(ring.MessageTypesRcvd(), 1);
}

TEST(RingProps, CountersWrapAtTheirLimits) {
    RingProps ring;
    for (int i = 0; i < 9999; ++i) {
        ring.NewMessage(1, 1, 1, kT1, 0);
    }
    EXPECT_EQ(Details(ring, 1).count, 9999);
    ring.NewMessage(1, 1, 1, kT1, 0);
    EXPECT_EQ(Details(ring, 1).count, 1);

    ring.NewMessage(2, 2, 2, kT1, 999999);
    EXPECT_EQ(Details(ring, 2).bytes, 999999);
    ring.NewMessage(2, 2, 2, kT1, 1);
    EXPECT_EQ(Details(ring, 2).bytes, 1);

    ring.RunningByteTotal = 199999990;
    ring.RunningMessageTotal = 200000000;
    ring.NewMessage(3, 3, 3, kT1, 10);
    EXPECT_EQ(ring.RunningByteTotal, 200000000);
    EXPECT_EQ(ring.RunningMessageTotal, 0);
    ring.NewMessage(3, 3, 3, kT1, INT32_MAX);  // no overflow on a huge length
    EXPECT_EQ(ring.RunningByteTotal, 0);
    EXPECT_EQ(Details(ring, 3).bytes, 1);

    // The totals for a monitoring system neither wrap nor clear.
    ring.ClearMessages();
    EXPECT_EQ(ring.MessagesReceived, 10004u);
    EXPECT_EQ(ring.BytesReceived, 999999u + 1u + 10u + static_cast<std::uint64_t>(INT32_MAX));
}

// The traffic by type sums every sender of the type, and neither wraps with the kinds, nor
// stops when the kind list is full, nor clears with it.
TEST(RingProps, TrafficByTypeCountsEverySenderAndSurvivesTheKindList) {
    RingProps ring;
    for (int i = 0; i < 10000; ++i) {  // one kind past its count's wrap
        ring.NewMessage(42, 2, 3, kT1, 30);
    }
    ring.NewMessage(7, 4, 3, kT1, 20);    // the same type from another sender
    ring.NewMessage(42, 3, 19, kT1, -5);  // a length below 0 adds no bytes
    for (int i = 0; i < static_cast<int>(RingProps::kMaxKinds) + 10; ++i) {
        ring.NewMessage(static_cast<std::uint8_t>(100 + (i >> 8)), static_cast<std::uint8_t>(i),
                        255, kT1, 1);  // the last ten find the kind list full
    }
    ring.ClearMessages();
    const auto& byType = ring.TrafficByType();
    EXPECT_EQ(byType[3].messages, 10001u);
    EXPECT_EQ(byType[3].bytes, 300020u);
    EXPECT_EQ(byType[19].messages, 1u);
    EXPECT_EQ(byType[19].bytes, 0u);
    EXPECT_EQ(byType[255].messages, RingProps::kMaxKinds + 10);
    EXPECT_EQ(byType[0].messages, 0u);
    std::uint64_t sum = 0;
    for (const RingProps::TypeTraffic& type : byType) {
        sum += type.messages;
    }
    EXPECT_EQ(sum, ring.MessagesReceived);
}

TEST(RingProps, NewMessagesFlagClearsOnRead) {
    RingProps ring;
    EXPECT_FALSE(ring.NewMessages());
    ring.NewMessage(1, 1, 1, kT1, 1);
    EXPECT_TRUE(ring.NewMessages());
    EXPECT_FALSE(ring.NewMessages());
    ring.NewMessage(1, 1, 1, kT1, 1);
    ring.ClearMessages();  // the flag stays
    EXPECT_TRUE(ring.NewMessages());
}

}  // namespace
}  // namespace korvane
