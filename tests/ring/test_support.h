// Helpers shared by the ring, ringtool and arcfeed tests: a unique ring
// namespace per test, a scratch directory, and running a program with input.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "transport.h"

namespace kvtest {

// Gives the test its own KV_RING_NAMESPACE and removes its rings at the end.
class RingNamespace {
  public:
    RingNamespace() {
        static std::atomic<int> counter{0};
        // A random part too: rings a killed run left under a process id used
        // again must not stand in the way.
        name_ = "t" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" +
                std::to_string(std::random_device{}() % 1000000);
        setenv("KV_RING_NAMESPACE", name_.c_str(), 1);
    }
    ~RingNamespace() {
        long keys[256];
        int n = tport_list(keys, 256);
        for (int i = 0; i < n && i < 256; ++i)
            tport_remove(keys[i]);
        unsetenv("KV_RING_NAMESPACE");
    }
    const std::string& name() const { return name_; }

  private:
    std::string name_;
};

// A fresh directory under the system's temporary directory, removed at the end.
class ScratchDir {
  public:
    ScratchDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kvringXXXXXX").string();
        path_ = mkdtemp(tmpl.data());
    }
    ~ScratchDir() { std::filesystem::remove_all(path_); }
    std::string Write(const std::string& name, const std::string& text) const {
        std::string p = (path_ / name).string();
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    std::string path() const { return path_.string(); }

  private:
    std::filesystem::path path_;
};

inline const MSG_LOGO kAny{WILD, WILD, WILD};

// One tport_getmsg: its status, and the message where one was copied.
struct Got {
    int status;
    MSG_LOGO logo;
    std::string text;
    long length;
    unsigned char seq;
};

inline Got Get(SHM_INFO* r, const MSG_LOGO& filter = kAny, long maxsize = 65536) {
    Got g{};
    std::vector<char> buf(maxsize + 1);
    g.status = tport_getmsg(r, &filter, 1, &g.logo, &g.length, buf.data(), maxsize, &g.seq);
    if (g.status != GET_NONE && g.status != GET_TOOBIG && g.status != GET_ERROR &&
        g.status != GET_DAMAGED) {
        g.text.assign(buf.data(), g.length);
    }
    return g;
}

inline int Put(SHM_INFO* r, MSG_LOGO logo, const std::string& text) {
    return tport_putmsg(r, &logo, static_cast<long>(text.size()), text.data());
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Result {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

// In a child: runs argv (no shell, no path search); never returns.
[[noreturn]] inline void Exec(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

// Runs argv with the given standard input and the current environment; stops
// it after timeout_s seconds.
inline Result Run(const std::vector<std::string>& argv, const std::string& input = "",
                  int timeout_s = 30) {
    ScratchDir dir;
    std::string in = dir.Write("stdin", input);
    std::string out = dir.path() + "/stdout", err = dir.path() + "/stderr";
    pid_t pid = fork();
    if (pid < 0)
        std::abort();  // never let -1 reach kill()
    if (pid == 0) {
        if (!freopen(in.c_str(), "r", stdin) || !freopen(out.c_str(), "w", stdout) ||
            !freopen(err.c_str(), "w", stderr)) {
            _exit(126);
        }
        alarm(timeout_s);
        Exec(argv);
    }
    Result r;
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = ReadFile(out);
    r.err = ReadFile(err);
    return r;
}

}  // namespace kvtest
