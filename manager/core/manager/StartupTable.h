// The start-up program's table of processes, the way Korvane learns a module's process id
// without hearing it beat.
//
// Asked on the start-up program's first ring by a TYPE_REQSTATUS message whose text is the
// asker's module id ("2\n"), the start-up program answers there with a TYPE_STATUS message: a
// few lines about the host and the rings, then a table under a ruled heading,
//
//     Process  Process               Class/    CPU
//      Name      Id      Status     Priority   Used    Argument
//     -------  -------   ------     --------   ----    --------
//   startstop     4711    Alive      OTHER/ 0  00:00:00  startstop_unix.d
//   maketrace     4712    Alive      OTHER/ 0  00:00:01  maketrace.d
//     gaplist     4713    Dead                           gaplist.d
//
// one row a process, the start-up program itself first: its name (the command, cut from the
// front to "<..." when long), process id, status (Alive, Zombie, Dead, Stop, NoExec,
// Restarting), class and CPU time while alive, then the arguments (a long one cut from the
// front to "<...", a trailing ".d" dropped first).
//
// Where Korvane runs on the same host as the installation, the processes can also be found in
// /proc: the start-up program by its command line and parameter folder, each module among its
// descendants by its command.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

struct StartupRow {
    std::string program;  // as shown: may be cut to "<tail"
    uint32_t pid = 0;
    std::string status;                  // "Alive", "Dead", "Restarting", ...
    std::vector<std::string> arguments;  // the words after the status, CPU time and class left out
};

// The rows of a table reply, the start-up program's own first; empty when the text holds no
// table.
std::vector<StartupRow> ParseStartupTable(std::string_view text);

// The text of a table request from module id `moduleId`.
std::string StartupTableRequest(uint8_t moduleId);

// What a module of the startstop file is known by.
struct ModuleCommand {
    std::string program;    // without directory
    std::string inputFile;  // as the startstop file names it
};

// For each module, in order, the index of its row in `rows` (the start-up program's own row left
// out), or -1: a row is taken once, by the first module whose program and input file it shows.
std::vector<int> MatchStartupRows(const std::vector<StartupRow>& rows,
                                  const std::vector<ModuleCommand>& modules);

// A process of this host.
struct LocalProcess {
    pid_t pid = 0;
    pid_t parent = 0;
    std::vector<std::string> argv;
    std::string cwd;        // its working folder, empty when unknown
    std::string params;     // its EW_PARAMS, empty when unknown
    double ageSeconds = 0;  // since it started
};

// The processes of this host that can be seen.
std::vector<LocalProcess> ListLocalProcesses();

// The start-up program of the installation whose parameter folder is `paramsDir` among
// `processes` (program name `startupProgram`, its startstop file among its arguments, its
// EW_PARAMS or working folder the parameter folder when known), and for each module the process
// below it that runs the module's command. Index 0 of the result is the start-up program; 0 where
// none was found.
std::vector<const LocalProcess*> FindInstallationProcesses(
    const std::vector<LocalProcess>& processes, const std::string& startupProgram,
    const std::string& startstopFile, const std::string& paramsDir,
    const std::vector<ModuleCommand>& modules);

}  // namespace korvane
