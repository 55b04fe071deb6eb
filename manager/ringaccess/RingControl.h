// The ring access control: Korvane's one way onto the installation's
// transport rings. It looks names up in the installation's name files, reads
// and writes messages, beats Korvane's heartbeat and tells the program when
// the installation asks every module to stop.
//
// Its own settings live in the section "RingControl" of the settings file:
//   ModuleName=MOD_KORVANE      the module name Korvane sends as
//   HeartbeatRing=              ring of its heartbeat (empty: the first ring
//                               added to the ring set)
//   HeartbeatInterval=30        seconds between heartbeats (0: none)
//   MaxMessageSize=65536        largest message taken from a ring, bytes
//   Installation=               the installation Korvane sends as (empty:
//                               EW_INSTALLATION)
//   ActiveRings=                the rings of the ring set that are read,
//                               names separated by commas (empty: all)
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundations/Clock.h"
#include "installation/NameTables.h"
#include "ringaccess/Messages.h"
#include "ringaccess/RingPutter.h"

namespace korvane {

// Lookups by the installation's name files. Unknown names give the name
// tables' fallbacks: ring key 1999, ids 255, ring name "UNKNOWN_RING".
class RingInfo {
  public:
    explicit RingInfo(const NameTables& tables) : m_tables(tables) {}

    int16_t RingKeyOf(std::string_view name) const { return m_tables.GetRingKey(name); }
    std::string RingNameOf(int16_t key) const { return m_tables.GetRingName(key); }
    uint8_t InstIdOf(std::string_view name) const { return m_tables.GetInstId(name); }
    uint8_t ModuleIdOf(std::string_view name) const { return m_tables.GetModuleId(name); }
    uint8_t TypeIdOf(std::string_view name) const;

  private:
    const NameTables& m_tables;
};

// One logo filter; 0 in a field matches any value.
struct LogoFilter {
    uint8_t InstId = 0;
    uint8_t ModId = 0;
    uint8_t Type = 0;
    bool operator==(const LogoFilter&) const = default;
};

// Reads the filter text that the manager writes for a ring: three parts
// joined by "::", each a number, a comma and a name in double quotes, for
// installation, module and message type, as in
//   0000,"INST_WILDCARD"::0000,"MOD_WILDCARD"::0000,"TYPE_WILDCARD"
// A known name gives its id; otherwise the number counts. False (and the
// filter untouched) when the text is not of that form.
bool ParseLogoFilter(std::string_view text, const NameTables& tables, LogoFilter& filter);

class RingSetMember {
  public:
    RingSetMember(int16_t key, std::string name) : Key(key), Name(std::move(name)) {}

    const std::string& WatchMsgLogosClone() const { return m_filterText; }
    // Sets the filter text; the filter changes only when the text is valid.
    bool SetWatchMsgLogosClone(std::string text, const NameTables& tables);
    const LogoFilter& Filter() const { return m_filter; }

    int16_t Key;
    std::string Name;

  private:
    std::string m_filterText;
    LogoFilter m_filter;
};

class RingSet {
  public:
    explicit RingSet(const NameTables& tables) : m_tables(tables) {}

    void AddRing(int16_t key, std::string name) { m_members.emplace_back(key, std::move(name)); }
    std::vector<RingSetMember>& Members() { return m_members; }
    const std::vector<RingSetMember>& Members() const { return m_members; }
    const RingSetMember* Find(int16_t key) const;
    const NameTables& Tables() const { return m_tables; }

