// The startstop file: its rings, its processes and the start-up program's own
// settings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "installation/GeneralProps.h"

namespace korvane {

// The startstop file read when the settings name none: Earthworm's name for it on Linux.
inline constexpr const char* kDefaultStartStopFile = "startstop_unix.d";

struct StartStopRing {
    std::string Name;
    std::int32_t Size = 0;  // kilobytes
};

struct StartStopProcess {
    std::string Program;  // without directory and without ".exe"
    std::string InputFile;
    std::string PriorityClass;
    std::string ThreadPriority;
    std::string NewDisplay;
    // The line that names it: "<startstop file> line 12: Process "binder binder.d"".
    std::string Line;
};

// What the startstop file says: the rings, STARTSTOP's own identity, and the programs it starts.
// It is also the module-list entry that stands for STARTSTOP itself.
class qzStartStop : public ModuleObject {
  public:
    // The record starts as running, for Earthworm's start-up program startstop with the
    // default startstop file.
    // `program` must outlive the object.
    explicit qzStartStop(const ProgramValues& program);

    std::int16_t iPrimaryRing = 0;  // key of the first ring; 1999 when its name is unknown
    std::int16_t iKillDelay = 0;
    // HardKillDelay: the seconds the start-up program waits after a SIGTERM before it sends
    // SIGKILL; with 0 (its default, also when the line is missing) it never sends one.
    std::int16_t iHardKillDelay = 0;

    // The largest nRing count, that of the 16-bit ring fields.
    static constexpr int kMostRingSlots = 32767;

    // Reads ParamsDir joined with GeneralProps.InputFile. Reading stops at a file that cannot be
    // read, a Ring line before nRing or a Ring line beyond the nRing count: then the message box
    // "StartStop file <InputFile> not found." is shown, what was read before stays, and the
    // result is false. It also stops at an nRing value that is not a count from 0 to
    // kMostRingSlots; then the box names the value ("StartStop file <InputFile>: nRing -2 is not
    // a ring count from 0 to 32767.").
    bool ReadInputFile();
    // Reads the text of a startstop file; false when a Ring line stopped the reading (no message
    // box then). `source` names the file in the problems.
    bool ReadInputText(std::string_view text, const std::string& source);

    // The next ring or process, or false (and back to the start) after the last one.
    bool EnumRings(std::string& sName, std::int32_t& iSize);
    bool EnumModules(std::string& sProgram, std::string& sInputFile, std::string& sPriorityClass,
                     std::string& sThreadPriority, std::string& sNewDisplay);

    // The nRing count as read, and the rings and processes in file order.
    int RingSlots() const { return m_ringSlots; }
    const std::vector<StartStopRing>& Rings() const { return m_rings; }
    const std::vector<StartStopProcess>& Processes() const { return m_processes; }

  private:
    bool ReadLine(std::string_view line, const std::string& where);

    const ProgramValues& m_program;
    int m_ringSlots = 0;
    bool m_sawRingCount = false;
    std::string m_badRingCount;  // why an nRing line stopped the reading
    std::vector<StartStopRing> m_rings;
    std::vector<StartStopProcess> m_processes;
    std::size_t m_ringCursor = 0;
    std::size_t m_processCursor = 0;
};

// The program and input file of a startstop Process command line ("statmgr statmgr.d"): the
// program without directory and without a trailing ".exe" (any case); with no argument the
// input file is the program (directory kept) followed by ".ini".
StartStopProcess ParseProcessCommand(const std::string& field);

}  // namespace korvane
