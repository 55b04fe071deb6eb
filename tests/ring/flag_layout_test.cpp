// The flag ring in both of Earthworm's layouts, and in none: what this library
// writes into it when it enters, names, ends and forgets processes, and that
// it leaves a flag ring of a layout it does not know untouched.
#include <gtest/gtest.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ew_layout.h"
#include "ew_support.h"
#include "transport.h"

namespace {

using kvtest::EwKeys;
using Words = std::vector<std::int32_t>;  // head flag, word0, word1, pid[0..]

constexpr int kWords = 3 + kvring::ew::kMaxSortedPids;

Words Read(long key) {
    return kvtest::FlagWords(key);
}

void Write(long key, const Words& w) {
    int id = shmget(static_cast<key_t>(key), 0, 0);
    ASSERT_GE(id, 0);
    auto* f = static_cast<kvring::ew::FlagSeg*>(shmat(id, nullptr, 0));
    f->head.flag = w[0];
    f->word0 = w[1];
    f->word1 = w[2];
    std::memcpy(f->pid, &w[3], sizeof f->pid);
    shmdt(f);
}

// Words from the leading values given, zero after.
Words W(std::initializer_list<std::int32_t> lead) {
    Words w(lead);
    w.resize(kWords, 0);
    return w;
}

class FlagLayout : public ::testing::Test {
  protected:
    FlagLayout() : keys_(1), me_(static_cast<std::int32_t>(getpid())) {}
    void SetUp() override {
        ASSERT_EQ(tport_create_flag(), 0) << tport_error();
        ASSERT_EQ(tport_create(&ring_, 64 * 1024, keys_[0]), 0) << tport_error();
    }
    void TearDown() override {
        tport_detach(&ring_);
        tport_destroy_flag();
    }
    // A new flag ring holding these words (a segment keeps the layout it was seen in).
    void Fresh(const Words& w) {
        tport_destroy_flag();
        ASSERT_EQ(tport_create_flag(), 0) << tport_error();
        Write(keys_.flag(), w);
    }
    // A handle of this process on the ring: enters it in the flag ring.
    void Attach() {
        tport_detach(&ring_);
        ASSERT_EQ(tport_attach(&ring_, keys_[0]), 0) << tport_error();
    }
    EwKeys keys_;
    SHM_INFO ring_{};
    std::int32_t me_;
};

// Each layout by its own rules: entering, naming one process, all, and leaving.
// Other processes' ids, A > B > C, stand in for real modules.
TEST_F(FlagLayout, EachLayoutIsWrittenByItsOwnRules) {
    const std::int32_t A = 2000000001, B = 2000000000, C = 3;
    ASSERT_LT(me_, B);
    struct Case {
        const char* name;
        Words before;
        Words entered;  // after this process attached
        Words told_c;   // after tport_putflag(C)
        Words left;     // after it detached (it named C meanwhile)
    };
    const Case cases[] = {
        {"counted", W({0, 0, 2, A, C}), W({0, 0, 3, A, C, me_}), W({0, 1, 3, C, A, me_}),
         W({0, 1, 2, C, A})},
        {"counted, one told", W({0, 1, 2, A, C}), W({0, 1, 3, A, C, me_}), W({0, 2, 3, A, C, me_}),
         W({0, 2, 2, A, C})},
        {"sorted", W({0, 0, 4242, 0}), W({0, 1, 4242, me_}), W({0, 1, 4242, me_}),
         W({0, 0, 4242, 0})},
        {"sorted, others", W({0, 3, 4242, A, -B, C}), W({0, 4, 4242, A, -B, me_, C}),
         W({0, 4, 4242, A, -B, me_, -C}), W({0, 3, 4242, A, -B, -C})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh(c.before);
        Attach();
        EXPECT_EQ(Read(keys_.flag()), c.entered);
        EXPECT_EQ(tport_getflag(&ring_), 0);
        tport_putflag(&ring_, C);
        EXPECT_EQ(Read(keys_.flag()), c.told_c);
        EXPECT_EQ(tport_getflag(&ring_), 0);  // this process is not named
        TPORT_FLAG_INFO info{};
        ASSERT_EQ(tport_flag_info(&info), 0);
        EXPECT_EQ(info.layout, c.before[2] == 4242 ? TPORT_FLAG_SORTED : TPORT_FLAG_COUNTED);
        EXPECT_EQ(tport_flag_problem(), nullptr);
        tport_detach(&ring_);
        EXPECT_EQ(Read(keys_.flag()), c.left);
    }
}

// Naming this process, then all: what a module of each layout reads.
TEST_F(FlagLayout, ANamedProcessAndAllSeeTheirFlag) {
    for (bool sorted : {false, true}) {
        SCOPED_TRACE(sorted ? "sorted" : "counted");
        Fresh(sorted ? W({0, 0, 4242}) : W({0, 0, 0}));
        Attach();
        tport_putflag(&ring_, me_);
        EXPECT_EQ(tport_getflag(&ring_), me_);
        EXPECT_EQ(Read(keys_.flag()), sorted ? W({0, 1, 4242, -me_}) : W({0, 1, 1, me_}));
        tport_putflag(&ring_, TERMINATE);
        EXPECT_EQ(tport_getflag(&ring_), TERMINATE);
        // Sorted: the flag ring's own flag; counted: -999 first, the id after.
        EXPECT_EQ(Read(keys_.flag()), sorted ? W({-999, 1, 4242, -me_}) : W({0, 2, 2, -999, me_}));
        TPORT_FLAG_INFO info{};
        ASSERT_EQ(tport_flag_info(&info), 0);
        EXPECT_EQ(info.terminate, 1);
        EXPECT_EQ(info.npids, 1);
        EXPECT_EQ(info.ndying, 1);
        tport_putflag(&ring_, 0);  // the ring's own flag, cleared for the next case
    }
}

std::vector<std::string> g_notices;
void Keep(const char* text) {
    g_notices.push_back(text);
}

// Words that fit neither layout: nothing is written, stop requests go through
// the ring's own flag, and the reason is said once and given to the check.
TEST_F(FlagLayout, AFlagRingOfNoKnownLayoutIsLeftUntouched) {
    const std::int32_t A = 2000000001;
    const Words cases[] = {
        W({0, 0, 300, A}),       // more ids than either layout holds
        W({0, 2, 1, A, A}),      // counted: more told than entered; sorted: base 1, ids repeat
        W({0, 1, 4242, 17, 5}),  // sorted: a slot past the count is not empty
        W({0, 0, 2, A, 0}),      // counted: an empty id; sorted: 0 ids but slots used
        W({7, 2, 4242, 5, 9}),   // sorted: ascending ids, own flag neither 0 nor -999
        W({0, -1, 4242, 0}),     // negative count
    };
    tport_set_notice(Keep);
    for (const Words& before : cases) {
        SCOPED_TRACE(testing::PrintToString(std::vector<int>(before.begin(), before.begin() + 6)));
        Fresh(before);  // a new segment: said again, once
        g_notices.clear();
        Attach();
        tport_putflag(&ring_, me_);
        EXPECT_EQ(tport_getflag(&ring_), me_);  // through the ring's own flag
        tport_putflag(&ring_, 0);
        tport_putflag(&ring_, TERMINATE);
        EXPECT_EQ(tport_getflag(&ring_), TERMINATE);
        tport_putflag(&ring_, 0);
        tport_flag_forget(A);
        const char* why = tport_flag_problem();
        ASSERT_NE(why, nullptr);
        EXPECT_NE(std::string(why).find("left untouched"), std::string::npos) << why;
        TPORT_FLAG_INFO info{};
        ASSERT_EQ(tport_flag_info(&info), 0);
        EXPECT_EQ(info.layout, TPORT_FLAG_UNKNOWN);
        tport_detach(&ring_);
        EXPECT_EQ(Read(keys_.flag()), before);
        EXPECT_EQ(g_notices.size(), 1u);
    }
    tport_set_notice(nullptr);
}

// A flag ring in use whose words turn into no known layout, and back, or that
// is replaced by one of no known layout, and by a sound one: each change is
// said once, and nothing is written while the layout is not recognised.
TEST_F(FlagLayout, ALayoutGoneBadAndSoundAgainIsSaidOnceEach) {
    const std::int32_t A = 2000000001, C = 3;
    const Words bad = W({0, 2, 1, A, A});  // fits neither layout
    struct Case {
        const char* name;
        Words sound;
        const char* again;
    };
    const Case cases[] = {
        {"counted", W({0, 0, 2, A, C}), "in the counted layout again; in use"},
        {"sorted", W({0, 2, 4242, A, C}), "in the sorted layout again; in use"},
    };
    tport_set_notice(Keep);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh(c.sound);
        g_notices.clear();
        Attach();
        const Words entered = Read(keys_.flag());
        ASSERT_NE(entered, c.sound);  // this process is entered
        EXPECT_TRUE(g_notices.empty());
        // Everything that writes the flag ring, and reads it, while it is bad.
        auto use = [&] {
            tport_putflag(&ring_, C);
            tport_getflag(&ring_);
            tport_putflag(&ring_, TERMINATE);
            tport_putflag(&ring_, 0);
            tport_flag_forget(A);
            Attach();  // leaves and enters again
        };
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round == 0 ? "words changed" : "segment replaced");
            if (round == 0) {
                Write(keys_.flag(), bad);
            } else {
                Fresh(bad);
            }
            use();
            use();
            EXPECT_EQ(Read(keys_.flag()), bad);
            ASSERT_EQ(g_notices.size(), 1u);
            EXPECT_NE(g_notices[0].find("layout not recognised"), std::string::npos)
                << g_notices[0];
            if (round == 0) {
                Write(keys_.flag(), entered);
            } else {
                Fresh(c.sound);
            }
            EXPECT_EQ(tport_getflag(&ring_), 0);
            tport_getflag(&ring_);
            ASSERT_EQ(g_notices.size(), 2u);
            EXPECT_EQ(g_notices[1], "flag ring " + std::to_string(keys_.flag()) + ": " + c.again);
            EXPECT_EQ(tport_flag_problem(), nullptr);
            g_notices.clear();
        }
        tport_detach(&ring_);
    }
    tport_set_notice(nullptr);
}

