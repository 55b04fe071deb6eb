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
#include <string>
#include <vector>

#include "transport.h"

namespace kvtest {

// Gives the test its own KV_RING_NAMESPACE and removes its rings at the end.
class RingNamespace {
  public:
    RingNamespace() {
        static std::atomic<int> counter{0};
        name_ = "t" + std::to_string(getpid()) + "_" + std::to_string(counter++);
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

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Result {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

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
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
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