  private:
    const NameTables& m_tables;
    std::vector<RingSetMember> m_members;
};

// The control's four dialogs. A window system shows them; each ends by
// calling back RingControl::DialogDone or RingControl::RingsSelected.
class RingControl;
class RingDialogs {
  public:
    virtual ~RingDialogs() = default;
    virtual void ShowHeartbeatDialog(RingControl& control, int32_t processId) = 0;
    virtual void ShowIdentityDialog(RingControl& control) = 0;
    virtual void ShowActiveRingsDialog(RingControl& control) = 0;
    virtual void ChooseRings(RingControl& control, const std::vector<std::string>& current,
                             const std::string& caption) = 0;
};

// Dialogs without a window: each ends at once; the ring chooser keeps the
// current choice.
class NoDialogs final : public RingDialogs {
  public:
    void ShowHeartbeatDialog(RingControl& control, int32_t processId) override;
    void ShowIdentityDialog(RingControl& control) override;
    void ShowActiveRingsDialog(RingControl& control) override;
    void ChooseRings(RingControl& control, const std::vector<std::string>& current,
                     const std::string& caption) override;
};

// The control's own section of the settings file, "RingControl"; a missing
// file or key keeps the default shown.
struct RingControlSettings {
    std::string moduleName = "MOD_KORVANE";
    std::string heartbeatRing;  // empty: the first ring of the ring set
    int32_t heartbeatInterval = 30;
    // Values below 1024 or beyond the largest ring (TPORT_MAX_SIZE) are not taken. The buffer
    // is never larger than the largest ring read.
    size_t maxMessageSize = 65536;
    std::string installation;              // empty: EW_INSTALLATION
    std::vector<std::string> activeRings;  // empty: every ring
    // Values not taken, with what is used instead ("MaxMessageSize=... ; 65536 is used").
    std::vector<std::string> refused;
};
RingControlSettings ReadRingControlSettings(const std::string& settingsFile);
// The keys of [RingControl] that ReadRingControlSettings reads (SaveSettings writes no other).
std::span<const std::string_view> RingControlSettingsKeys();

class RingControl {
  public:
    explicit RingControl(const Clock& clock, RingDialogs* dialogs = nullptr);
    ~RingControl();
    RingControl(const RingControl&) = delete;
    RingControl& operator=(const RingControl&) = delete;

    // The window system's dialogs in place of the ones given at construction.
    void SetDialogs(RingDialogs* dialogs) {
        m_dialogs = dialogs != nullptr ? dialogs : &m_noDialogs;
    }

    // Start-up, in this order.
    void SetNameFiles(std::string ewDFile, std::string ewGlobalDFile);
    void SettingsFileName(std::string settingsFile);
    // Reads the name files and the control's settings. Afterwards the
    // lookups, OwnModuleId and OwnInstId are valid.
    void Start();
    uint8_t OwnModuleId() const { return m_ownModuleId; }
    uint8_t OwnInstId() const { return m_ownInstId; }
    void StartHeartbeat(int32_t processId);
    // Attaches every ring of the ring set and skips what waits on each;
    // returns how many messages were skipped.
    int32_t FlushRings();

    const RingInfo& Info() const { return m_info; }
    RingSet& Rings() { return m_ringSet; }

    // Takes the next message from ring `key` that passes the ring's filter.
    // Returns 1 when msg was filled (see TransportMessage for GetStatus), 0
    // when nothing waits. Korvane's own messages, its heartbeats included, come
    // like any other module's. With TextOf::Heartbeats only a heartbeat's
    // text (and the text of messages of type alsoText, when not 0) is copied into msg; other
    // messages leave MsgText empty.
    enum class TextOf { All, Heartbeats };
    int GetMessage(int16_t key, TransportMessage& msg, uint8_t heartbeatType,
                   TextOf text = TextOf::All, uint8_t alsoText = 0);
    // Puts msg on the ring msg.RingKey with the message's logo, waiting a short while at most:
    // a put that takes longer (the ring's lock held) goes on in the background, holding up no
    // message for another ring, and its failure is reported later. A message given a description
    // (`mustArrive`, such as "the restart request for process 4242") is tried again at every Tick
    // until it is put; the first failure and the put after it are reported. Messages are put in the
    // order given; those that must arrive on a ring wait behind the one before them that is not yet
    // put.
    enum class PutResult { Put, Failed, Pending };
    PutResult Put(const TransportMessage& msg, std::string mustArrive = {});
    // Put, true unless it failed.
    bool PutMessage(const TransportMessage& msg) { return Put(msg) != PutResult::Failed; }
    // Messages not yet put, retries included.
    size_t PutsWaiting() const;

    // Driven once a second by the program's event loop: beats the heartbeat
    // when due, reports the puts that went on in the background, tries again
    // those that must arrive, and raises ShutdownRequested when a ring's
    // terminate flag is set. A program that stops running its event loop
    // stops beating.
    void Tick();
    // Raises ShutdownRequested (once), for example on SIGTERM.
    void RequestShutdown();

    void ShowHeartbeatDialog(int32_t processId);
    void ShowIdentityDialog();
    void ShowActiveRingsDialog();
    void ChooseRings(const std::vector<std::string>& current, const std::string& caption);
    // Called by the dialogs when they end.
    void DialogDone();
    void RingsSelected(const std::vector<std::string>& names);

