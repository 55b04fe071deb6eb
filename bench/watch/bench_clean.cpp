// Many small files, in several hundred folders or in one flat folder: listing,
// candidate list and sort beside `find -printf | sort -n`, then deleting the
// oldest half beside `xargs rm` on the same files (in a copy of the tree)
// and beside a bare unlink of each path (in another copy).
// Prints times, ratios and the peak memory of each side, from one run; the
// listing's memory is the growth of this process's peak resident set over
// its size before the first listing, per listed file.
//
//   bench_clean [--files N] [--dirs D | --flat] [--tmp DIR]
//
// Without --dirs or --flat, both layouts run, 400 folders and flat, each in a
// fresh process of its own so that neither sees the other's memory.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "watch/Cleaning.h"

extern char** environ;

namespace {

using Steady = std::chrono::steady_clock;
namespace fs = std::filesystem;
using korvane::Candidate;
using korvane::FileListing;

double Seconds(Steady::time_point since) {
    return std::chrono::duration<double>(Steady::now() - since).count();
}

// Modification time of file i: a permutation of 0..n-1 seconds, so that the
// oldest files are spread over every folder.
time_t TimeOf(long i, long n) {
    return 1000000000 + static_cast<time_t>((static_cast<unsigned long long>(i) * 7919ULL) %
                                            static_cast<unsigned long long>(n));
}

std::string FolderName(long d) {
    char name[32];
    std::snprintf(name, sizeof name, "d%04ld", d);
    return name;
}

std::string FileName(long i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%07ld.dat", i);
    return name;
}

void MakeOne(int folderFd, long i, long n) {
    std::string name = FileName(i);
    int fd = openat(folderFd, name.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, "12345678", 8) != 8) {
        std::perror("create");
        std::exit(1);
    }
    timespec times[2] = {{TimeOf(i, n), 0}, {TimeOf(i, n), 0}};
    futimens(fd, times);
    close(fd);
}

// Creates the files whose numbers pass keep(i); file i lives in folder
// i % dirs, or in root itself when dirs is 0.
template <typename Keep>
void MakeTree(const std::string& root, long files, long dirs, Keep keep) {
    for (long d = 0; d < std::max(dirs, 1L); ++d) {
        std::string folder = dirs == 0 ? root : root + "/" + FolderName(d);
        mkdir(folder.c_str(), 0755);
        int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (long i = d; i < files; i += std::max(dirs, 1L)) {
            if (keep(i)) {
                MakeOne(fd, i, files);
            }
        }
        close(fd);
    }
}

// A field of /proc/self/status in kilobytes (VmRSS now, VmHWM its peak).
long StatusKilobytes(const char* field) {
    FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    long value = -1;
    const std::size_t length = std::strlen(field);
    while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            value = std::atol(line + length + 1);
        }
    }
    if (status != nullptr) {
        std::fclose(status);
    }
    return value;
}

// Runs argv with stdin and stdout redirected (-1 keeps them); returns the pid.
pid_t Spawn(std::vector<std::string> args, int in, int out, std::vector<int> closeFds = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in >= 0) {
        posix_spawn_file_actions_adddup2(&actions, in, 0);
    }
    if (out >= 0) {
        posix_spawn_file_actions_adddup2(&actions, out, 1);
    }
    for (int fd : closeFds) {
        posix_spawn_file_actions_addclose(&actions, fd);
    }
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::perror(argv[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits for the child; its peak memory in kilobytes goes to peak when given.
void Wait(pid_t pid, long* peak = nullptr) {
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    if (peak != nullptr) {
        *peak = std::max(*peak, usage.ru_maxrss);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "child %d failed\n", static_cast<int>(pid));
        std::exit(1);
    }
}

// Peak memory of the child that needed most. A child started while this
// process was large reports this process's size, so only the first round,
// which runs before any listing here, counts.
double FindAndSort(const std::string& root, long* peak) {
    int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        std::exit(1);
    }
    Steady::time_point start = Steady::now();
    pid_t find = Spawn({"find", root, "-type", "f", "-printf", "%T@ %s %p\n"}, -1, pipeFds[1]);
    pid_t sort = Spawn({"sort", "-n"}, pipeFds[0], devNull);
    close(pipeFds[0]);
    close(pipeFds[1]);
    Wait(find, peak);
    Wait(sort, peak);
    double elapsed = Seconds(start);
    close(devNull);
    return elapsed;
}

