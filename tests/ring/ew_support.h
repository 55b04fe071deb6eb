// Helpers of the Earthworm ring format tests: keys no parallel run can meet,
// a name-file folder naming the flag ring, the peer program as a child.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../support/Until.h"
#include "ewconfig.h"
#include "test_support.h"

// Present when a sanitizer is linked in.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace kvtest {

inline std::string PeerPath() {
#ifdef EW_PEER
    return EW_PEER;
#else
    return "";
#endif
}

#define SKIP_WITHOUT_PEER()                                                              \
    do {                                                                                 \
        if (kvtest::PeerPath().empty() || access(kvtest::PeerPath().c_str(), X_OK) != 0) \
            GTEST_SKIP() << "Earthworm peer not built";                                  \
    } while (0)

// Removes the System V segment and semaphore of a key, when there are any.
inline void RemoveSysV(long key) {
    int shm = shmget(static_cast<key_t>(key), 0, 0);
    if (shm >= 0)
        shmctl(shm, IPC_RMID, nullptr);
    int sem = semget(static_cast<key_t>(key), 1, 0);
    if (sem >= 0)
        semctl(sem, 0, IPC_RMID);
}

// The keys of the live EwKeys, for the crash handler below.
struct LiveKeys {
    long keys[64];
    std::atomic<int> count{0};
};
inline LiveKeys& Live() {
    static LiveKeys live;
    return live;
}

// A test that aborts, or that a sanitizer ends, runs no destructor: its
// System V segments would outlive it. These remove them first (with plain
// system calls only).
inline void RemoveLive() {
    LiveKeys& live = Live();
    for (int i = 0; i < live.count.load(); ++i)
        RemoveSysV(live.keys[i]);
}
inline void RemoveOnAbort(int sig) {
    RemoveLive();
    signal(sig, SIG_DFL);
    raise(sig);
}

// Chooses the Earthworm format and `count` ring keys plus a flag-ring key that
// no other run uses: derived from the process id and each checked free by an
// exclusive creation of both segment and semaphore. Writes a name-file folder
// (EW_PARAMS) naming the flag ring, tells the peer its key, and removes every
// segment and semaphore of these keys at the end, also after a failure.
class EwKeys {
  public:
    explicit EwKeys(int count) {
        setenv("KV_RING_FORMAT", "earthworm", 1);
        long next = 1000 + (static_cast<long>(getpid()) * 37) % 30000;
        while (static_cast<int>(keys_.size()) < count + 1) {
            next = next >= 32000 ? 1000 : next + 1;
            if (next == 9999 || !Free(next))
                continue;
            keys_.push_back(next);
        }
        flag_ = keys_.back();
        keys_.pop_back();
        for (long k : keys_)
            Remember(k);
        Remember(flag_);
        signal(SIGABRT, RemoveOnAbort);
        if (__sanitizer_set_death_callback != nullptr)
            __sanitizer_set_death_callback(RemoveLive);
        std::string text = "Ring FLAG_RING " + std::to_string(flag_) + "\n";
        for (size_t i = 0; i < keys_.size(); ++i)
            text += "Ring RING_" + std::to_string(i) + " " + std::to_string(keys_[i]) + "\n";
        params_.Write("earthworm.d", text);
        params_.Write("earthworm_global.d", "");
        setenv("EW_PARAMS", params_.path().c_str(), 1);
        setenv("EW_PEER_FLAG_RING_KEY", std::to_string(flag_).c_str(), 1);
        ReloadNameFiles();
    }
    ~EwKeys() {
        for (long k : keys_)
            RemoveSysV(k);
        RemoveSysV(flag_);
    }
    long operator[](size_t i) const { return keys_[i]; }
    long flag() const { return flag_; }
    const ScratchDir& params() const { return params_; }