    // Settings, as read by Start.
    const std::string& ModuleName() const { return m_moduleName; }
    const std::string& HeartbeatRingName() const { return m_heartbeatRing; }
    int32_t HeartbeatInterval() const { return m_heartbeatInterval; }
    int32_t HeartbeatProcessId() const { return m_heartbeatPid; }
    const std::string& SettingsFile() const { return m_settingsFile; }
    // As written in the settings; empty stands for EW_INSTALLATION.
    const std::string& InstallationName() const { return m_installation; }
    // Empty: every ring of the ring set is read.
    const std::vector<std::string>& ActiveRings() const { return m_activeRings; }
    // False for a ring of the ring set that is not among the active rings:
    // it reads as empty and is not flushed.
    bool IsActive(int16_t key) const;
    // Why ring `key` cannot be read now (it cannot be attached, or reading it fails); empty
    // while it can be, and before it was first tried.
    std::string ReadProblem(int16_t key) const;

    // Changes made by the dialogs. The heartbeat and the active rings take
    // effect at once; the identity when Korvane next starts (the ids of
    // its messages are fixed at load).
    void SetHeartbeat(std::string ring, int32_t interval);
    void SetIdentity(std::string moduleName, std::string installation);
    void SetActiveRings(std::vector<std::string> names);
    // Writes the control's keys to its section; other keys and sections
    // are kept. False when the file cannot be written.
    bool SaveSettings();

    // Events.
    std::function<void()> DialogClosed;
    std::function<void(const std::vector<std::string>&)> RingsChosen;  // entries 1..n
    std::function<void()> ShutdownRequested;
    // Problems worth an operator's attention (a ring that cannot be
    // attached, an unknown module name), one line each.
    std::function<void(const std::string&)> Problem;
    // A ring became unreadable (with ReadProblem's reason) or readable again (an empty reason),
    // once each time.
    std::function<void(int16_t key, const std::string& problem)> ReadabilityChanged;
    // The problems of the name files and of the section that Start finds; when unset they go
    // to Problem. A program that has said its configuration problems already passes them over.
    std::function<void(const std::string&)> StartProblem;

  private:
    struct Attachment;
    Attachment* Attach(int16_t key, bool reportFailure);
    // Detaches; the next use attaches afresh at once.
    void Drop(Attachment* a);
    // The ring cannot be read (a reason) or can be again (none): told when that changes. A
    // reading that failed is mended by a reading, not by attaching again.
    void Readable(int16_t key, Attachment* a, const std::string& problem, bool reading);
    // Whether the flag tells this process to end (TERMINATE or its process id).
    bool FlagSaysEnd(Attachment* a) const;
    void Report(const std::string& text);
    void ReportNotices();
    void Beat();
    // Reports what became of the puts that went on in the background.
    void ReportPuts();
    void ReportPut(const RingPutter::Job& job, bool put, const std::string& reason);

    const Clock& m_clock;
    RingDialogs* m_dialogs;
    NoDialogs m_noDialogs;
    NameTables m_tables;
    RingInfo m_info;
    RingSet m_ringSet;
    std::string m_ewDFile, m_ewGlobalDFile, m_settingsFile;
    std::string m_moduleName = "MOD_KORVANE";
    std::string m_heartbeatRing;
    std::string m_installation;
    std::vector<std::string> m_activeRings;
    int32_t m_heartbeatInterval = 30;
    size_t m_maxMessageSize = 65536;
    uint8_t m_ownModuleId = 0;
    uint8_t m_ownInstId = 0;
    uint8_t m_heartbeatType = 0;
    int32_t m_heartbeatPid = 0;
    bool m_heartbeatStarted = false;
    bool m_beating = false;
    double m_nextBeat = 0;
    bool m_shutdownPending = false;
    bool m_shutdownRaised = false;
    std::map<int16_t, std::unique_ptr<Attachment>> m_attached;
    std::unique_ptr<RingPutter> m_putter;
    std::vector<char> m_buffer;  // sized at the first reading of each ring that needs more
    size_t m_largestRing = 0;    // bytes mapped of the largest ring attached
    // The attachment GetMessage used last (attachments are never removed).
    Attachment* m_current = nullptr;
    int16_t m_currentKey = 0;
    int m_currentChecked = -1;  // the key whose reading has checked the ring's identity
};

}  // namespace korvane
