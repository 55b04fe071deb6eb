// Several processes on one ring: writers in fork()ed children, the reader in
// the test process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ring_layout.h"
#include "test_support.h"
#include "transport.h"

namespace {

using kvtest::RingNamespace;
constexpr long kKey = 2000;
using kvtest::kAny;

// A checksummed message: writer, counter, filler and an FNV-1a sum of it all.
struct Payload {
    std::uint32_t writer;
    std::uint32_t counter;
    std::uint32_t sum;
};

std::uint32_t Fnv(const unsigned char* p, std::size_t n) {
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

std::string MakeMessage(std::uint32_t writer, std::uint32_t counter) {
    std::size_t size = sizeof(Payload) + (counter * 31 + writer * 17) % 200;
    std::string m(size, '\0');
    for (std::size_t i = sizeof(Payload); i < size; ++i)
        m[i] = static_cast<char>(counter + i);
    Payload p{writer, counter, 0};
    std::memcpy(m.data(), &p, sizeof p);
    p.sum = Fnv(reinterpret_cast<const unsigned char*>(m.data()), m.size());
    std::memcpy(m.data(), &p, sizeof p);
    return m;
}

bool Intact(const char* data, long length, Payload* out) {
    if (length < static_cast<long>(sizeof(Payload)))
        return false;
    std::string m(data, length);
    std::memcpy(out, m.data(), sizeof *out);
    std::uint32_t sum = out->sum;
    Payload zero = *out;
    zero.sum = 0;
    std::memcpy(m.data(), &zero, sizeof zero);
    return Fnv(reinterpret_cast<const unsigned char*>(m.data()), m.size()) == sum &&
           std::string(data, length) == MakeMessage(out->writer, out->counter);
}

// Forks a writer that puts `count` messages with module id 10 + writer.
// Every `pause_every` messages it sleeps a little, so that readers keep up.
pid_t StartWriter(std::uint32_t writer, std::uint32_t count, int pause_every = 0) {
    pid_t pid = fork();
    if (pid < 0)
        std::abort();  // never let -1 reach kill()
    if (pid != 0)
        return pid;
    SHM_INFO r{};
    if (tport_attach(&r, kKey) != 0)
        _exit(2);
    MSG_LOGO logo{1, static_cast<unsigned char>(10 + writer), 6};
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string m = MakeMessage(writer, i);
        if (tport_putmsg(&r, &logo, static_cast<long>(m.size()), m.data()) != PUT_OK)
            _exit(3);
        if (pause_every > 0 && i % pause_every == 0)
            usleep(200);
    }
    tport_detach(&r);
    _exit(0);
}

int Wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// What a reader saw of each writer.
struct Tally {
    std::vector<std::int64_t> last;  // last counter received, -1 before the first
    std::vector<std::uint64_t> received, missed;
    std::uint64_t torn = 0, out_of_order = 0, unreported_gaps = 0, miss_reports = 0;

    explicit Tally(std::size_t writers) : last(writers, -1), received(writers), missed(writers) {}

