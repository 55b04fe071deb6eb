// korvane [settings file] with a display: the manager with its windows.
#pragma once

#include <string>

namespace korvane {

// True when the desktop can open: a Qt platform is named
// (QT_QPA_PLATFORM) or the X display in DISPLAY answers. Otherwise false,
// with the reason in why.
bool DesktopAvailable(std::string& why);

// Runs the desktop program until it ends; its exit status. SIGTERM and
// SIGINT end it in order, as File, Exit does.
int RunDesktop(int argc, char** argv, const std::string& settingsFile);

}  // namespace korvane
