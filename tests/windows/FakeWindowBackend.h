// Windows of other programs for tests: each with a title and a process; the
// backend records what was done to them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/windows/qzWindows.h"

namespace korvane::testing {

// Answers every query from the public window list as it stands at that moment, so a test can
// change the list between calls. Actions leave the windows as they are and only add a line to the
// call record.
class FakeWindowBackend final : public WindowBackend {
  public:
    struct Window {
        WindowHandle handle = 0;
        std::string title;
        uint32_t pid = 0;
    };

    std::string Name() const override { return "fake"; }
    std::vector<WindowHandle> TopWindows() override {
        std::vector<WindowHandle> handles;
        for (const Window& w : windows) {
            handles.push_back(w.handle);
        }
        return handles;
    }
    std::optional<std::string> Title(WindowHandle h) override {
        const Window* w = Find(h);
        return w ? std::optional<std::string>(w->title) : std::nullopt;
    }
    WindowOwner Owner(WindowHandle h) override {
        const Window* w = Find(h);
        // The pid also serves as the thread number. An unknown handle gets a default WindowOwner.
        return w ? WindowOwner{w->pid, w->pid} : WindowOwner{};
    }
    bool IsIconic(WindowHandle) override { return false; }
    bool IsWindow(WindowHandle h) override { return Find(h) != nullptr; }
    bool Minimize(WindowHandle h) override { return Record("minimize", h); }
    bool Restore(WindowHandle h) override { return Record("restore", h); }
    bool BringToFront(WindowHandle h) override { return Record("front", h); }
    bool Close(WindowHandle h) override { return Record("close", h); }

    std::vector<Window> windows;
    std::vector<std::string> calls;

  private:
    // The pointer leads into the vector, so it holds only until the window list changes.
    const Window* Find(WindowHandle h) const {
        for (const Window& w : windows) {
            if (w.handle == h) {
                return &w;
            }
        }
        return nullptr;
    }
    // Records before looking up, so a request for an unknown handle still shows in the calls, for
    // example "close 8", although the result is false.
    bool Record(const char* what, WindowHandle h) {
        calls.push_back(std::string(what) + " " + std::to_string(h));
        return Find(h) != nullptr;
    }
};

}  // namespace korvane::testing
