// A ring of Earthworm's format that another user made with mode 660, seen by a third user: the
// configuration check, the service's wait for the rings and ringtool list each say that it
// exists but refuses this user, with its owner, group and mode, where they said "missing",
// waited without a word or listed nothing.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "../foundations/TempDir.h"
#include "../foundations/Unprivileged.h"
#include "../support/RunCommand.h"
#include "transport.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr uid_t kMaker = testing::kNobody;  // makes the rings, as a start-up program's user
constexpr uid_t kOther = 65533;             // looks at them: neither their owner nor in their group

bool Free(long key) {
    return shmget(static_cast<key_t>(key), 0, 0) < 0 && semget(static_cast<key_t>(key), 1, 0) < 0;
}

std::string UserName(uid_t uid) {
    const passwd* entry = getpwuid(uid);
    return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

std::string GroupName(gid_t gid) {
    const group* entry = getgrgid(gid);
    return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

class DeniedRing : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root to act as two other users";
        }
        KV_SKIP_WITHOUT_UNPRIVILEGED_CHILD(testing::kNobody);
        KV_SKIP_WITHOUT_UNPRIVILEGED_CHILD(kOther);
        // The other user runs the programs from the build tree: a folder above it closed to
        // others (as mktemp -d makes one) leaves nothing to test.
        for (const char* program : {"tools/korvane-check-config/korvane-check-config",
                                    "manager/app/korvane", "tools/ringtool/ringtool"}) {
            const std::string path = Bin(program);
            if (testing::InUnprivilegedChild(
                    [&] { return ::access(path.c_str(), X_OK) == 0 ? 0 : 1; }, kOther) != 0) {
                GTEST_SKIP() << "uid " << kOther << " cannot run " << path
                             << ": a folder above the build tree is closed to others";
            }
        }
        setenv("KV_RING_FORMAT", "earthworm", 1);
        // Keys no other run holds: the demonstration's four rings and a flag ring of its own,
        // so that no flag ring of another installation is touched. Runs take whole blocks of
        // five, and the block is a run's once its first ring is made (WAVE_RING, by the maker,
        // with the ring layer's mode 660): a run that made none takes the next free block.
        auto make = [this] {
            return testing::InUnprivilegedChild(
                [this] {
                    SHM_INFO ring{};
                    if (tport_create(&ring, 1024 * 1024, key_) != 0) {
                        return 1;
                    }
                    tport_detach(&ring);
                    return 0;
                },
                kMaker);
        };
        auto blockFree = [this] {
            for (long k = key_; k < key_ + 5; ++k) {
                if (!Free(k)) {
                    return false;
                }
            }
            return true;
        };
        key_ = 20000 + getpid() % 1800 * 5;
        for (int tries = 0; !made_ && tries < 1800; ++tries) {
            if (blockFree()) {
                const int made = make();
                ASSERT_NE(made, 120) << "the child could not become the maker's user";
                made_ = made == 0;
            }
            if (!made_) {
                key_ = key_ + 5 < 29000 ? key_ + 5 : 20000;
            }
        }
        ASSERT_TRUE(made_) << "no free block of ring keys";
        fs::permissions(dir_.path(), fs::perms(0777));  // the two users write their output here
        fs::copy(std::string(std::getenv("KV_SOURCE_DIR")) + "/demo/params", params_);
        std::ifstream in(params_ + "/earthworm.d");
        std::string names((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        long next = key_;
        for (const char* ring : {"WAVE_RING", "PICK_RING", "HYPO_RING", "STATUS_RING"}) {
            std::smatch found;
            ASSERT_TRUE(std::regex_search(
                names, found, std::regex(std::string("Ring\\s+") + ring + "\\s+(\\d+)")))
                << ring;
            names.replace(found.position(1), found.length(1), std::to_string(next++));
        }
        std::ofstream(params_ + "/earthworm.d", std::ios::trunc)
            << names << "Ring FLAG_RING " << next << "\n";
        fs::create_directory(dir_ / "log");
        for (const std::string& dir : {params_, dir_ / "log"}) {
            fs::permissions(dir, fs::perms(0777));
        }
    }

    void TearDown() override {
        if (made_) {
            tport_remove(key_);
        }
        setenv("KV_RING_FORMAT", "own", 1);
    }

    // The command as the other user, in the installation's environment; its exit status and
    // what it wrote.
    testing::CommandOutcome AsOther(const std::string& command) const {
        const std::string output = dir_ / "out.txt";
        fs::remove(output);
        const std::string env =
            "env -i PATH=/usr/bin:/bin KV_RING_FORMAT=earthworm EW_PARAMS=" + params_ +
            " EW_LOG=" + (dir_ / "log") + " EW_INSTALLATION=INST_DEMO ";
        testing::CommandOutcome run;
        run.status = testing::InUnprivilegedChild(
            [&] {
                const testing::CommandOutcome inner = testing::RunCommand(env + command);
                std::ofstream(output) << inner.output;
                return inner.status < 0 ? 119 : std::min(inner.status, 119);
            },
            kOther);
        run.output = TempDir::Read(output);
        return run;
    }

    // What the listings say of WAVE_RING.
    std::string Denied() const {
        return "exists, but permission denied: owner " + UserName(kMaker) + ", group " +
               GroupName(kMaker) + ", mode 660";
    }

    std::string Bin(const std::string& path) const {
        return std::string(std::getenv("KV_BINARY_DIR")) + "/" + path;
    }

    TempDir dir_;
    std::string params_ = dir_ / "params";
    long key_ = 0;
    bool made_ = false;
};

TEST_F(DeniedRing, TheCheckNamesTheOwnerAndModeAsAProblem) {
    const auto [status, output] =
        AsOther(Bin("tools/korvane-check-config/korvane-check-config") + " qzKorvane.ini");
    EXPECT_EQ(status, 1) << output;
    char row[128];
    std::snprintf(row, sizeof row, "  WAVE_RING            %ld    1024k   ", key_);
    EXPECT_NE(output.find(row + Denied() + "\n"), std::string::npos) << output;
    EXPECT_NE(output.find("\n  ring WAVE_RING (key " + std::to_string(key_) + ") " + Denied() +
                          "; this process runs as user " + UserName(kOther) + " (uid " +
                          std::to_string(kOther) + "), group " + GroupName(kOther) +
                          ": Korvane running so reads nothing from it"),
              std::string::npos)
        << output;
    // The rings nobody made are missing, and no problem of their own.
    EXPECT_NE(output.find("PICK_RING"), std::string::npos);
    EXPECT_EQ(output.find("ring PICK_RING (key"), std::string::npos) << output;
}

TEST_F(DeniedRing, TheServiceSaysWhyItWaitsInItsLogAndOnStandardError) {
    // The service waits until a signal ends it; the end comes once the line is there.
    const auto [status, output] = AsOther(testing::UntilSaid(
        Bin("manager/app/korvane") + " --headless --wait-for-rings qzKorvane.ini",
        dir_ / "wait.txt", "Waiting for the installation"));
    const std::string line =
        "Waiting for the installation's rings before supervising: WAVE_RING (" + Denied() +
        "), PICK_RING, HYPO_RING, STATUS_RING";
    EXPECT_NE(output.find("korvane: " + line + "\n"), std::string::npos) << output;
    std::string log;
    for (const auto& entry : fs::directory_iterator(dir_ / "log")) {
        log += TempDir::Read(entry.path());
    }
    EXPECT_NE(log.find(line), std::string::npos) << log;
}

TEST_F(DeniedRing, RingtoolListShowsTheRingWithItsOwnerAndMode) {
    const auto [status, output] = AsOther(Bin("tools/ringtool/ringtool") + " list");
    EXPECT_EQ(status, 0) << output;
    char row[128];
    std::snprintf(row, sizeof row, "%-10ld %-20s ", key_, "WAVE_RING");
    EXPECT_NE(output.find(row + Denied() + "\n"), std::string::npos) << output;
    // Its maker's user sees it as it is.
    const std::string own = dir_ / "own.txt";
    ASSERT_EQ(testing::InUnprivilegedChild(
                  [&] {
                      const testing::CommandOutcome run =
                          testing::RunCommand("env KV_RING_FORMAT=earthworm EW_PARAMS=" + params_ +
                                              " " + Bin("tools/ringtool/ringtool") + " list");
                      std::ofstream(own) << run.output;
                      return run.status;
                  },
                  kMaker),
              0);
    EXPECT_EQ(TempDir::Read(own).find("permission denied"), std::string::npos)
        << TempDir::Read(own);
    EXPECT_NE(TempDir::Read(own).find(row), std::string::npos) << TempDir::Read(own);
}

}  // namespace
}  // namespace korvane
