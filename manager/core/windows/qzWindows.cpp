#include "core/windows/qzWindows.h"

#include <mntent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace korvane {

namespace {

// Its empty window list makes both searches in qzWindows end with 0, so callers need no special
// case for a machine without a display.
class NullWindowBackend final : public WindowBackend {
  public:
    std::string Name() const override { return "none"; }
    std::vector<WindowHandle> TopWindows() override { return {}; }
    std::optional<std::string> Title(WindowHandle) override { return std::nullopt; }
    WindowOwner Owner(WindowHandle) override { return {}; }
    bool IsIconic(WindowHandle) override { return false; }
    bool IsWindow(WindowHandle) override { return false; }
    bool Minimize(WindowHandle) override { return false; }
    bool Restore(WindowHandle) override { return false; }
    bool BringToFront(WindowHandle) override { return false; }
    bool Close(WindowHandle) override { return false; }
};

// Changes only the bytes a to z, whatever the locale. Bytes of multi-byte UTF-8 characters stay as
// they are, so accented letters still compare with case.
std::string UpperAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

// A failed stat counts as absent, which includes a dangling symbolic link and a directory that may
// not be searched.
bool PathExists(const std::filesystem::path& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The nearest existing ancestor of `path` (itself included), resolved to a
// canonical path; the current directory when there is none.
std::string ExistingCanonicalAncestor(const std::string& path) {
    std::error_code ec;
    std::filesystem::path current = std::filesystem::current_path(ec);
    std::filesystem::path p = path.empty() ? current : std::filesystem::absolute(path, ec);
    // Climbs one level at a time: for /data/new/run1 with only /data present, it tries run1, then
    // new, and stops at /data. The root is its own parent, so the second test keeps the loop from
    // running forever.
    while (!PathExists(p)) {
        std::filesystem::path parent = p.parent_path();
        if (parent.empty() || parent == p) {
            p = current;
            break;
        }
        p = parent;
    }
    char resolved[PATH_MAX];
    // Symbolic links must be resolved before the text comparison with mount points, since a link
    // can lead to another file system.
    if (realpath(p.c_str(), resolved) == nullptr) {
        return p.string();
    }
    return resolved;
}

// The character after the prefix must be a slash: /mnt/data2 is not within /mnt/data, because its
// character at index 9 is 2. The root needs its own case, as it already ends in that slash. A path
// shorter than dir fails the comparison first, so the index stays in range.
bool IsPathWithin(const std::string& path, const std::string& dir) {
    if (dir == "/") {
        return true;
    }
    return path.compare(0, dir.size(), dir) == 0 &&
           (path.size() == dir.size() || path[dir.size()] == '/');
}

}  // namespace

std::unique_ptr<WindowBackend> MakeNullWindowBackend() {
    return std::make_unique<NullWindowBackend>();
}

std::unique_ptr<WindowBackend> MakeWindowBackend() {
    const char* display = std::getenv("DISPLAY");
    // An empty DISPLAY is treated like an unset one.
    if (display != nullptr && display[0] != '\0') {
        if (auto x11 = MakeX11WindowBackend(display)) {
            return x11;
        }
    }
    return MakeNullWindowBackend();
}

qzWindows::qzWindows(std::unique_ptr<WindowBackend> backend, SleepFunction sleep)
    : m_backend(backend ? std::move(backend) : MakeNullWindowBackend()), m_sleep(std::move(sleep)) {
    if (!m_sleep) {
        m_sleep = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
    }
}

void qzWindows::ListTopWindows() {
    m_topWindows = m_backend->TopWindows();
}

WindowHandle qzWindows::FindWindowByTitle(const std::string& first, const std::string& second) {
    ListTopWindows();
    const std::string a = UpperAscii(first);
    const std::string b = UpperAscii(second);
    for (WindowHandle window : m_topWindows) {
        std::optional<std::string> title = m_backend->Title(window);
        if (!title || title->empty()) {
            continue;
        }
        if (title->size() > kMaxTitleBytes) {
            title->resize(kMaxTitleBytes);
        }
        const std::string upper = UpperAscii(*title);
        if (upper.find(a) != std::string::npos && upper.find(b) != std::string::npos) {
            return window;
        }
    }
    return 0;
}

WindowHandle qzWindows::FindWindowByProcess(std::uint32_t processId, std::uint32_t threadId) {
    ListTopWindows();
    for (WindowHandle window : m_topWindows) {
        const WindowOwner owner = m_backend->Owner(window);
        if (owner.threadId == 0) {
            continue;
        }
        if ((threadId == 0 || threadId == owner.threadId) &&
            (processId == 0 || processId == owner.processId)) {
            return window;
        }
    }
    return 0;
}

void qzWindows::CloseProcessWindow(WindowHandle window) {
    if (window == 0) {
        return;
    }
    if (m_backend->IsIconic(window)) {
        RestoreWindow(window);
        for (int waits = 0; waits < kRestoreWaits && m_backend->IsIconic(window); ++waits) {
            m_sleep(kRestoreWait);
        }
    }
    m_backend->Close(window);
}

bool qzWindows::MinimizeWindow(WindowHandle window) {
    return m_backend->Minimize(window);
}

bool qzWindows::RestoreWindow(WindowHandle window) {
    return m_backend->Restore(window);
}

bool qzWindows::BringToFront(WindowHandle window) {
    return m_backend->BringToFront(window);
}

bool qzWindows::IsWindow(WindowHandle window) {
    return window != 0 && m_backend->IsWindow(window);
}

double qzWindows::DriveFreeBytes(const std::string& rootPath) {
    if (rootPath.empty()) {
        return 0;
    }
    struct statvfs fs;
    if (statvfs(rootPath.c_str(), &fs) != 0) {
        return 0;
    }
    // Converted before multiplying, so the product cannot wrap in a narrow integer type: 2,000,000
    // blocks of 4096 bytes give 8,192,000,000.
    return static_cast<double>(fs.f_bavail) * static_cast<double>(fs.f_frsize);
}

std::string qzWindows::DriveRoot(const std::string& path) {
    const std::string target = ExistingCanonicalAncestor(path);
    // The mount point is the longest mount table entry that holds the target.
    std::string best = "/";
    FILE* table = setmntent("/proc/self/mounts", "r");
    if (table == nullptr) {
        return best;
    }
    struct mntent entry;
    char buffer[4096];
    while (getmntent_r(table, &entry, buffer, sizeof buffer) != nullptr) {
        const std::string dir = entry.mnt_dir;
        // With /, /srv and /srv/data mounted, /srv/data/run1 ends with /srv/data, whatever the
        // order of the table. The entry's strings lie in buffer, which the next read overwrites,
        // hence the copy in dir.
        if (dir.size() > best.size() && IsPathWithin(target, dir)) {
            best = dir;
        }
    }
    endmntent(table);
    return best;
}

// "fit.v2.exe" becomes "fit", and a name without a dot stays whole. A name that starts with a dot
// becomes empty, which leaves the match to the input file alone.
std::string ModuleWindowProgram(const std::string& program) {
    return program.substr(0, program.find('.'));
}

void MinimizeModuleWindow(qzWindows& windows, const std::string& program,
                          const std::string& inputFile) {
    if (WindowHandle window = windows.FindWindowByTitle(ModuleWindowProgram(program), inputFile)) {
        windows.MinimizeWindow(window);
    }
}

void ShowModuleWindow(qzWindows& windows, const std::string& program,
                      const std::string& inputFile) {
    if (WindowHandle window = windows.FindWindowByTitle(ModuleWindowProgram(program), inputFile)) {
        windows.RestoreWindow(window);
        windows.BringToFront(window);
    }
}

// Each module triggers a new listing, so a window that closes during the run is simply not found.
void MinimizeAllModuleWindows(qzWindows& windows, const std::vector<ModuleWindowName>& modules) {
    for (const auto& [program, inputFile] : modules) {
        MinimizeModuleWindow(windows, program, inputFile);
    }
}

}  // namespace korvane
