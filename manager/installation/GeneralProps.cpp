/*
 * Keeps the live state of one supervised module and fills its identity from the module's input
 * file. Heartbeats, messages, restart requests and process ids come in through the setters, which
 * store the values and raise an event that observers answer by reading the record back. Times are
 * held twice, as wall-clock time for display and as monotonic seconds for measuring intervals, and
 * the two must be set together. Handlers run inside the setter, so the order of storing and
 * raising is part of the behaviour.
 */
#include "installation/GeneralProps.h"

#include <algorithm>
#include <iterator>

#include "foundations/IniFile.h"
#include "foundations/dtkBasicUtilities.h"
#include "installation/Fields.h"
#include "installation/TextLines.h"
#include "installation/WormUtils.h"

namespace korvane {

namespace {

// 18 May 1980 00:00, the restart time of a record that never restarted.
constexpr DateTime kNeverRestarted = DateTime::FromDays(29359.0);

// A name from a key=value line; names never hold surrounding blanks, so blanks before a comment
// are not part of it.
std::string NameValue(std::string_view value) {
    return std::string(TrimBlanks(IniFile::StringFromIniString(value)));
}

}  // namespace

// A new record counts as last heard 60 seconds from now, on both clocks, which gives the module a
// minute's grace on top of its allowance. Built at 12:00:00, it shows a last beat of 12:01:00
// until a real one arrives. StartTime must stay declared before heartbeatRcvd_, which is computed
// from it.
qzGeneralProps::qzGeneralProps(const Clock& clock, std::string instName, std::uint8_t instId)
    : InstName(std::move(instName)),
      InstId(instId),
      StartTime(clock.Now()),
      RestartTime(kNeverRestarted),
      clock_(clock),
      heartbeatRcvd_(StartTime.AddSeconds(60)),
      heartbeatMonotonic_(clock.MonotonicSeconds() + 60) {}

void qzGeneralProps::Restarting(bool flag) {
    running_ = false;
    restarting_ = flag;
    if (flag) {
        RestartTime = clock_.Now();
        restartMonotonic_ = clock_.MonotonicSeconds();
        ++restartRequests_;
        // Raised last, so that handlers already see the new restart time and the raised count.
        // Clearing the flag raises nothing.
        IsRestarting.Raise();
    }
}

void qzGeneralProps::dtHeartbeatRcvd(DateTime time) {
    dtHeartbeatRcvd(time, clock_.MonotonicSeconds());
}

void qzGeneralProps::dtHeartbeatRcvd(DateTime time, double monotonic) {
    heartbeatRcvd_ = time;
    heartbeatMonotonic_ = monotonic;
    // Raised before the flags change: a handler still sees Restarting() as true when this beat is
    // the one that ends a restart, while the beat's time is already the new one.
    NewHeartBeat.Raise();
    restarting_ = false;
    running_ = true;
}

void qzGeneralProps::ProcessId(std::uint32_t id) {
    // Heartbeats repeat the same id, and observers should hear only of a change. The id starts at
    // 0, so setting 0 on a new record raises nothing.
    if (id == processId_) {
        return;
    }
    processId_ = id;
    NewProcessId.Raise();
}

void qzGeneralProps::NewMessageRcvd(std::uint8_t bytType, std::int32_t lLength, std::int16_t iRing,
                                    DateTime dtTime) {
    NewMessageRcvd(bytType, lLength, iRing, dtTime, clock_.MonotonicSeconds());
}

void qzGeneralProps::NewMessageRcvd(std::uint8_t bytType, std::int32_t lLength, std::int16_t iRing,
                                    DateTime dtTime, double monotonic) {
    messageMonotonic_ = monotonic;
    lastType_ = bytType;
    lastLength_ = lLength;
    lastRing_ = iRing;
    lastTime_ = dtTime;
    // The fields are stored first because a handler learns the message's details only by calling
    // GetLastMessage.
    NewMessage.Raise();
}

void qzGeneralProps::GetLastMessage(std::uint8_t& bytType, std::int32_t& lLength,
                                    std::int16_t& iRing, DateTime& dtTime) const {
    bytType = lastType_;
    lLength = lastLength_;
    iRing = lastRing_;
    dtTime = lastTime_;
}

namespace {

// The statements by which Earthworm modules name a ring to read or write (upper case).
bool IsRingStatement(const std::string& key) {
    static const char* const kRingKeys[] = {"RINGNAME",    "INRING",    "OUTRING",
                                            "RINGIN",      "RINGOUT",   "RINGNAMEIN",
                                            "RINGNAMEOUT", "INPUTRING", "OUTPUTRING"};
    // The match is exact and in upper case, so the caller must convert the key first, as
    // ReadInputText does.
    return std::find(std::begin(kRingKeys), std::end(kRingKeys), key) != std::end(kRingKeys);
}

}  // namespace

bool qzGeneralProps::ReadInputFile(const ProgramValues& program, const std::string& referredBy) {
    const std::string path = ParamsPath(program.ParamsDir, InputFile);
    std::string text;
    // Failure returns before any text is parsed, which is what leaves the members untouched. The
    // reported problem carries the reason in every case, the message box only when the file is not
    // simply missing.
    if (const FileRead read = ReadWholeFile(path, text); !read) {
        // A missing file is what the box's plain message says; anything else gets its reason.
        std::string message = "Error reading " + path;
        if (read.status != FileRead::Status::Missing) {
            message += ": " + read.reason;
        }
        std::string problem = "Error reading " + path + ": " + read.reason;
        if (!referredBy.empty()) {
            problem += " (" + referredBy + ")";
        }
        Report(program.problems, problem);
        program.messageBox.Show(message);
        return false;
    }
    ReadInputText(text, path, program);
    return true;
}

void qzGeneralProps::ReadInputText(std::string_view text, const std::string& source,
                                   const ProgramValues& program) {
    const NameTables& names = program.Names;
    ForEachLine(text, [&](std::string_view line, int number) {
        line = CutComment(line);
        std::string key;
        std::string value;
        // Both forms are accepted: "HeartBeatInt=30" is cut at the equals sign, "HeartBeatInt 30"
        // at the blanks.
        if (std::size_t eq = line.find('='); eq != std::string_view::npos) {
            key = line.substr(0, eq);
            value = line.substr(eq + 1);
        } else {
            auto fields = SplitLine<2>(line);
            key = fields[0];
            value = fields[1];
        }
        std::string where = source + " line " + std::to_string(number) + ": ";
        // The spelling of the file is kept for the problem text, while the comparison below uses
        // upper case.
        const std::string written = key;
        key = ToUpperAscii(key);
        if (key == "MYMODID" || key == "MYMODULEID" || key == "MODULEID" || key == "MYMODNAME") {
            // The name is stored even when the table lacks it; the problem is reported and the
            // record stays in use. A later statement overwrites an earlier one.
            ModuleName = NameValue(value);
            ModuleId = names.GetModuleId(ModuleName);
            if (!names.Contains(NameKind::Module, ModuleName)) {
                Report(program.problems,
                       where + "module " + ModuleName + " is not in the module table");
            }
        } else if (key == "HEARTBEATINTERVAL" || key == "HEARTBEATINT") {
            HeartBeatInterval = IniFile::IntegerFromIniString(value);
        } else if (IsRingStatement(key)) {
            // Ring statements are only checked against the name files; they change nothing in the
            // record.
            const std::string ring = NameValue(value);
            if (!names.Contains(NameKind::Ring, ring)) {
                Report(program.problems, where + written + " " + ring +
                                             " names no ring of the name files; the module "
                                             "cannot attach it");
            }
        } else if (key == "INSTID") {
            InstName = NameValue(value);
            InstId = names.GetInstId(InstName);
            if (!names.Contains(NameKind::Installation, InstName)) {
                Report(program.problems,
                       where + "installation " + InstName + " is not in the installation table");
            }
        }
        return true;
    });
}

// The installation starts as the program's own and stays so unless the input file has an InstId
// statement.
ModuleObject::ModuleObject(const ProgramValues& program)
    : GeneralProps(program.clock, program.InstallationName, program.MyInstId) {}

}  // namespace korvane
