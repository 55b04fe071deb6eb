/*
 * Builds the list of supervised modules from the startstop file. BuildModuleList puts a
 * qzStartStop in front, lets it parse that file, then walks its process entries in order and makes
 * one record per entry, filled first from the entry and then from the module's own input file. The
 * installation id is looked up after that second read, because the input file may change the
 * installation name.
 */
#include "installation/ModuleList.h"

#include <sys/stat.h>

#include "foundations/dtkBasicUtilities.h"
#include "installation/WormUtils.h"

namespace korvane {

bool ModificationTime(const std::string& path, DateTime& time) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return false;
    }
    time = DateTime::FromEpochSeconds(static_cast<double>(st.st_mtim.tv_sec));
    return true;
}

ModuleListResult BuildModuleList(const ProgramValues& program, const std::string& startStopFile) {
    ModuleListResult result;
    auto startStop = std::make_unique<qzStartStop>(program);
    // Moving the unique_ptr into the vector does not move the object, so `s` stays valid while
    // later entries are added.
    qzStartStop& s = *startStop;
    result.List.Modules.push_back(std::move(startStop));
    s.GeneralProps.InputFile = startStopFile;
    std::string path = JoinPath(program.ParamsDir, startStopFile);
    if (!ModificationTime(path, s.GeneralProps.InputfileCreationTime)) {
        Report(program.problems, "Startstop input " + path + " not found.");
        return result;
    }
    result.found = true;
    // Processes parsed before a line that stops the reading are still listed below.
    s.ReadInputFile();
    s.GeneralProps.InstId = program.Names.GetInstId(s.GeneralProps.InstName);

    for (const StartStopProcess& p : s.Processes()) {
        std::unique_ptr<ModuleObject> module;
        if (EqualsNoCase(p.Program, "COPYSTATUS")) {
            continue;
        }
        if (EqualsNoCase(p.Program, "STARTSTOP")) {
            module = std::make_unique<qzStartStop>(program);
        } else {
            module = std::make_unique<qzGenericModule>(program);
        }
        qzGeneralProps& g = module->GeneralProps;
        g.Executable = p.Program;
        g.InputFile = p.InputFile;
        // When the file cannot be examined the time keeps its default and the module is still
        // listed.
        ModificationTime(JoinPath(program.ParamsDir, p.InputFile), g.InputfileCreationTime);
        g.PriorityClass = p.PriorityClass;
        g.ThreadPriority = p.ThreadPriority;
        g.NewConsole = p.NewDisplay;
        g.ReadInputFile(program, p.Line);
        g.InstId = program.Names.GetInstId(g.InstName);
        result.List.Modules.push_back(std::move(module));
    }
    return result;
}

}  // namespace korvane
