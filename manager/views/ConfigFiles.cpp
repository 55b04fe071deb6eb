/*
 * Opens parameter files in an external editor and makes viewing copies of module logs. EditFile
 * first looks for a window already open on the file and starts the editor only when EditorWindow
 * finds none. The process id of each successful start is kept under the file's full path, and
 * later calls use it to recognise the window by its owner, with the window title as the second
 * choice. StartDetached launches a program and still reports whether its exec succeeded.
 */
#include "views/ConfigFiles.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundations/dtkBasicUtilities.h"

namespace korvane {

namespace {

// An empty part matches every text, so callers that need a real match must rule it out first. The
// casts are needed because tolower is undefined for negative char values.
bool ContainsNoCase(const std::string& text, const std::string& part) {
    return part.empty() ||
           std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           }) != text.end();
}

}  // namespace

// A variable that is set but blank is passed over like an unset one. Quotes have no meaning here,
// so a program path containing a blank is split in two.
std::vector<std::string> EditorCommand() {
    for (const char* variable : {"KORVANE_EDITOR", "VISUAL"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr) {
            continue;
        }
        std::vector<std::string> words;
        std::istringstream in(value);
        for (std::string word; in >> word;) {
            words.push_back(word);
        }
        if (!words.empty()) {
            return words;
        }
    }
    return {"xdg-open"};
}

// The last ")" ends the name: in "123 (a) b) S 45" the rest is " S 45", which gives parent 45. For
// a process that is gone the text is empty and the result is 0.
int ParentProcess(int processId) {
    std::ifstream in("/proc/" + std::to_string(processId) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "pid (name) state ppid ...": the name may hold blanks and parentheses.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    int parent = 0;
    rest >> state >> parent;
    return parent;
}

bool StartDetached(const std::vector<std::string>& argv, std::string& why, int& processId) {
    if (argv.empty()) {
        why = "no editor command";
        return false;
    }
    // The pointers refer to the strings in argv, which must stay unchanged until the forks have
    // copied them.
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    // A child forks the program and ends at once, so the program is adopted
    // by init and never left a zombie; a pipe carries a failed exec's errno.
    int report[2];
    // Close-on-exec shuts the program's write end when the exec succeeds, which the parent then
    // sees as end of file.
    if (pipe2(report, O_CLOEXEC) != 0) {
        why = std::strerror(errno);
        return false;
    }
    pid_t child = fork();
    if (child < 0) {
        why = std::strerror(errno);
        close(report[0]);
        close(report[1]);
        return false;
    }
    // The pipe carries the program's process id first, then the errno of
    // an exec that failed; it closes on a successful exec.
    if (child == 0) {
        setsid();
        const pid_t program = fork();
        if (program == 0) {
            execvp(args[0], args.data());
            int error = errno;
            [[maybe_unused]] ssize_t n = write(report[1], &error, sizeof error);
            // _exit skips the exit handlers and the flushing of stdio buffers, which this process
            // copied from the parent.
            _exit(127);
        }
        const int id = static_cast<int>(program);
        [[maybe_unused]] ssize_t n = write(report[1], &id, sizeof id);
        _exit(0);
    }
    // Without this the parent would itself hold a write end, and the read for the errno would
    // never reach end of file after a successful exec.
    close(report[1]);
    int status = 0;
    waitpid(child, &status, 0);
    int id = 0;
    int error = 0;
    const bool haveId = read(report[0], &id, sizeof id) == static_cast<ssize_t>(sizeof id);
    const ssize_t got = read(report[0], &error, sizeof error);
    close(report[0]);
    // A failed second fork arrives here as id -1.
    if (!haveId || id <= 0) {
        why = "cannot start " + argv[0];
        return false;
    }
    if (got == static_cast<ssize_t>(sizeof error)) {
        why = argv[0] + ": " + std::strerror(error);
        return false;
    }
    processId = id;
    return true;
}

bool ConfigFiles::StartedFor(const std::string& path, int processId) const {
    const auto it = m_started.find(path);
    if (it == m_started.end() || processId <= 0) {
        return false;
    }
    // The editor itself or a process below it (a terminal's program, say).
    for (int p = processId, steps = 0; p > 1 && steps < 64; p = m_parent(p), ++steps) {
        if (p == it->second) {
            return true;
        }
    }
    return false;
}

// A window owned by the started editor is returned at once. The first title match is only
// remembered, so that an owner match further down the list still wins.
WindowHandle ConfigFiles::EditorWindow(const std::string& path, const std::string& fileName,
                                       const std::vector<ModuleWindowOwner>& modules) {
    const std::string program =
        m_editor.empty() ? std::string() : std::filesystem::path(m_editor[0]).filename().string();
    WindowBackend& backend = m_windows.Backend();
    WindowHandle byTitle = 0;
    for (WindowHandle window : backend.TopWindows()) {
        const std::string title = backend.Title(window).value_or("");
        const int pid = static_cast<int>(backend.Owner(window).processId);
        bool module = false;
        for (const ModuleWindowOwner& m : modules) {
            // An unknown owner has id 0, which must not match a module whose own id is still 0.
            module = module || (pid != 0 && pid == m.processId) ||
                     (ContainsNoCase(title, ModuleWindowProgram(m.program)) &&
                      ContainsNoCase(title, m.inputFile));
        }
        if (module) {
            continue;
        }
        if (StartedFor(path, pid)) {
            return window;
        }
        // An empty program name would be found in every title, hence the check.
        if (byTitle == 0 && !program.empty() && ContainsNoCase(title, fileName) &&
            ContainsNoCase(title, program)) {
            byTitle = window;
        }
    }
    return byTitle;
}

bool ConfigFiles::EditFile(const std::string& directory, const std::string& fileName,
                           std::string& why, const std::vector<ModuleWindowOwner>& modules) {
    const std::string path =
        !fileName.empty() && fileName[0] == '/' ? fileName : JoinPath(directory, fileName);
    if (WindowHandle open = EditorWindow(path, fileName, modules); open != 0) {
        m_windows.RestoreWindow(open);
        m_windows.BringToFront(open);
        return true;
    }
    std::vector<std::string> argv = m_editor;
    argv.push_back(path);
    int processId = 0;
    if (!m_start(argv, why, processId)) {
        return false;
    }
    // Noted only after a successful start; a later start for the same path replaces the id.
    m_started[path] = processId;
    return true;
}

// A name without a dot is used whole, since substr accepts npos as the length: "statmgr" with id 7
// also gives "statmgr7.log".
std::string LogViewName(const std::string& inputFile, int moduleId) {
    return inputFile.substr(0, inputFile.find('.')) + std::to_string(moduleId) + ".log";
}

// When today's log does not exist the result is false and an earlier viewing copy stays in place.
bool CopyTodaysLog(const std::string& logDir, const std::string& logViewName,
                   const DateTime& today) {
    std::error_code error;
    std::filesystem::copy_file(
        JoinPath(logDir, logViewName + "_" + today.Text(DateTimeFormat::Yyyymmdd)),
        JoinPath(logDir, logViewName), std::filesystem::copy_options::overwrite_existing, error);
    return !error;
}

}  // namespace korvane
