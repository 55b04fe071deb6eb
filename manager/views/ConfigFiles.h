// The configuration-file buttons: an editor on a parameter file (or the
// editor window already open on it brought forward), today's log of a module
// copied for viewing, and the help page.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/windows/qzWindows.h"
#include "foundations/DateTime.h"

namespace korvane {

// The editor's command words: KORVANE_EDITOR, else VISUAL, else xdg-open,
// split at blanks (no shell is involved).
std::vector<std::string> EditorCommand();

// Starts a program from its argument vector without waiting for it; false
// (and a reason) when it cannot be started.
using ProgramStarter = std::function<bool(const std::vector<std::string>& argv, std::string& why)>;
// Starts the program detached, so that nobody has to wait for it.
bool StartDetached(const std::vector<std::string>& argv, std::string& why);

class ConfigFiles {
  public:
    ConfigFiles(qzWindows& windows, ProgramStarter start, std::vector<std::string> editor)
        : m_windows(windows), m_start(std::move(start)), m_editor(std::move(editor)) {}

    // Brings forward an editor window whose title holds the file name (and
    // the editor's name, for an editor known to put it there); otherwise
    // starts the editor on the file (an absolute name as it stands, else in
    // `directory`) and brings its window forward when it already has one.
    // False when the editor could not be started; `why` says why.
    bool EditFile(const std::string& directory, const std::string& fileName, std::string& why);

  private:
    qzWindows& m_windows;
    ProgramStarter m_start;
    std::vector<std::string> m_editor;
};

// The name of the copy of a module's log that the operator views: the input
// file cut before its first dot, the module id and ".log" (statmgr7.log).
std::string LogViewName(const std::string& inputFile, int moduleId);

// Copies today's log of the module (LogViewName + "_yyyymmdd") to the
// LogViewName in the same folder, overwriting; false when it cannot.
bool CopyTodaysLog(const std::string& logDir, const std::string& logViewName,
                   const DateTime& today);

}  // namespace korvane
