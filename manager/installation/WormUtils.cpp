/*
 * Finds the manager's files and fills the shared ProgramValues in two stages. InitProgram works
 * from the command line and the environment lookup: it locates the files, sets up Settings and
 * Logger, then reads the name tables. ApplyEnvironment replaces the directories and name-file
 * paths with those a qzEwNt holds and looks the installation up in the tables as they stand, so
 * the names have to be loaded before it runs.
 */
#include "installation/WormUtils.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "foundations/dtkBasicUtilities.h"

namespace korvane {

namespace {

std::string CurrentDirectory() {
    // The error-code form does not throw; when the directory cannot be told, "." still gives paths
    // relative to it.
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    return ec ? std::string(".") : cwd.string();
}

}  // namespace

LocatedFiles LocateFiles(std::string_view commandLine, std::string_view programName,
                         std::string_view ewParams, std::string_view currentDir) {
    LocatedFiles files;
    std::string_view argument = TrimBlanks(commandLine);
    std::string settingsPath =
        argument.empty() ? std::string(programName) + ".ini" : std::string(argument);

    // A view into settingsPath, cut to what follows the last slash: "/cfg/site.v2.ini" leaves
    // "site.v2.ini" and so the name "site.v2". A leading dot is no extension, so ".ini" stays
    // whole.
    std::string_view base(settingsPath);
    base.remove_prefix(base.rfind('/') == std::string_view::npos ? 0 : base.rfind('/') + 1);
    std::size_t dot = base.rfind('.');
    files.ProgramName =
        std::string(dot == std::string_view::npos || dot == 0 ? base : base.substr(0, dot));

    std::string paramsDir(ewParams.empty() ? currentDir : ewParams);
    // A lone "/" is kept, since dropping it would turn the root directory into an empty path.
    if (paramsDir.size() > 1 && paramsDir.back() == '/') {
        paramsDir.pop_back();
    }
    files.SettingsFile =
        settingsPath.front() == '/' ? settingsPath : JoinPath(paramsDir, settingsPath);
    files.EwDFile = JoinPath(paramsDir, "earthworm.d");
    files.EwGlobalDFile = JoinPath(paramsDir, "earthworm_global.d");
    return files;
}

std::vector<std::string> LoadNameTables(NameTables& names, const std::string& globalFile,
                                        const std::string& localFile, const ProblemSink& problems) {
    names.Clear();
    std::vector<std::string> unreadable;
    for (const std::string& file : {globalFile, localFile}) {
        if (const FileRead read = names.ReadNameFile(file, problems); !read) {
            unreadable.push_back(file);
            // A missing file is returned to the caller but not reported here; another failure does
            // both.
            if (read.status != FileRead::Status::Missing) {
                Report(problems, "cannot read name file " + file + ": " + read.reason);
            }
        }
    }
    return unreadable;
}

void InitProgram(ProgramValues& program, std::string_view commandLine,
                 const EnvironmentLookup& env) {
    program.ProgramName = "qzKorvane";
    program.MyProcessId = static_cast<std::uint32_t>(::getpid());

    // The name set above serves as the fallback: with an empty command line the settings file is
    // "qzKorvane.ini" in the parameter directory. The located name then replaces it.
    LocatedFiles files =
        LocateFiles(commandLine, program.ProgramName, env("EW_PARAMS"), CurrentDirectory());
    program.ProgramName = files.ProgramName;
    program.SettingsFile = files.SettingsFile;
    program.EwDFile = files.EwDFile;
    program.EwGlobalDFile = files.EwGlobalDFile;

    program.Settings.SetFilename(program.SettingsFile);
    program.Logger.SetLogdir(env("EW_LOG"));
    program.HelpDir = env("EW_HELP");

    std::vector<std::string> unreadable =
        LoadNameTables(program.Names, program.EwGlobalDFile, program.EwDFile, program.problems);
    if (unreadable.empty()) {
        return;
    }
    // The logger holds these lines until the main window's load gives the file its name.
    std::string boxText;
    for (const std::string& file : unreadable) {
        std::string text =
            "Name file " + file + " could not be read; Korvane starts without its names.";
        program.Logger.WriteLogMessage(5, program.ProgramName, -1, text);
        Report(program.problems, text);
        boxText += (boxText.empty() ? "" : "\n") + text;
    }
    program.messageBox.Show(boxText);
}

void ApplyEnvironment(ProgramValues& program, const qzEwNt& env) {
    program.ParamsDir = env.EwParams();
    program.LogDir = env.EwLog();
    program.InstallationName = env.EwInstallation();
    program.EwDFile = JoinPath(program.ParamsDir, "earthworm.d");
    program.EwGlobalDFile = JoinPath(program.ParamsDir, "earthworm_global.d");
    // Uses the tables already in memory; the new name-file paths do not cause a reread.
    program.MyInstId = program.Names.GetInstId(program.InstallationName);
}

}  // namespace korvane
