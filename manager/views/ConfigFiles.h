// The configuration-file buttons: an editor on a parameter file (or the
// editor window already open on it brought forward), today's log of a module
// copied for viewing, and the help page.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/windows/qzWindows.h"
#include "foundations/DateTime.h"

namespace korvane {

// The editor's command words: KORVANE_EDITOR, else VISUAL, else xdg-open,
// split at blanks (no shell is involved).
std::vector<std::string> EditorCommand();

// Starts a program from its argument vector without waiting for it; false
// (and a reason) when it cannot be started, else its process id.
using ProgramStarter =
    std::function<bool(const std::vector<std::string>& argv, std::string& why, int& processId)>;
// Starts the program detached, so that nobody has to wait for it.
bool StartDetached(const std::vector<std::string>& argv, std::string& why, int& processId);

// The parent of a process (from /proc), 0 when it cannot be read.
int ParentProcess(int processId);

// A supervised module, whose windows are never taken for an editor's.
struct ModuleWindowOwner {
    int processId = 0;
    std::string program;
    std::string inputFile;
};

class ConfigFiles {
  public:
    ConfigFiles(qzWindows& windows, ProgramStarter start, std::vector<std::string> editor)
        : m_windows(windows), m_start(std::move(start)), m_editor(std::move(editor)) {}

    // Brings the file's editor window forward when one is open: a window of
    // the editor started here for that file (or of a process it started), or
    // one whose title holds the file name and the editor's program name;
    // never a window of one of `modules`. Otherwise starts the editor on
    // the file (an absolute name as it stands, else in `directory`). False
    // when the editor could not be started; `why` says why.
    bool EditFile(const std::string& directory, const std::string& fileName, std::string& why,
                  const std::vector<ModuleWindowOwner>& modules = {});

    // How the parent of a process is found (tests give a stand-in).
    void SetParentLookup(std::function<int(int)> parent) { m_parent = std::move(parent); }

  private:
    WindowHandle EditorWindow(const std::string& path, const std::string& fileName,
                              const std::vector<ModuleWindowOwner>& modules);
    bool StartedFor(const std::string& path, int processId) const;

    qzWindows& m_windows;
    ProgramStarter m_start;
    std::vector<std::string> m_editor;
    std::function<int(int)> m_parent = ParentProcess;
    // The editors started, by the full name of their file.
    std::map<std::string, int> m_started;
};

// The name of the copy of a module's log that the operator views: the input
// file cut before its first dot, the module id and ".log" (statmgr7.log).
std::string LogViewName(const std::string& inputFile, int moduleId);

// Copies today's log of the module (LogViewName + "_yyyymmdd") to the
// LogViewName in the same folder, overwriting; false when it cannot.
bool CopyTodaysLog(const std::string& logDir, const std::string& logViewName,
                   const DateTime& today);

}  // namespace korvane
