// korvane [settings file] with a display: the desktop's parts of the one
// program loop (manager/app): the application, the main window as the
// manager's view, modal message boxes, the ring control's dialogs, the
// remote server's settings window and the watched directories' dialogs.
#pragma once

#include <memory>
#include <string>

#include "core/ipserver/IpServer.h"
#include "core/manager/Manager.h"
#include "desktop/MainWindow.h"
#include "desktop/QtMessageBox.h"
#include "desktop/RingDialogWindows.h"
#include "desktop/ShownTexts.h"

class QApplication;

namespace korvane {

// True when the desktop can open: a Qt platform is named
// (QT_QPA_PLATFORM) or the X display in DISPLAY answers. Otherwise false,
// with the reason in why.
bool DesktopAvailable(std::string& why);

// A problem that keeps the program from starting, in one dialog of its own
// (before any other window); returns when the operator closes it.
void ShowStartProblem(int& argc, char** argv, const std::string& text);

class DesktopFrontend {
  public:
    // Makes the application; before any other window.
    DesktopFrontend(int& argc, char** argv);
    ~DesktopFrontend();

    MessageBox& Box() { return m_box; }
    ManagerView& View() { return m_window; }
    RingDialogs& Dialogs() { return m_dialogs; }
    MainWindow& Window() { return m_window; }
    // The server's settings window and the watched directories' dialogs.
    void Attach(IpServer& server, WatchHooks& hooks);
    // Menus and buttons act on the manager from now on.
    void Bind(Manager& manager) { m_window.Bind(manager); }
    // Loading is done: message boxes carry the program's name.
    void Started(const ProgramValues& program) { m_box.SetProgramName(program.ProgramName); }

  private:
    std::unique_ptr<QApplication> m_app;
    QtMessageBox m_box;
    MainWindow m_window;
    RingDialogWindows m_dialogs;
    std::unique_ptr<ShownTextsWriter> m_shownTexts;
};

}  // namespace korvane
