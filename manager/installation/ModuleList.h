// The supervised modules, read from the startstop file and each started
// program's input file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "installation/GeneralProps.h"
#include "installation/StartStop.h"

namespace korvane {

struct ProgramValues;

// The supervised modules in list order: the first entry is the qzStartStop read from the
// startstop file, then one entry per started program (COPYSTATUS left out).
struct ModuleList {
    std::vector<std::unique_ptr<ModuleObject>> Modules;

    qzStartStop& StartStop() { return static_cast<qzStartStop&>(*Modules.front()); }
    const qzStartStop& StartStop() const {
        return static_cast<const qzStartStop&>(*Modules.front());
    }
};

// Reads the startstop file (`startStopFile`, relative to ParamsDir) and every started
// program's input file into a new module list. When the startstop file cannot be examined the
// list holds only the unread qzStartStop, `found` is false and the problem "Startstop input
// <path> not found." is reported; showing it and ending the program is the caller's choice.
struct ModuleListResult {
    ModuleList List;
    bool found = false;
};
// The file's modification time as a local date-time in whole seconds (as it is shown, so that
// two times that read alike compare equal), or false when it cannot be examined.
bool ModificationTime(const std::string& path, DateTime& time);

ModuleListResult BuildModuleList(const ProgramValues& program, const std::string& startStopFile);

}  // namespace korvane
