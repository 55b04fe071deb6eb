// The record of one supervised module: identity, heartbeat interval, process
// id and the times of its last beat, restart and message.
#pragma once

#include <cstdint>
#include <string>

#include "foundations/Clock.h"
#include "foundations/DateTime.h"
#include "installation/Allowance.h"
#include "installation/Event.h"

namespace korvane {

struct ProgramValues;

// The record of one supervised module (STARTSTOP included): identity, heartbeat interval,
// process id as learnt from heartbeats, and when it last beat, restarted or sent a message.
// Observers follow it through the four events.
class qzGeneralProps {
  public:
    // Installation name and id start as the program's own; the times come from `clock`, which
    // must outlive the record.
    qzGeneralProps(const Clock& clock, std::string instName, std::uint8_t instId);

    std::string InstName;
    std::uint8_t InstId = 0;
    std::string Executable;
    std::string ModuleName;
    std::uint8_t ModuleId = 0;
    std::int16_t HeartBeatInterval = 0;                    // seconds; 0 = not supervised
    std::int32_t AllowanceFloor = kDefaultAllowanceFloor;  // seconds, from the settings
    std::string NewConsole;
    std::string PriorityClass;
    std::string ThreadPriority;
    std::string InputFile;  // relative to ParamsDir
    DateTime InputfileCreationTime{};
    std::string Logfile;
    DateTime StartTime{};
    DateTime RestartTime{};
    DateTime LastRestartEmailNotification{};

    Event NewHeartBeat;
    Event NewMessage;
    Event IsRestarting;
    Event NewProcessId;

    // Seconds the module may stay silent before its restart is asked for.
    std::int32_t Allowance() const { return HeartbeatAllowance(HeartBeatInterval, AllowanceFloor); }

    bool Restarting() const { return restarting_; }
    // Clears the running flag; a true flag also stamps RestartTime, counts a restart request and
    // raises IsRestarting.
    void Restarting(bool flag);
    // Restart requests made for this module since the record was built.
    std::uint64_t RestartRequests() const { return restartRequests_; }

    bool IsRunning() const { return running_; }

    DateTime dtHeartbeatRcvd() const { return heartbeatRcvd_; }
    // Stores the time, raises NewHeartBeat, then clears the restarting flag and sets running.
    // The monotonic reading goes with the time; without it the clock is read.
    void dtHeartbeatRcvd(DateTime time);
    void dtHeartbeatRcvd(DateTime time, double monotonic);

    // Monotonic-clock seconds (Clock::MonotonicSeconds) of the last heartbeat and the last
    // restart attempt, for measuring intervals that a wall-clock step must not distort.
    double HeartbeatRcvdMonotonic() const { return heartbeatMonotonic_; }
    double RestartMonotonic() const { return restartMonotonic_; }
    // Monotonic-clock seconds of the last message other than a heartbeat; negative before the
    // first one.
    double MessageRcvdMonotonic() const { return messageMonotonic_; }

    std::uint32_t ProcessId() const { return processId_; }
    // Raises NewProcessId only when the id changes.
    void ProcessId(std::uint32_t id);

    // A message other than a heartbeat arrived at dtTime.
    void NewMessageRcvd(std::uint8_t bytType, std::int32_t lLength, std::int16_t iRing,
                        DateTime dtTime);
    // The same with the monotonic reading that goes with dtTime.
    void NewMessageRcvd(std::uint8_t bytType, std::int32_t lLength, std::int16_t iRing,
                        DateTime dtTime, double monotonic);
    void GetLastMessage(std::uint8_t& bytType, std::int32_t& lLength, std::int16_t& iRing,
                        DateTime& dtTime) const;

    // Reads ModuleName/ModuleId, HeartBeatInterval and InstName/InstId from the module's input
    // file in program.ParamsDir. A file that cannot be read shows "Error reading <path>" and
    // leaves the members as they were; returns false then. The problem it reports says why
    // and names `referredBy`, the startstop line that names the file, when given.
    bool ReadInputFile(const ProgramValues& program, const std::string& referredBy = {});
    // The same for the text of an input file; `source` names it in the problems.
    void ReadInputText(std::string_view text, const std::string& source,
                       const ProgramValues& program);

  private:
    const Clock& clock_;
    DateTime heartbeatRcvd_{};
    double heartbeatMonotonic_ = 0;
    double restartMonotonic_ = 0;
    double messageMonotonic_ = -1;
    std::uint64_t restartRequests_ = 0;
    bool running_ = false;
    bool restarting_ = false;
    std::uint32_t processId_ = 0;
    std::uint8_t lastType_ = 0;
    std::int32_t lastLength_ = 0;
    std::int16_t lastRing_ = 0;
    DateTime lastTime_{};
};

// An entry of the module list: every entry owns one module record.
class ModuleObject {
  public:
    virtual ~ModuleObject() = default;
    ModuleObject(const ModuleObject&) = delete;
    ModuleObject& operator=(const ModuleObject&) = delete;

    qzGeneralProps GeneralProps;

  protected:
    explicit ModuleObject(const ProgramValues& program);
};

// An ordinary module started by STARTSTOP.
class qzGenericModule : public ModuleObject {
  public:
    explicit qzGenericModule(const ProgramValues& program) : ModuleObject(program) {}
};

}  // namespace korvane
