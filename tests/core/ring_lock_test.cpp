// The rings' lock: one holder per ring wherever the ring lives, named to the one refused, and
// free again once the holder lets it go.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "core/manager/RingLock.h"

namespace korvane {
namespace {

using State = RingLock::State;

class RingLockTest : public testing::Test {
  protected:
    void SetUp() override {
        // A random part too: rings a killed run left under a process id used again
        // must not stand in the way.
        ns_ = "lock" + std::to_string(getpid()) + "_" +
              std::to_string(std::random_device{}() % 1000000);
        setenv("KV_RING_FORMAT", "own", 1);
        setenv("KV_RING_NAMESPACE", ns_.c_str(), 1);
    }
    std::string ns_;
};

TEST_F(RingLockTest, OneHolderPerRingNamedToTheNext) {
    auto first = std::make_unique<RingLock>(1000);
    ASSERT_EQ(first->Outcome(), State::Held) << first->Error();
    const RingLock second(1000);
    EXPECT_EQ(second.Outcome(), State::HeldByAnother);
    EXPECT_EQ(second.Holder(), getpid());
    EXPECT_EQ(second.Where(), first->Where());
    EXPECT_EQ(RingLock(1005).Outcome(), State::Held);  // another ring

    // Another process is named by its own id.
    const pid_t child = fork();
    if (child == 0) {
        const RingLock mine(1000);
        _exit(mine.Outcome() == State::HeldByAnother && mine.Holder() == getppid() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    first.reset();
    EXPECT_EQ(RingLock(1000).Outcome(), State::Held);
}

// The same key in another place is another ring: another ring namespace, the other format.
TEST_F(RingLockTest, TheSameKeyElsewhereIsAnotherRing) {
    const RingLock here(1000);
    ASSERT_EQ(here.Outcome(), State::Held) << here.Error();
    EXPECT_NE(here.Where().find("own rings in /dev/shm"), std::string::npos) << here.Where();
    EXPECT_NE(here.Where().find("namespace " + ns_ + ", key 1000"), std::string::npos);

    setenv("KV_RING_NAMESPACE", (ns_ + "b").c_str(), 1);
    EXPECT_EQ(RingLock(1000).Outcome(), State::Held);

    // A key of this test's own, since System V rings are shared by everyone on the machine.
    setenv("KV_RING_FORMAT", "earthworm", 1);
    const auto key = static_cast<std::int16_t>(20000 + getpid() % 10000);
    struct stat ipc {};
    ASSERT_EQ(stat("/proc/self/ns/ipc", &ipc), 0);
    const RingLock earthworm(key);
    EXPECT_EQ(earthworm.Where(), "System V IPC namespace " + std::to_string(ipc.st_ino) + ", key " +
                                     std::to_string(key));
    EXPECT_NE(earthworm.Outcome(), State::Failed) << earthworm.Error();
}

}  // namespace
}  // namespace korvane
