#pragma once

// Window, process and drive-space control: finds the top-level windows of
// other programs by title or by process, shows, minimises and closes them, and
// measures free disk space. Window work goes through a backend: the X server
// when one is reachable, otherwise a backend that finds no window.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvane {

// A top-level window; 0 means no window.
using WindowHandle = std::uint32_t;

// Titles are compared on at most this many bytes.
inline constexpr std::size_t kMaxTitleBytes = 127;

// The process and thread that created a window. A thread of 0 means the
// window's creator is unknown.
struct WindowOwner {
    std::uint32_t processId = 0;
    std::uint32_t threadId = 0;
};

// The window system services that qzWindows needs. Every operation accepts
// any handle, including one of a window that has gone, and then fails quietly.
class WindowBackend {
  public:
    virtual ~WindowBackend() = default;

    // A short description for the log, such as "X11 :0" or "none".
    virtual std::string Name() const = 0;
    // Every top-level window, visible or not, in the window system's order.
    virtual std::vector<WindowHandle> TopWindows() = 0;
    // The window's title; nothing when it has none or cannot be read.
    virtual std::optional<std::string> Title(WindowHandle window) = 0;
    virtual WindowOwner Owner(WindowHandle window) = 0;
    virtual bool IsIconic(WindowHandle window) = 0;
    virtual bool IsWindow(WindowHandle window) = 0;
    virtual bool Minimize(WindowHandle window) = 0;
    virtual bool Restore(WindowHandle window) = 0;
    virtual bool BringToFront(WindowHandle window) = 0;
    // Asks the window to close; does not wait for its program.
    virtual bool Close(WindowHandle window) = 0;
};

// A backend for a machine without a display: it finds no window.
std::unique_ptr<WindowBackend> MakeNullWindowBackend();

// A backend on the X server `displayName` (the DISPLAY variable's when null);
// null when the display cannot be opened.
std::unique_ptr<WindowBackend> MakeX11WindowBackend(const char* displayName = nullptr);

// The backend for this process: the X server when DISPLAY is set and the
// display opens, otherwise the null backend.
std::unique_ptr<WindowBackend> MakeWindowBackend();

class qzWindows {
  public:
    using SleepFunction = std::function<void(std::chrono::milliseconds)>;

    // Waits of CloseProcessWindow for a minimised window to come back.
    static constexpr int kRestoreWaits = 25;
    static constexpr std::chrono::milliseconds kRestoreWait{100};

    // `sleep` is the only way the operations wait; it defaults to a real sleep.
    explicit qzWindows(std::unique_ptr<WindowBackend> backend, SleepFunction sleep = {});

    WindowBackend& Backend() { return *m_backend; }

    // Refills TopWindowList with every top-level window.
    void ListTopWindows();
    // The top-level windows of the last search, in enumeration order (window k,
    // counted from 1, is element k - 1). Handles may be stale.
    const std::vector<WindowHandle>& TopWindowList() const { return m_topWindows; }

    // The first window whose title, case ignored, contains both texts; 0 when
    // there is none. An empty text is contained in every title.
    WindowHandle FindWindowByTitle(const std::string& first, const std::string& second);
    // The first window with a known creator that matches the process id and
    // the thread id; 0 in either argument matches any.
    WindowHandle FindWindowByProcess(std::uint32_t processId, std::uint32_t threadId);

    // Restores a minimised window, waits up to kRestoreWaits x kRestoreWait for
    // it to leave the minimised state, then asks it to close. Does nothing for 0.
    void CloseProcessWindow(WindowHandle window);

    bool MinimizeWindow(WindowHandle window);
    bool RestoreWindow(WindowHandle window);
    bool BringToFront(WindowHandle window);
    // True while the window exists.
    bool IsWindow(WindowHandle window);

    // Space available to unprivileged users on the file system holding
    // `rootPath`, in bytes; 0 for an empty path or when it cannot be measured.
    static double DriveFreeBytes(const std::string& rootPath);
    // The mount point of the file system that holds `path`, or of its nearest
    // existing ancestor; the current directory's when `path` is empty or
    // nothing of it exists.
    static std::string DriveRoot(const std::string& path);

  private:
    std::unique_ptr<WindowBackend> m_backend;
    SleepFunction m_sleep;
    std::vector<WindowHandle> m_topWindows;
};

// A program and its input file, which together name a module's window.
using ModuleWindowName = std::pair<std::string, std::string>;

// The program name as windows are searched for it: cut before its first dot.
std::string ModuleWindowProgram(const std::string& program);

// Finds the module's window and minimises it; does nothing when none is found.
void MinimizeModuleWindow(qzWindows& windows, const std::string& program,
                          const std::string& inputFile);
// Finds the module's window, restores it and brings it to the front; does
// nothing when none is found.
void ShowModuleWindow(qzWindows& windows, const std::string& program, const std::string& inputFile);
// MinimizeModuleWindow for every module in order.
void MinimizeAllModuleWindows(qzWindows& windows, const std::vector<ModuleWindowName>& modules);

}  // namespace korvane
