// The values the start-up initialisation sets and every part of Korvane
// reads, and the helpers that go with them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundations/Clock.h"
#include "foundations/IniFile.h"
#include "foundations/MessageBox.h"
#include "foundations/qzMessageLogger.h"
#include "installation/EwEnvironment.h"
#include "installation/NameTables.h"
#include "installation/Problems.h"

namespace korvane {

// The values that the start-up initialisation sets and every part of the manager reads. One
// object per process in the program; tests make as many as they like.
struct ProgramValues {
    ProgramValues(const Clock& clock, MessageBox& messageBox)
        : clock(clock), messageBox(messageBox), Settings(&messageBox), Logger(clock, &messageBox) {}

    const Clock& clock;
    MessageBox& messageBox;
    // Optional: told of every problem the readers meet (the configuration check lists them).
    ProblemSink problems;

    std::string ProgramName = "qzKorvane";
    std::uint32_t MyProcessId = 0;
    std::string SettingsFile;
    std::string EwDFile;
    std::string EwGlobalDFile;
    std::string ParamsDir;
    std::string LogDir;
    std::string HelpDir;
    std::string InstallationName;
    std::uint8_t MyInstId = 0;

    NameTables Names;
    IniFile Settings;
    qzMessageLogger Logger;
};

struct LocatedFiles {
    std::string ProgramName;
    std::string SettingsFile;
    std::string EwDFile;
    std::string EwGlobalDFile;
};

// Where the settings file and the name files are. `commandLine` is the text after the program
// name (at most one argument, the settings file); the parameter directory is `ewParams`, or
// `currentDir` when that is empty. The program name is the settings file's name without its
// directory and without the extension after its last dot.
LocatedFiles LocateFiles(std::string_view commandLine, std::string_view programName,
                         std::string_view ewParams, std::string_view currentDir);

// Empties the tables, then reads the global and the local name file; the first entry for an id
// wins. A file that cannot be read adds nothing; returns the paths of such files, and reports
// why one that is there could not be read.
std::vector<std::string> LoadNameTables(NameTables& names, const std::string& globalFile,
                                        const std::string& localFile,
                                        const ProblemSink& problems = {});

// The start-up initialisation: program name and process id, the files, Settings and Logger, the
// help directory and the name tables. Name files that cannot be read leave their tables empty;
// that is logged and shown in one message box, and start-up goes on.
void InitProgram(ProgramValues& program, std::string_view commandLine,
                 const EnvironmentLookup& env = SystemEnvironment());

// What the main window's load takes from the environment: ParamsDir, LogDir, InstallationName,
// the name-file paths in ParamsDir, and MyInstId looked up in the installation table.
void ApplyEnvironment(ProgramValues& program, const qzEwNt& env);

}  // namespace korvane
