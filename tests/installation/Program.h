// A program-wide context for one test: fake clock, recording message box, collected problems,
// and name tables from text.
#pragma once

#include <string>
#include <vector>

#include "../foundations/TempDir.h"
#include "foundations/Clock.h"
#include "foundations/MessageBox.h"
#include "installation/WormUtils.h"

namespace korvane::testing {

struct TestProgram {
    TestProgram() : program(clock, box) {
        program.ParamsDir = dir.path();
        program.InstallationName = "INST_HOME";
        program.MyInstId = 9;
        program.problems = [this](const std::string& p) { problems.push_back(p); };
    }

    // Adds name-file lines to the tables.
    void Names(const std::string& lines) {
        program.Names.ReadNameFile(dir.Write("names.d", lines));
    }

    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const auto& s : box.shown) {
            texts.push_back(s.text);
        }
        return texts;
    }

    TempDir dir;
    FakeClock clock;
    RecordingMessageBox box;
    ProgramValues program;
    std::vector<std::string> problems;
};

}  // namespace korvane::testing