  private:
    static void Remember(long key) {
        LiveKeys& live = Live();
        int i = live.count.load();
        if (i < 64) {
            live.keys[i] = key;
            live.count.store(i + 1);
        }
    }
    static bool Free(long key) {
        int shm = shmget(static_cast<key_t>(key), 1, IPC_CREAT | IPC_EXCL | 0600);
        if (shm < 0)
            return false;
        shmctl(shm, IPC_RMID, nullptr);
        int sem = semget(static_cast<key_t>(key), 1, IPC_CREAT | IPC_EXCL | 0600);
        if (sem < 0)
            return false;
        semctl(sem, 0, IPC_RMID);
        return true;
    }
    std::vector<long> keys_;
    long flag_ = 0;
    ScratchDir params_;
};

// The flag ring's words as another process sees them: the flag ring's own
// flag (offset 32), then from offset 40 its two counts and its 256 id slots.
// Empty when there is no flag ring.
inline std::vector<std::int32_t> FlagWords(long key) {
    int id = shmget(static_cast<key_t>(key), 0, 0);
    if (id < 0)
        return {};
    void* addr = shmat(id, nullptr, SHM_RDONLY);
    if (addr == reinterpret_cast<void*>(-1))
        return {};
    const char* seg = static_cast<const char*>(addr);
    std::vector<std::int32_t> w(3 + 256);
    std::memcpy(w.data(), seg + 32, 4);
    std::memcpy(w.data() + 1, seg + 40, (w.size() - 1) * 4);
    shmdt(addr);
    return w;
}
// A program running in the background, its standard output in a file.
class Child {
  public:
    explicit Child(const std::vector<std::string>& argv) {
        out_ = dir_.path() + "/stdout";
        pid_ = fork();
        if (pid_ < 0)
            std::abort();  // never let -1 reach kill()
        if (pid_ == 0) {
            if (!freopen(out_.c_str(), "w", stdout) ||
                !freopen((dir_.path() + "/stderr").c_str(), "w", stderr)) {
                _exit(126);
            }
            Exec(argv);
        }
    }
    ~Child() { Stop(); }
    pid_t pid() const { return pid_; }
    std::string out() const { return ReadFile(out_); }
    bool WaitOutput(const std::string& text, double seconds = 20) const {
        return kvtest::Until(seconds, [&] { return out().find(text) != std::string::npos; });
    }
    // Whether it ended (reaped) within `seconds`.
    bool WaitExit(double seconds = 20) {
        return kvtest::Until(seconds, [&] {
            if (pid_ <= 0)
                return true;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                return true;
            }
            return false;
        });
    }
    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            if (!WaitExit(10) && pid_ > 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
            pid_ = 0;
        }
    }

  private:
    ScratchDir dir_;
    std::string out_;
    pid_t pid_ = 0;
};

#if defined(EW_REAL_DIR) && defined(EW_REAL_OUT)
// Whether the real Earthworm sources are at hand (they live beside the worktree).
inline bool HaveRealEarthworm() {
    return access(EW_REAL_DIR "/build.sh", R_OK) == 0;
}

// A real Earthworm flavour's programs, built by the peer folder's build.sh into
// EW_REAL_OUT/<name> once per build tree: the script does nothing while the
// sources are those it built, and tests that run at once wait for the one
// that builds. The folder (bin/ and environment/ in it), or empty with the
// reason.
inline std::filesystem::path RealEarthworm(const std::string& name, bool fork, std::string* why) {
    if (!HaveRealEarthworm()) {
        *why = "no real Earthworm sources at " EW_REAL_DIR " (../shared is absent)";
        return {};
    }
    const std::filesystem::path out = std::filesystem::path(EW_REAL_OUT) / name;
    std::filesystem::create_directories(out);
    const int lock = open((out.string() + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        *why = "cannot lock " + out.string() + ".lock: " + std::strerror(errno);
        if (lock >= 0)
            close(lock);
        return {};
    }
    std::vector<std::string> argv{"/bin/bash", EW_REAL_DIR "/build.sh", out.string()};
    if (fork)
        argv.push_back("--fork");
    Result r = Run(argv, "", 300);
    close(lock);
    if (r.status != 0 || access((out / "bin/startstop").c_str(), X_OK) != 0) {
        *why = "build.sh failed: " + r.out + r.err;
        return {};
    }
    return out;
}
#endif

}  // namespace kvtest