    // Checks one message got with status rc and sequence number seq.
    void Take(int rc, const char* data, long length, unsigned char seq) {
        Payload p;
        if (!Intact(data, length, &p) || p.writer >= last.size()) {
            ++torn;
            return;
        }
        if (rc == GET_MISS_LAPPED || rc == GET_MISS_SEQGAP)
            ++miss_reports;
        std::int64_t expected = last[p.writer] + 1;
        if (p.counter < expected) {
            ++out_of_order;  // a duplicate or a step back
            return;
        }
        if (p.counter > expected) {
            missed[p.writer] += p.counter - expected;
            // A logo's first message cannot tell what came before it.
            bool seen = last[p.writer] >= 0;
            if (seen && rc != GET_MISS_LAPPED && rc != GET_MISS_SEQGAP)
                ++unreported_gaps;
        }
        if (seq != (p.counter & 0xff))
            ++out_of_order;
        last[p.writer] = p.counter;
        ++received[p.writer];
    }
};

// Reads until every writer has exited and the ring is drained.
void ReadAll(SHM_INFO* r, const std::vector<pid_t>& writers, Tally* tally,
             std::vector<int>* statuses) {
    std::vector<char> buf(4096);
    std::vector<bool> done(writers.size(), false);
    std::size_t finished = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < deadline) {
        MSG_LOGO logo;
        long len;
        unsigned char seq;
        int rc = tport_getmsg(r, &kAny, 1, &logo, &len, buf.data(), 4096, &seq);
        if (rc != GET_NONE) {
            ASSERT_NE(rc, GET_ERROR) << tport_error();
            ASSERT_NE(rc, GET_TOOBIG);
            tally->Take(rc, buf.data(), len, seq);
            continue;
        }
        if (finished == writers.size())
            return;
        for (std::size_t i = 0; i < writers.size(); ++i) {
            int status = 0;
            if (!done[i] && waitpid(writers[i], &status, WNOHANG) == writers[i]) {
                done[i] = true;
                ++finished;
                (*statuses)[i] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        if (finished < writers.size())
            usleep(50);
    }
    FAIL() << "reader timed out";
}

TEST(Reliability, FourWritersOneReaderNothingTornOrDuplicated) {
    RingNamespace ns;
    SHM_INFO ring{};
    ASSERT_EQ(tport_create(&ring, 256 * 1024, kKey), 0) << tport_error();
    constexpr std::uint32_t kCount = 100000;
    std::vector<pid_t> writers;
    for (std::uint32_t w = 0; w < 4; ++w)
        writers.push_back(StartWriter(w, kCount));
    Tally tally(4);
    std::vector<int> statuses(4, -1);
    ReadAll(&ring, writers, &tally, &statuses);
    for (std::uint32_t w = 0; w < 4; ++w) {
        EXPECT_EQ(statuses[w], 0) << "writer " << w;
        // Messages lost after the last one received also count as missed.
        std::uint64_t tail_missed = kCount - 1 - tally.last[w];
        EXPECT_EQ(tally.received[w] + tally.missed[w] + tail_missed, kCount) << "writer " << w;
        EXPECT_GT(tally.received[w], 0u);
    }
    EXPECT_EQ(tally.torn, 0u);
    EXPECT_EQ(tally.out_of_order, 0u);
    EXPECT_EQ(tally.unreported_gaps, 0u);
    tport_destroy(&ring);
}

TEST(Reliability, WriterKilledHoldingTheLockDoesNotStopTheOthers) {
    RingNamespace ns;
    SHM_INFO ring{};
    ASSERT_EQ(tport_create(&ring, 64 * 1024, kKey), 0) << tport_error();

    // Writer 2 dies by SIGKILL half-way through its 500th message, lock held.
    pid_t victim = fork();
    if (victim < 0)
        std::abort();  // never let -1 reach kill()
    if (victim == 0) {
        SHM_INFO r{};
        if (tport_attach(&r, kKey) != 0)
            _exit(2);
        MSG_LOGO logo{1, 12, 6};
        for (std::uint32_t i = 0;; ++i) {
            if (i == 500)
                kvring::g_put_hook = [] { raise(SIGKILL); };
            std::string m = MakeMessage(2, i);
            tport_putmsg(&r, &logo, static_cast<long>(m.size()), m.data());
        }
    }
    ASSERT_EQ(Wait(victim), 128 + SIGKILL);

    std::vector<pid_t> writers{StartWriter(0, 20000, 50), StartWriter(1, 20000, 50)};
    Tally tally(3);
    std::vector<int> statuses(2, -1);
    ReadAll(&ring, writers, &tally, &statuses);
    EXPECT_EQ(statuses[0], 0);
    EXPECT_EQ(statuses[1], 0);
    EXPECT_EQ(tally.torn, 0u);
    EXPECT_EQ(tally.out_of_order, 0u);
    // The killed writer's half-written message was never published.
    EXPECT_LE(tally.last[2], 499);
    // Both writers put all their messages past the dead writer's lock (they
    // ended), and the reader got some of each; on a busy machine it may be
    // lapped at the end, so every message is either received or missed.
    for (int w = 0; w < 2; ++w) {
        EXPECT_GT(tally.received[w], 0u) << "writer " << w << " did not carry on";
        const std::uint64_t tailMissed = 19999 - tally.last[w];
        EXPECT_EQ(tally.received[w] + tally.missed[w] + tailMissed, 20000u) << "writer " << w;
    }
    auto* h = static_cast<kvring::Header*>(ring.addr);
    EXPECT_EQ(h->recoveries, 1u);

    // Kill a busy writer at random moments; the ring stays usable each time.
    for (int round = 0; round < 20; ++round) {
        pid_t busy = StartWriter(2, 1u << 30);
        usleep(1000 + round * 300);
        kill(busy, SIGKILL);
        ASSERT_EQ(Wait(busy), 128 + SIGKILL);
    }
    tport_flush(&ring);
    std::string m = MakeMessage(0, 0);
    MSG_LOGO logo{1, 10, 6};
    ASSERT_EQ(tport_putmsg(&ring, &logo, static_cast<long>(m.size()), m.data()), PUT_OK);
    char buf[512];
    long len;
    Payload p;
    ASSERT_EQ(tport_getmsg(&ring, &kAny, 1, &logo, &len, buf, sizeof buf, nullptr), GET_OK);
    EXPECT_TRUE(Intact(buf, len, &p));
    tport_destroy(&ring);
}

TEST(Reliability, LappedReaderOnSmallRingReportsMissAndReadsIntact) {
    RingNamespace ns;
    SHM_INFO ring{};
    ASSERT_EQ(tport_create(&ring, 4096, kKey), 0) << tport_error();
    std::vector<pid_t> writers{StartWriter(0, 50000)};
    Tally tally(1);
    std::vector<int> statuses(1, -1);
    // A slow reader: it sleeps now and then, so the writer laps it.
    std::vector<char> buf(4096);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    int status = 0;
    bool writer_done = false;
    while (std::chrono::steady_clock::now() < deadline) {
        MSG_LOGO logo;
        long len;
        unsigned char seq;
        int rc = tport_getmsg(&ring, &kAny, 1, &logo, &len, buf.data(), 4096, &seq);
        if (rc == GET_NONE) {
            if (writer_done)
                break;
            writer_done = waitpid(writers[0], &status, WNOHANG) == writers[0];
            continue;
        }
        tally.Take(rc, buf.data(), len, seq);
        if (tally.received[0] % 500 == 0)
            usleep(2000);
    }
    ASSERT_TRUE(writer_done);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(tally.torn, 0u);
    EXPECT_EQ(tally.out_of_order, 0u);
    EXPECT_EQ(tally.unreported_gaps, 0u);
    EXPECT_GT(tally.missed[0], 0u);
    EXPECT_GT(tally.miss_reports, 0u);
    EXPECT_EQ(tally.last[0], 49999);  // the newest message is read after the last lap
    tport_destroy(&ring);
}

TEST(Reliability, TooBigForReaderOnceThenNextMessageFromAnotherProcess) {
    RingNamespace ns;
    SHM_INFO ring{};
    ASSERT_EQ(tport_create(&ring, 64 * 1024, kKey), 0) << tport_error();
    pid_t child = fork();
    if (child < 0)
        std::abort();  // never let -1 reach kill()
    if (child == 0) {
        SHM_INFO r{};
        if (tport_attach(&r, kKey) != 0)
            _exit(2);
        MSG_LOGO logo{2, 20, 6};
        std::string big(5000, 'B');
        tport_putmsg(&r, &logo, static_cast<long>(big.size()), big.data());
        tport_putmsg(&r, &logo, 4, "next");
        _exit(0);
    }
    ASSERT_EQ(Wait(child), 0);
    char buf[100];
    MSG_LOGO logo;
    long len = 0;
    EXPECT_EQ(tport_getmsg(&ring, &kAny, 1, &logo, &len, buf, sizeof buf, nullptr), GET_TOOBIG);
    EXPECT_EQ(len, 5000);
    EXPECT_EQ(logo.mod, 20);
    EXPECT_EQ(tport_getmsg(&ring, &kAny, 1, &logo, &len, buf, sizeof buf, nullptr), GET_OK);
    EXPECT_EQ(std::string(buf, len), "next");
    EXPECT_EQ(tport_getmsg(&ring, &kAny, 1, &logo, &len, buf, sizeof buf, nullptr), GET_NONE);
    tport_destroy(&ring);
}

}  // namespace

namespace {

// Sizes in the header overwritten while attached: every call says so and
// none follows them out of the mapping.
TEST(Reliability, HeaderDamagedWhileAttachedIsReportedNotFollowed) {
    RingNamespace ns;
    SHM_INFO ring{};
    ASSERT_EQ(tport_create(&ring, 4096, kKey), 0) << tport_error();
    SHM_INFO reader{};
    ASSERT_EQ(tport_attach(&reader, kKey), 0);
    ASSERT_EQ(kvtest::Put(&ring, {3, 7, 6}, "before"), PUT_OK);
    auto* h = static_cast<kvring::Header*>(ring.addr);
    const std::uint64_t nbytes = h->nbytes, offset = h->data_offset;
    struct Damage {
        std::uint64_t nbytes, offset;
    };
    for (Damage d : {Damage{std::uint64_t{1} << 40, offset}, Damage{nbytes, std::uint64_t{1} << 40},
                     Damage{8, offset}}) {
        h->nbytes = d.nbytes;
        h->data_offset = d.offset;
        EXPECT_EQ(kvtest::Get(&reader).status, GET_ERROR);
        EXPECT_NE(std::string(tport_error()).find("damaged header"), std::string::npos);
        EXPECT_EQ(kvtest::Put(&ring, {3, 7, 6}, "during"), PUT_ERROR);
        TPORT_INFO info;
        EXPECT_EQ(tport_info(&reader, &info), -1);
        EXPECT_EQ(tport_flush(&reader), -1);
    }
    h->nbytes = nbytes;
    h->data_offset = offset;
    kvtest::Got got = kvtest::Get(&reader);
    EXPECT_EQ(got.status, GET_OK);
    EXPECT_EQ(got.text, "before");
    tport_detach(&reader);
    tport_destroy(&ring);
}

// The ring's file cut short: the handle is told to attach afresh before it
// touches the pages that are gone, and attaching refuses what is left.
TEST(Reliability, BackingFileCutShortIsToldBeforeItIsTouched) {
    RingNamespace ns;
    SHM_INFO ring{};
    ASSERT_EQ(tport_create(&ring, 64 * 1024, kKey), 0) << tport_error();
    EXPECT_EQ(tport_replaced(&ring), 0);
    std::string file = "/dev/shm/kvring." + ns.name() + "." + std::to_string(kKey);
    ASSERT_EQ(truncate(file.c_str(), 4096), 0);
    EXPECT_EQ(tport_replaced(&ring), 1);
    SHM_INFO late{};
    EXPECT_EQ(tport_attach(&late, kKey), -1);
    EXPECT_NE(std::string(tport_error()).find("is not a ring"), std::string::npos);
    tport_detach(&ring);
    tport_remove(kKey);
}

}  // namespace
