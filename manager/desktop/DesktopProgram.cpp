#include "desktop/DesktopProgram.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdlib>

#include "desktop/IpServerSettingsWindow.h"

// Last: its macros (None, Bool, Status) would change the names above.
#include <X11/Xlib.h>

namespace korvane {

bool DesktopAvailable(std::string& why) {
    // A platform chosen here, such as offscreen, may need no X server, so DISPLAY is not examined.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && *platform != '\0') {
        return true;
    }
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        why = "no display (DISPLAY is not set)";
        return false;
    }
    Display* x = XOpenDisplay(display);
    if (x == nullptr) {
        why = std::string("cannot open the display ") + display;
        return false;
    }
    XCloseDisplay(x);
    return true;
}

void ShowStartProblem(int& argc, char** argv, const std::string& text) {
    QApplication app(argc, argv);
    QMessageBox box(QMessageBox::Critical, "Korvane", QString::fromStdString(text),
                    QMessageBox::Ok);
    box.setObjectName("startProblem");
    box.exec();
}

DesktopFrontend::DesktopFrontend(int& argc, char** argv)
    : m_app(std::make_unique<QApplication>(argc, argv)) {
    QApplication::setQuitOnLastWindowClosed(false);
    m_box.SetParent(&m_window);
    m_window.onReleaseViews = [this] {
        m_dialogs.Close();
        IpServerSettingsWindow::CloseAll();
    };
    if (const char* path = std::getenv("KORVANE_SHOWN_TEXTS"); path != nullptr && *path != 0) {
        m_shownTexts = std::make_unique<ShownTextsWriter>(m_window, QString::fromLocal8Bit(path));
    }
}

DesktopFrontend::~DesktopFrontend() = default;

// The hooks receive plain pointers obtained from m_window and do not own what they point to.
void DesktopFrontend::Attach(IpServer& server, WatchHooks& hooks) {
    server.SetSettingsWindow(IpServerSettingsWindow::Opener());
    hooks.chooser = &m_window.Chooser();
    hooks.properties = &m_window.DirectoryProperties();
}

}  // namespace korvane