struct Listed {
    FileListing listing;
    std::vector<Candidate> candidates;
};

double ListAndSort(const std::string& root, Listed& out) {
    korvane::DirProperties dir;
    dir.sPath = root;
    dir.IncludeSubdirectories = true;
    Steady::time_point start = Steady::now();
    if (!out.listing.List(root, dir.FileMask, false)) {
        std::fprintf(stderr, "listing failed\n");
        std::exit(1);
    }
    out.candidates = korvane::BuildCandidateList(out.listing, dir);
    korvane::SortByTime(out.candidates);
    return Seconds(start);
}

}  // namespace

// Runs both layouts, each in a fresh process started while this one is small.
int RunBothLayouts(const char* self, long files, const std::string& tmp) {
    int status = 0;
    for (const char* layout : {"--dirs", "--flat"}) {
        std::vector<std::string> args = {self,    "--files", std::to_string(files),
                                         "--tmp", tmp,       layout};
        if (std::string(layout) == "--dirs") {
            args.push_back("400");
        }
        pid_t pid = Spawn(args, -1, -1);
        int childStatus = 0;
        waitpid(pid, &childStatus, 0);
        if (!WIFEXITED(childStatus) || WEXITSTATUS(childStatus) != 0) {
            status = 1;
        }
        std::fflush(stdout);
    }
    return status;
}

