// What the manager needs of its neighbours that live in other libraries: the
// remote status server, window and drive control, and the hooks of the load
// sequence for the station list and the configuration backup. Each has a
// do-nothing form so that the manager runs (and is tested) without them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvane {

// The remote status server: serves remote clients with the settings of one
// section of the settings file and hands every request to the manager.
class RemoteStatusServer {
  public:
    virtual ~RemoteStatusServer() = default;
    virtual void StartServer(const std::string& settingsFile, const std::string& section) = 0;
    virtual void SendReply(int32_t connection, const std::string& text) = 0;
    // Shows the server's settings window and returns; SettingsClosed follows.
    virtual void ShowSettings() = 0;

    // (connection, second argument, request lines 1..n; entry 0 is unused)
    std::function<void(int32_t, int32_t, const std::vector<std::string>&)> RequestReceived;
    std::function<void()> SettingsClosed;
};

// No server: nothing is served; the settings window closes at once.
class NoRemoteServer final : public RemoteStatusServer {
  public:
    void StartServer(const std::string&, const std::string&) override {}
    void SendReply(int32_t, const std::string&) override {}
    void ShowSettings() override {
        if (SettingsClosed) {
            SettingsClosed();
        }
    }
};

// Window, process and drive control.
class WindowControl {
  public:
    using Handle = uint64_t;
    virtual ~WindowControl() = default;
    // The first top-level window of the process, or 0.
    virtual Handle FindWindowByProcess(uint32_t processId, uint32_t threadId) = 0;
    virtual bool IsWindow(Handle window) = 0;
    // Restores a minimised window, waits a little for it, then asks it to close.
    virtual void CloseProcessWindow(Handle window) = 0;
    virtual void MinimizeModuleWindow(const std::string& program, const std::string& inputFile) = 0;
    virtual void ShowModuleWindow(const std::string& program, const std::string& inputFile) = 0;
    // The mount point of the file system holding path (the current
    // directory's when path is empty or nothing of it exists).
    virtual std::string DriveRoot(const std::string& path) = 0;
    // Space available to unprivileged users, 0 on failure.
    virtual double DriveFreeBytes(const std::string& root) = 0;
};

// Without a display: no window is ever found; drives are measured.
class NoWindows final : public WindowControl {
  public:
    Handle FindWindowByProcess(uint32_t, uint32_t) override { return 0; }
    bool IsWindow(Handle) override { return false; }
    void CloseProcessWindow(Handle) override {}
    void MinimizeModuleWindow(const std::string&, const std::string&) override {}
    void ShowModuleWindow(const std::string&, const std::string&) override {}
    std::string DriveRoot(const std::string& path) override;
    double DriveFreeBytes(const std::string& root) override;
};

// One watched directory as the settings hold it. The full record and its
// cleaning live elsewhere; the manager keeps the persisted line as it was
// read so that saving writes it back unchanged.
struct WatchedDir {
    std::string Line;  // "WatchedDir=" and its values
    std::string sPath;
    std::string FileMask;
};

// Reads a "WatchedDir=" line: the first two fields, quotes removed.
WatchedDir ReadWatchedDir(const std::string& line);

// Steps of the load sequence that belong to other parts of the program.
struct LoadHooks {
    // The rows of the station list; none by default.
    std::function<std::vector<std::string>()> LoadScnList;
    // Backs up the installation's configuration files; silent on failure.
    std::function<void()> BackupConfigFiles;
    // Told after the settings were read, with the watched directories.
    std::function<void(const std::vector<WatchedDir>&)> RefreshWatchList;
};

}  // namespace korvane