// Terminating all by each layout's own rule: v7.10 puts -999 first, counted as
// told and entered, and moves the id it displaces to the end, into the 256th
// slot of a full table; the fork sets the flag ring's own flag. No id is lost,
// and the flag ring stays in its layout, for this process and a fresh one.
TEST_F(FlagLayout, TerminateKeepsEveryIdAndTheLayout) {
    const std::int32_t A = 2000000001, B = 2000000000, C = 3;
    // A full table of 255 (counted) or 256 (sorted) ids, descending, told or not.
    auto full = [](bool sorted, bool told) {
        const int n = sorted ? kvring::ew::kMaxSortedPids : kvring::ew::kMaxCountedPids;
        Words w = W({0, sorted ? n : (told ? n : 0), sorted ? 4242 : n});
        for (int i = 0; i < n; ++i)
            w[3 + i] = (told && sorted ? -1 : 1) * (100000 - i);
        return w;
    };
    auto counted_after = [](Words w) {  // -999 first, pid[0] moved to pid[n]
        const int n = w[2];
        w[3 + n] = w[3];
        w[3] = -999;
        w[1] += 1;
        w[2] += 1;
        return w;
    };
    auto sorted_after = [](Words w) {
        w[0] = -999;
        return w;
    };
    struct Case {
        const char* name;
        Words before;
        Words after;
    };
    const Case cases[] = {
        {"counted, empty", W({0, 0, 0}), W({0, 1, 1, -999})},
        {"counted, some", W({0, 0, 2, A, C}), W({0, 1, 3, -999, C, A})},
        {"counted, some told", W({0, 1, 3, C, A, B}), W({0, 2, 4, -999, A, B, C})},
        {"counted, full, none told", full(false, false), counted_after(full(false, false))},
        {"counted, full, all told", full(false, true), counted_after(full(false, true))},
        {"sorted, empty", W({0, 0, 4242}), W({-999, 0, 4242})},
        {"sorted, some", W({0, 3, 4242, A, -B, C}), W({-999, 3, 4242, A, -B, C})},
        {"sorted, full, none told", full(true, false), sorted_after(full(true, false))},
        {"sorted, full, all told", full(true, true), sorted_after(full(true, true))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh(c.before);
        TPORT_FLAG_INFO before{};
        ASSERT_EQ(tport_flag_info(&before), 0);
        ASSERT_NE(before.layout, TPORT_FLAG_UNKNOWN);
        tport_putflag(&ring_, TERMINATE);
        EXPECT_EQ(Read(keys_.flag()), c.after);
        tport_putflag(&ring_, TERMINATE);  // once is enough
        EXPECT_EQ(Read(keys_.flag()), c.after);
        EXPECT_EQ(tport_getflag(&ring_), TERMINATE);
        // As a process that meets it afresh reads it.
        for (bool fresh : {false, true}) {
            SCOPED_TRACE(fresh ? "a fresh reader" : "this reader");
            if (fresh)
                Fresh(c.after);
            TPORT_FLAG_INFO after{};
            ASSERT_EQ(tport_flag_info(&after), 0);
            EXPECT_EQ(after.layout, before.layout);
            EXPECT_EQ(after.terminate, 1);
            std::vector<int> ids(before.pids, before.pids + before.npids);
            std::vector<int> kept(after.pids, after.pids + after.npids);
            std::sort(ids.begin(), ids.end());
            std::sort(kept.begin(), kept.end());
            EXPECT_EQ(kept, ids);
            EXPECT_EQ(tport_flag_problem(), nullptr);
        }
        tport_putflag(&ring_, 0);  // the ring's own flag, cleared for the next case
    }
}

// The configuration check lists such a flag ring among the problems, and
// leaves it as it was.
TEST_F(FlagLayout, TheConfigurationCheckSaysSoAndLeavesItAlone) {
    const Words before = W({0, 0, 300, 2000000001});
    Fresh(before);
    // The check refuses without the whole environment; the log folder is not what it checks here.
    setenv("EW_LOG", std::filesystem::temp_directory_path().c_str(), 0);
    setenv("EW_INSTALLATION", "INST_MENLO", 0);
    kvtest::Result r = kvtest::Run({KV_CHECK_CONFIG});
    EXPECT_EQ(r.status, 1);
    std::string problems = r.out.substr(std::min(r.out.find("\nProblems ("), r.out.size()));
    EXPECT_NE(
        problems.find("flag ring " + std::to_string(keys_.flag()) + ": layout not recognised"),
        std::string::npos)
        << r.out << r.err;
    EXPECT_EQ(r.err.find("left untouched"), std::string::npos) << r.err;  // said once, there
    EXPECT_EQ(Read(keys_.flag()), before);
}

// The start-up program's choice: counted unless told, the sorted layout
// recording its creator.
TEST_F(FlagLayout, CreatedCountedUnlessToldSorted) {
    EXPECT_EQ(Read(keys_.flag()), W({0, 0, 0}));
    ASSERT_EQ(tport_create_flag_layout(TPORT_FLAG_SORTED), 0) << tport_error();
    EXPECT_EQ(Read(keys_.flag()), W({0, 0, me_}));
    setenv("KV_FLAG_LAYOUT", "sorted", 1);
    ASSERT_EQ(tport_create_flag(), 0) << tport_error();
    EXPECT_EQ(Read(keys_.flag()), W({0, 0, me_}));
    setenv("KV_FLAG_LAYOUT", "bogus", 1);
    EXPECT_NE(tport_create_flag(), 0);
    EXPECT_NE(std::string(tport_error()).find("KV_FLAG_LAYOUT"), std::string::npos);
    unsetenv("KV_FLAG_LAYOUT");
}

}  // namespace
