/*
 * Turns the startstop file into a list of rings, a list of processes and the startstop module's
 * own properties. ReadInputFile loads the text, ReadInputText clears the lists and feeds the lines
 * one by one to ReadLine, and EnumRings and EnumModules then hand out the results through cursors.
 * Line order matters: nRing must precede the Ring lines, and a Process line must precede the lines
 * that set its priority or display. Most oddities are only reported, while a bad ring count or a
 * surplus Ring line stops the reading.
 */
#include "installation/StartStop.h"

#include <algorithm>

#include "foundations/IniFile.h"
#include "foundations/dtkBasicUtilities.h"
#include "installation/Fields.h"
#include "installation/NameTables.h"
#include "installation/TextLines.h"
#include "installation/WormUtils.h"

namespace korvane {

namespace {

bool Is(const std::string& keyword, const char* name) {
    return EqualsNoCase(keyword, name);
}

bool EndsWithExe(std::string_view program) {
    return program.size() >= 4 && EqualsNoCase(program.substr(program.size() - 4), ".exe");
}

template <typename T>
bool Next(const std::vector<T>& items, std::size_t& cursor, const T*& item) {
    // The cursor counts the items handed out. With two items it goes to 1, then 2; the third call
    // finds 3 > 2, resets it to 0 and returns false, so the following call starts again at the
    // first item.
    if (++cursor > items.size()) {
        cursor = 0;
        return false;
    }
    item = &items[cursor - 1];
    return true;
}

}  // namespace

// Splits a command into program and input file. From "bin/pick.exe" without a second part come
// Program "pick" and InputFile "bin/pick.ini": the directory is dropped from the name but kept in
// the default input file.
StartStopProcess ParseProcessCommand(const std::string& field) {
    auto parts = SplitLine<2>(Unquote(field));
    std::string program = parts[0];
    if (EndsWithExe(program)) {
        program.resize(program.size() - 4);
    }
    StartStopProcess process;
    std::size_t slash = program.rfind('/');
    process.Program = slash == std::string::npos ? program : program.substr(slash + 1);
    process.InputFile = parts[1].empty() ? program + ".ini" : parts[1];
    return process;
}

qzStartStop::qzStartStop(const ProgramValues& program) : ModuleObject(program), m_program(program) {
    GeneralProps.Executable = "startstop";
    GeneralProps.InputFile = kDefaultStartStopFile;
    GeneralProps.dtHeartbeatRcvd(program.clock.Now());
}

bool qzStartStop::ReadInputFile() {
    const std::string path = JoinPath(m_program.ParamsDir, GeneralProps.InputFile);
    std::string text;
    const FileRead read = ReadWholeFile(path, text);
    if (!read) {
        Report(m_program.problems, "cannot read startstop file " + path + ": " + read.reason);
    }
    // An unreadable file never reaches ReadInputText, so the rings and processes of an earlier
    // reading stay as they were.
    if (read && ReadInputText(text, path)) {
        return true;
    }
    // A ring count that is no count is named as it is; the file is there.
    m_program.messageBox.Show(
        "StartStop file " + GeneralProps.InputFile +
        (m_badRingCount.empty() ? " not found." : ": " + m_badRingCount + "."));
    return false;
}

// Clears the rings, the processes and their cursors, but not GeneralProps, iPrimaryRing or the
// kill delays; those keep their values until a line sets them.
bool qzStartStop::ReadInputText(std::string_view text, const std::string& source) {
    m_ringSlots = 0;
    m_sawRingCount = false;
    m_badRingCount.clear();
    m_rings.clear();
    m_processes.clear();
    m_ringCursor = m_processCursor = 0;
    bool complete = true;
    ForEachLine(text, [&](std::string_view line, int number) {
        // Holds the result of the latest line, so the lambda returns it to end the walk at the
        // first false.
        complete = ReadLine(CutComment(line), source + " line " + std::to_string(number) + ": ");
        return complete;
    });
    // Too few Ring lines are reported but accepted: nRing 3 with two Ring lines still returns
    // true.
    if (complete && static_cast<int>(m_rings.size()) < m_ringSlots) {
        Report(m_program.problems, source + ": nRing " + std::to_string(m_ringSlots) + " but " +
                                       std::to_string(m_rings.size()) + " Ring lines");
    }
    return complete;
}

// Handles one line whose comment is already cut. Keywords match without regard to case, and an
// unknown keyword is passed over silently. False means that reading must stop.
bool qzStartStop::ReadLine(std::string_view line, const std::string& where) {
    auto f = SplitLine<3>(line);
    const std::string& key = f[0];
    const NameTables& names = m_program.Names;
    if (Is(key, "NRING")) {
        const std::string value = IniFile::StringFromIniString(f[1]);
        const double count = RoundHalfEven(LeadingNumber(value));
        // The range is tested while the count is still a double, because converting an
        // out-of-range double to int is undefined. IsNumericText refuses a text such as "3x",
        // whatever number LeadingNumber takes from it.
        if (!IsNumericText(value) || count < 0 || count > kMostRingSlots) {
            m_badRingCount = "nRing " + (value.empty() ? std::string("without a count") : value) +
                             " is not a ring count from 0 to " + std::to_string(kMostRingSlots);
            Report(m_program.problems, where + m_badRingCount + "; reading stopped");
            return false;
        }
        m_ringSlots = static_cast<int>(count);
        m_sawRingCount = true;
        // A repeated nRing starts the ring list afresh, and the next Ring line then sets
        // iPrimaryRing again.
        m_rings.clear();
    } else if (Is(key, "RING")) {
        // m_ringSlots is 0 until nRing is read, so this one test also catches a Ring line that
        // comes too early; m_sawRingCount merely picks the wording.
        if (static_cast<int>(m_rings.size()) >= m_ringSlots) {
            Report(
                m_program.problems,
                where + (!m_sawRingCount ? "Ring line before nRing; reading stopped"
                                         : "more Ring lines than nRing " +
                                               std::to_string(m_ringSlots) + "; reading stopped"));
            return false;
        }
        StartStopRing ring{IniFile::StringFromIniString(f[1]), IniFile::LongFromIniString(f[2])};
        // The first ring listed is the primary one; this has to run before the push_back below,
        // which makes the list non-empty.
        if (m_rings.empty()) {
            iPrimaryRing = names.GetRingKey(ring.Name);
        }
        // An unknown ring is reported yet still kept, so it takes up one of the nRing places.
        if (!names.Contains(NameKind::Ring, ring.Name)) {
            Report(m_program.problems, where + "ring " + ring.Name + " is not in the ring table");
        }
        m_rings.push_back(std::move(ring));
    } else if (Is(key, "MYMODULEID")) {
        GeneralProps.ModuleName = IniFile::StringFromIniString(f[1]);
        GeneralProps.ModuleId = names.GetModuleId(GeneralProps.ModuleName);
        if (!names.Contains(NameKind::Module, GeneralProps.ModuleName)) {
            Report(m_program.problems,
                   where + "module " + GeneralProps.ModuleName + " is not in the module table");
        }
    } else if (Is(key, "HEARTBEATINT")) {
        GeneralProps.HeartBeatInterval = IniFile::IntegerFromIniString(f[1]);
    } else if (Is(key, "MYPRIORITYCLASS") || Is(key, "MYCLASSNAME")) {
        GeneralProps.PriorityClass = f[1];
    } else if (Is(key, "MYPRIORITY")) {
        GeneralProps.ThreadPriority = f[1];
    } else if (Is(key, "LOGFILE")) {
        GeneralProps.Logfile = f[1];
    } else if (Is(key, "KILLDELAY")) {
        iKillDelay = IniFile::IntegerFromIniString(f[1]);
    } else if (Is(key, "HARDKILLDELAY")) {
        iHardKillDelay = IniFile::IntegerFromIniString(f[1]);
    } else if (Is(key, "PROCESS")) {
        m_processes.push_back(ParseProcessCommand(f[1]));
        // The line as written, its runs of blanks one blank.
        std::string& named = m_processes.back().Line;
        // The prefix that ReadInputText passes ends in a blank, so named.back() is valid from the
        // first character on.
        named = where;
        for (char c : TrimBlanks(line)) {
            const bool blank = c == ' ' || c == '\t';
            // Tabs are stored as blanks, so comparing with ' ' is enough to fold a mixed run: "a",
            // tab, blank, "b" becomes "a b".
            if (!blank || named.back() != ' ') {
                named += blank ? ' ' : c;
            }
        }
        // The entry stays in the list, so EnumModules can hand out an empty program name.
        if (m_processes.back().Program.empty()) {
            Report(m_program.problems, where + "Process line without a program");
        }
    } else if (Is(key, "PRIORITYCLASS") || Is(key, "THREADPRIORITY") || Is(key, "DISPLAY") ||
               Is(key, "CLASS/PRIORITY")) {
        // These lines belong to the latest Process. Without one, back() on the empty list would be
        // undefined, so the line is reported and reading goes on.
        if (m_processes.empty()) {
            Report(m_program.problems, where + key + " before any Process ignored");
        } else if (Is(key, "CLASS/PRIORITY")) {
            // The Linux start-up program's form: scheduling class and priority on one line.
            m_processes.back().PriorityClass = f[1];
            m_processes.back().ThreadPriority = f[2];
        } else if (Is(key, "PRIORITYCLASS")) {
            m_processes.back().PriorityClass = f[1];
        } else if (Is(key, "THREADPRIORITY")) {
            m_processes.back().ThreadPriority = f[1];
        } else {
            m_processes.back().NewDisplay = IniFile::StringFromIniString(f[1]);
        }
    }
    return true;
}

// Call it until it returns false; the arguments are then left unchanged. A loop broken off early
// leaves the cursor in mid-list, and the next call continues from there.
bool qzStartStop::EnumRings(std::string& sName, std::int32_t& iSize) {
    const StartStopRing* ring = nullptr;
    if (!Next(m_rings, m_ringCursor, ring)) {
        return false;
    }
    sName = ring->Name;
    iSize = ring->Size;
    return true;
}

// Works like EnumRings but with its own cursor, so walking the processes does not disturb a walk
// over the rings.
bool qzStartStop::EnumModules(std::string& sProgram, std::string& sInputFile,
                              std::string& sPriorityClass, std::string& sThreadPriority,
                              std::string& sNewDisplay) {
    const StartStopProcess* p = nullptr;
    if (!Next(m_processes, m_processCursor, p)) {
        return false;
    }
    sProgram = p->Program;
    sInputFile = p->InputFile;
    sPriorityClass = p->PriorityClass;
    sThreadPriority = p->ThreadPriority;
    sNewDisplay = p->NewDisplay;
    return true;
}

}  // namespace korvane