int main(int argc, char** argv) {
    long files = 1000000;
    long dirs = -1;  // both layouts
    std::string tmp = fs::temp_directory_path().string();
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--flat") {
            dirs = 0;
        } else if (option == "--files" && i + 1 < argc) {
            files = std::atol(argv[++i]);
        } else if (option == "--dirs" && i + 1 < argc) {
            dirs = std::atol(argv[++i]);
        } else if (option == "--tmp" && i + 1 < argc) {
            tmp = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: bench_clean [--files N] [--dirs D | --flat] [--tmp DIR]\n");
            return 2;
        }
    }
    if (files < 2 || dirs < -1) {
        std::fprintf(stderr, "need at least 2 files and no negative count of folders\n");
        return 2;
    }
    if (dirs < 0) {
        return RunBothLayouts("/proc/self/exe", files, tmp);
    }
    std::string root = tmp + "/bench_clean." + std::to_string(getpid());
    mkdir(root.c_str(), 0755);

    Steady::time_point start = Steady::now();
    MakeTree(root, files, dirs, [](long) { return true; });
    if (dirs == 0) {
        std::printf("tree: %ld files in one flat folder %s, made in %.1f s\n", files, root.c_str(),
                    Seconds(start));
    } else {
        std::printf("tree: %ld files in %ld folders under %s, made in %.1f s\n", files, dirs,
                    root.c_str(), Seconds(start));
    }

    // Listing: alternate the two sides, best of three each. The listing's
    // memory: peak resident set after the rounds less the resident set before.
    double ours = 1e9, theirs = 1e9;
    long findSortPeak = 0;
    const long before = StatusKilobytes("VmRSS");
    for (int round = 0; round < 3; ++round) {
        theirs = std::min(theirs, FindAndSort(root, round == 0 ? &findSortPeak : nullptr));
        Listed listed;
        ours = std::min(ours, ListAndSort(root, listed));
    }
    const long peak = StatusKilobytes("VmHWM");
    std::printf("list + candidates + sort: %.3f s   find | sort -n: %.3f s   ratio %.2f\n", ours,
                theirs, ours / theirs);
    std::printf(
        "peak memory: korvane %ld kB (%ld kB before the listing): %.1f bytes per listed file   "
        "find | sort %ld kB (largest child)\n",
        peak, before, static_cast<double>(peak - before) * 1024.0 / static_cast<double>(files),
        findSortPeak);

    // Deleting the oldest half: the same files in the same order, by xargs rm
    // in this tree, by the cleaning in a copy of it and by a bare unlink of
    // each path in a third copy (what any deletion of these files costs at
    // least), slice by slice, the three taking turns at going first, so that
    // each shares the machine's ups and downs. The copies are written out
    // before the deletions start: a file whose blocks are still only in memory
    // is deleted much faster, which would favour the copy made last.
    const std::string copy = root + ".copy";
    const std::string floorCopy = root + ".unlink";
    for (const std::string& tree : {copy, floorCopy}) {
        mkdir(tree.c_str(), 0755);
        MakeTree(tree, files, dirs, [](long) { return true; });
    }
    int rootFd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0 || syncfs(rootFd) != 0) {
        std::perror("syncfs");
        return 1;
    }
    close(rootFd);
    const long half = files / 2;
    const int slices = 12;
    Listed theirsListed, oursListed, floorListed;
    ListAndSort(root, theirsListed);
    ListAndSort(copy, oursListed);
    ListAndSort(floorCopy, floorListed);
    korvane::CleaningPasses passes(oursListed.listing, oursListed.candidates, 0);
    double unlinkOnly = 0;
    ours = theirs = 0;
    for (int slice = 0; slice < slices; ++slice) {
        const long from = half * slice / slices, to = half * (slice + 1) / slices;
        auto runRm = [&] {
            std::string list = root + ".list";
            FILE* out = std::fopen(list.c_str(), "w");
            for (long k = from; k < to; ++k) {
                std::fputs(
                    theirsListed.listing.CandidatePath(theirsListed.candidates[k].Entry).c_str(),
                    out);
                std::fputc('\0', out);
            }
            std::fclose(out);
            int in = open(list.c_str(), O_RDONLY | O_CLOEXEC);
            Steady::time_point began = Steady::now();
            Wait(Spawn({"xargs", "-0", "rm", "--"}, in, -1));
            theirs += Seconds(began);
            close(in);
            std::remove(list.c_str());
        };
        auto runOurs = [&] {
            Steady::time_point began = Steady::now();
            passes.TrimToFileCount(static_cast<int32_t>(files - to));
            ours += Seconds(began);
        };
        auto runUnlink = [&] {
            std::vector<std::string> paths;
            paths.reserve(static_cast<std::size_t>(to - from));
            for (long k = from; k < to; ++k) {
                paths.push_back(floorListed.listing.CandidatePath(floorListed.candidates[k].Entry));
            }
            Steady::time_point began = Steady::now();
            for (const std::string& path : paths) {
                if (unlink(path.c_str()) != 0) {
                    std::perror(path.c_str());
                    std::exit(1);
                }
            }
            unlinkOnly += Seconds(began);
        };
        const std::function<void()> sides[] = {runRm, runOurs, runUnlink};
        for (int turn = 0; turn < 3; ++turn) {
            sides[(slice + turn) % 3]();
        }
    }
    long left = 0;
    for (const Candidate& candidate : oursListed.candidates) {
        left += candidate.Deleted ? 0 : 1;
    }
    if (left != files - half) {
        std::fprintf(stderr, "deleted %ld, expected %ld\n", files - left, half);
        return 1;
    }
    std::printf("delete oldest %ld: %.3f s   xargs rm: %.3f s   ratio %.2f\n", half, ours, theirs,
                ours / theirs);
    std::printf("  unlink of each path alone: %.3f s, ratio %.2f of xargs rm; korvane %.2f of it\n",
                unlinkOnly, unlinkOnly / theirs, ours / unlinkOnly);

    for (const std::string& tree : {root, copy, floorCopy}) {
        fs::remove_all(tree);
    }
    return 0;
}
