#include "views/ConfigFiles.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "foundations/dtkBasicUtilities.h"

namespace korvane {

namespace {

// Editors that put their own name into their window titles; for others the
// file name alone finds the window.
constexpr std::array<const char*, 10> kTitledEditors = {
    "gedit", "kate",    "kwrite",     "mousepad", "pluma",
    "xed",   "leafpad", "featherpad", "geany",    "gnome-text-editor"};

std::string ProgramName(const std::vector<std::string>& command) {
    if (command.empty()) {
        return {};
    }
    std::string name = std::filesystem::path(command[0]).filename().string();
    for (const char* known : kTitledEditors) {
        if (EqualsNoCase(name, known)) {
            return name;
        }
    }
    return {};
}

}  // namespace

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

bool StartDetached(const std::vector<std::string>& argv, std::string& why) {
    if (argv.empty()) {
        why = "no editor command";
        return false;
    }
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    // A child forks the program and ends at once, so the program is adopted
    // by init and never left a zombie; a pipe carries a failed exec's errno.
    int report[2];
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
    if (child == 0) {
        setsid();
        if (fork() == 0) {
            execvp(args[0], args.data());
            int error = errno;
            [[maybe_unused]] ssize_t n = write(report[1], &error, sizeof error);
        }
        _exit(0);
    }
    close(report[1]);
    int status = 0;
    waitpid(child, &status, 0);
    int error = 0;
    ssize_t got = read(report[0], &error, sizeof error);
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof error)) {
        why = argv[0] + ": " + std::strerror(error);
        return false;
    }
    return true;
}

bool ConfigFiles::EditFile(const std::string& directory, const std::string& fileName,
                           std::string& why) {
    const std::string program = ProgramName(m_editor);
    if (WindowHandle open = m_windows.FindWindowByTitle(fileName, program); open != 0) {
        m_windows.RestoreWindow(open);
        m_windows.BringToFront(open);
        return true;
    }
    std::vector<std::string> argv = m_editor;
    argv.push_back(!fileName.empty() && fileName[0] == '/' ? fileName
                                                           : JoinPath(directory, fileName));
    if (!m_start(argv, why)) {
        return false;
    }
    if (WindowHandle started = m_windows.FindWindowByTitle(fileName, ""); started != 0) {
        m_windows.BringToFront(started);
    }
    return true;
}

std::string LogViewName(const std::string& inputFile, int moduleId) {
    return inputFile.substr(0, inputFile.find('.')) + std::to_string(moduleId) + ".log";
}

bool CopyTodaysLog(const std::string& logDir, const std::string& logViewName,
                   const DateTime& today) {
    std::error_code error;
    std::filesystem::copy_file(
        JoinPath(logDir, logViewName + "_" + today.Text(DateTimeFormat::Yyyymmdd)),
        JoinPath(logDir, logViewName), std::filesystem::copy_options::overwrite_existing, error);
    return !error;
}

}  // namespace korvane
