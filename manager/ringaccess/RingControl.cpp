/*
 * Attaches to shared memory rings, reads and puts messages on them, sends this module's heartbeat
 * and turns a ring's flag into one shutdown request. Start comes after the file names are set: it
 * loads the name tables first, since the ids sent with messages are looked up in them. Reading,
 * flushing and putting share Attach, which keeps the state of a ring under its key from one try to
 * the next. The owner has to call Tick regularly, as late put results, beats, flags and library
 * notices are handled there. News leaves through callbacks, which may be unset.
 */
#include "ringaccess/RingControl.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "foundations/IniFile.h"
#include "foundations/dtkBasicUtilities.h"
#include "transport.h"

namespace korvane {

namespace {

constexpr const char* kSection = "RingControl";
// A ring that cannot be attached is tried again after this many seconds.
constexpr double kAttachRetrySeconds = 10.0;
// How long a put may hold up the caller before it goes on in the background.
constexpr int kPutWaitMs = 250;

// What the ring library said about the flag ring, from inside its calls on any thread,
// until the control reports it.
std::mutex g_noticeMutex;
// The library's callback carries only a text, so the list belongs to the process and not to one
// control.
std::vector<std::string> g_notices;

void KeepNotice(const char* text) {
    std::lock_guard lock(g_noticeMutex);
    g_notices.emplace_back(text);
}

// Empties the list while taking it, so a notice is handed out once. The lock ends with the swap,
// so the caller reports without holding it.
std::vector<std::string> TakeNotices() {
    std::lock_guard lock(g_noticeMutex);
    return std::exchange(g_notices, {});
}

// GetMessage deals with GET_NONE and GET_DAMAGED before it comes here, because the default branch
// would turn either into an unusable message.
int16_t MapStatus(int rc) {
    switch (rc) {
        case GET_OK:
            return TransportMessage::kGood;
        case GET_MISS_LAPPED:
        case GET_MISS_SEQGAP:
            return TransportMessage::kMissed;
        case GET_NOTRACK:
            return TransportMessage::kUntracked;
        default:  // too big, or the ring is gone
            return TransportMessage::kUnusable;
    }
}

// The result is a view into the text given, so it must not outlive that text. Text of blanks and
// tabs alone gives an empty view.
std::string_view Trim(std::string_view text) {
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) {
        return {};
    }
    size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

// One part of a filter text: NUMBER,"NAME".
bool ParsePart(std::string_view part, const NameTable& table, uint8_t& id) {
    part = Trim(part);
    size_t comma = part.find(',');
    if (comma == std::string_view::npos) {
        return false;
    }
    std::string_view number = Trim(part.substr(0, comma));
    std::string_view name = Trim(part.substr(comma + 1));
    // At most four digits keeps atoi far from overflow. A name needs two characters because a lone
    // quote would count as both the opening and the closing one, and the cut below would go wrong.
    if (number.empty() || number.size() > 4 ||
        number.find_first_not_of("0123456789") != std::string_view::npos || name.size() < 2 ||
        name.front() != '"' || name.back() != '"') {
        return false;
    }
    name = name.substr(1, name.size() - 2);
    // A known name wins over the number: 5,"X" gives 12 when the table has X as 12. The number
    // counts only when no entry of that name fits into a byte.
    for (const NameEntry& entry : table) {
        if (entry.Name == name && entry.Id >= 0 && entry.Id <= 255) {
            id = static_cast<uint8_t>(entry.Id);
            return true;
        }
    }
    int value = std::atoi(std::string(number).c_str());
    // Four digits allow up to 9999 while an id is one byte: 300 with an unknown name is refused,
    // not cut to 44.
    if (value > 255) {
        return false;
    }
    id = static_cast<uint8_t>(value);
    return true;
}

}  // namespace

// Ids outside 0 to 255 are passed over, as the cast would turn them into another type's id.
uint8_t RingInfo::TypeIdOf(std::string_view name) const {
    for (const NameEntry& entry : m_tables.MessageNames) {
        if (entry.Name == name && entry.Id >= 0 && entry.Id <= 255) {
            return static_cast<uint8_t>(entry.Id);
        }
    }
    return NameTables::kUnknownId;
}

bool ParseLogoFilter(std::string_view text, const NameTables& tables, LogoFilter& filter) {
    std::string_view parts[3];
    for (int i = 0; i < 3; ++i) {
        size_t sep = text.find("::");
        // A separator must follow the first two parts and must not follow the third. "a::b" fails
        // at the second part, "a::b::c::d" at the third.
        if ((sep == std::string_view::npos) != (i == 2)) {
            return false;
        }
        parts[i] = text.substr(0, sep);
        text = sep == std::string_view::npos ? std::string_view() : text.substr(sep + 2);
    }
    // Parsed into a local first, so the caller's filter stays untouched when one of the parts is
    // bad.
    LogoFilter parsed;
    if (!ParsePart(parts[0], tables.InstallationNames, parsed.InstId) ||
        !ParsePart(parts[1], tables.ModuleNames, parsed.ModId) ||
        !ParsePart(parts[2], tables.MessageNames, parsed.Type)) {
        return false;
    }
    filter = parsed;
    return true;
}

bool RingSetMember::SetWatchMsgLogosClone(std::string text, const NameTables& tables) {
    // Parsing comes before the move because it reads the text through a view. On failure the
    // former filter stays in force, while the text is still replaced.
    bool ok = ParseLogoFilter(text, tables, m_filter);
    m_filterText = std::move(text);
    return ok;
}

// With a duplicate key the first member wins. The pointer leads into the set's own list; null
// means that the key is not in the set.
const RingSetMember* RingSet::Find(int16_t key) const {
    for (const RingSetMember& member : m_members) {
        if (member.Key == key) {
            return &member;
        }
    }
    return nullptr;
}

// There is no window to close, so the end is signalled at once; otherwise an owner waiting for
// DialogClosed would wait for good.
void NoDialogs::ShowHeartbeatDialog(RingControl& control, int32_t) {
    control.DialogDone();
}
void NoDialogs::ShowIdentityDialog(RingControl& control) {
    control.DialogDone();
}
void NoDialogs::ShowActiveRingsDialog(RingControl& control) {
    control.DialogDone();
}
void NoDialogs::ChooseRings(RingControl& control, const std::vector<std::string>& current,
                            const std::string&) {
    // Answers with the present choice, as if the user had confirmed it unchanged.
    control.RingsSelected(current);
}

// What is known of one ring. The entry outlives a detach, so the problem and the waiting time
// carry over to the next attach.
struct RingControl::Attachment {
    SHM_INFO region{};
    bool attached = false;
    // Monotonic time before which no attach is tried. 0 on a detached ring means that no try has
    // failed since it was dropped, so the next failure is news.
    double retryAt = 0;
    std::string problem;  // why it cannot be read, empty while it can
    // Set when the problem came from a read. A new attach does not prove such a ring readable,
    // only a read that works does.
    bool readingFailed = false;
};

RingControl::RingControl(const Clock& clock, RingDialogs* dialogs)
    : m_clock(clock),
      m_dialogs(dialogs != nullptr ? dialogs : &m_noDialogs),
      m_info(m_tables),
      m_ringSet(m_tables),
      m_putter(std::make_unique<RingPutter>()) {
    // Drops notices kept before this control existed, so that it does not report them as its own.
    TakeNotices();
    tport_set_notice(KeepNotice);  // said in Korvane's log (ReportNotices)
}

RingControl::~RingControl() {
    m_putter.reset();  // puts what is queued first
    for (auto& [key, attachment] : m_attached) {
        if (attachment->attached) {
            tport_detach(&attachment->region);
        }
    }
}

namespace {

constexpr std::string_view kRingControlKeys[] = {
    "ModuleName",   "HeartbeatRing", "HeartbeatInterval",
    "Installation", "ActiveRings",   "MaxMessageSize",
};

}  // namespace

std::span<const std::string_view> RingControlSettingsKeys() {
    return kRingControlKeys;
}

// Sizes out of range are collected as texts in the result, because there is no control here to
// report to; Start passes them on.
RingControlSettings ReadRingControlSettings(const std::string& settingsFile) {
    RingControlSettings read;
    IniFile settings;
    settings.SetFilename(settingsFile);
    std::vector<std::string> lines;
    if (!settingsFile.empty()) {
        settings.GetProfileSection(kSection, lines);
    }
    // Entries count from 1, so slot 0 is skipped. An empty list gives no pass and the defaults
    // stand.
    for (size_t i = 1; i < lines.size(); ++i) {
        std::string key;
        if (!IniFile::GetParameter(lines[i], key)) {
            continue;
        }
        // Upper case makes the keys match in any spelling, and the names compared below include
        // the equals sign.
        for (char& c : key) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        if (key == "MODULENAME=") {
            read.moduleName = IniFile::StringFromIniString(lines[i]);
        } else if (key == "HEARTBEATRING=") {
            read.heartbeatRing = IniFile::StringFromIniString(lines[i]);
        } else if (key == "HEARTBEATINTERVAL=") {
            read.heartbeatInterval = IniFile::LongFromIniString(lines[i]);
        } else if (key == "INSTALLATION=") {
            read.installation = std::string(Trim(IniFile::StringFromIniString(lines[i])));
        } else if (key == "ACTIVERINGS=") {
            read.activeRings = SplitNames(IniFile::StringFromIniString(lines[i]));
        } else if (key == "MAXMESSAGESIZE=") {
            int32_t size = IniFile::LongFromIniString(lines[i]);
            // Both limits are allowed values. 500 adds a line to refused and leaves the size as it
            // was.
            if (size >= 1024 && size <= TPORT_MAX_SIZE) {
                read.maxMessageSize = static_cast<size_t>(size);
            } else {
                read.refused.push_back(
                    "MaxMessageSize=" + std::to_string(size) +
                    (size < 1024 ? " is below 1024 bytes"
                                 : " is beyond the largest ring, " +
                                       std::to_string(TPORT_MAX_SIZE) + " bytes") +
                    "; " + std::to_string(RingControlSettings().maxMessageSize) + " is used");
            }
        }
    }
    return read;
}

void RingControl::SetNameFiles(std::string ewDFile, std::string ewGlobalDFile) {
    m_ewDFile = std::move(ewDFile);
    m_ewGlobalDFile = std::move(ewGlobalDFile);
}

void RingControl::SettingsFileName(std::string settingsFile) {
    m_settingsFile = std::move(settingsFile);
}

void RingControl::Start() {
    m_tables.Clear();
    // Problems met while starting go to StartProblem when it is set, otherwise to the ordinary
    // report.
    auto problem = [this](const std::string& text) {
        StartProblem ? StartProblem(text) : Report(text);
    };
    for (const std::string& file : {m_ewGlobalDFile, m_ewDFile}) {
        if (file.empty()) {
            continue;
        }
        if (const FileRead read = m_tables.ReadNameFile(file, problem); !read) {
            problem("cannot read name file " + file + ": " + read.reason);
        }
    }

    const RingControlSettings settings = ReadRingControlSettings(m_settingsFile);
    m_moduleName = settings.moduleName;
    m_heartbeatRing = settings.heartbeatRing;
    m_heartbeatInterval = settings.heartbeatInterval;
    m_maxMessageSize = settings.maxMessageSize;
    m_installation = settings.installation;
    m_activeRings = settings.activeRings;
    // An unknown module name does not stop the start.
    if (!m_tables.Contains(NameKind::Module, m_moduleName)) {
        problem("module name " + m_moduleName + " is not in the name files; sending as module " +
                std::to_string(NameTables::kUnknownId));
    }
    m_ownModuleId = m_info.ModuleIdOf(m_moduleName);
    const char* installation = std::getenv("EW_INSTALLATION");
    // The setting comes first, then the environment variable, then an empty name.
    m_ownInstId = m_info.InstIdOf(!m_installation.empty()   ? m_installation.c_str()
                                  : installation != nullptr ? installation
                                                            : "");
    m_heartbeatType = m_info.TypeIdOf(HeartbeatMessage::TypeName);
    m_buffer.clear();
    m_largestRing = 0;
    for (const std::string& text : settings.refused) {
        problem("[RingControl] " + text);
    }
}

// The first beat is due at once and goes out with the next Tick. An interval of 0 or less sends
// none, but the start is remembered so that SetHeartbeat can begin beating later.
void RingControl::StartHeartbeat(int32_t processId) {
    m_heartbeatPid = processId;
    m_heartbeatStarted = true;
    m_beating = m_heartbeatInterval > 0;
    m_nextBeat = m_clock.MonotonicSeconds();
}

// Gives the ring's attachment, attaching when needed, or null while it cannot be had. Null comes
// back without a try until the waiting time has passed, so callers may ask as often as they like.
RingControl::Attachment* RingControl::Attach(int16_t key, bool reportFailure) {
    auto& slot = m_attached[key];
    if (!slot) {
        slot = std::make_unique<Attachment>();
    }
    Attachment* a = slot.get();
    if (a->attached) {
        if (tport_replaced(&a->region) != 1) {
            return a;
        }
        // Removed, or created again by the start-up program: the old segment
        // gets no traffic any more.
        Report("ring " + m_info.RingNameOf(key) + " (key " + std::to_string(key) +
               ") was removed or created again; attaching afresh");
        // Drop also clears the waiting time, so the new segment is tried right below.
        Drop(a);
    }
    double now = m_clock.MonotonicSeconds();
    if (now < a->retryAt) {
        return nullptr;
    }
    if (tport_attach(&a->region, key) == 0) {
        a->attached = true;
        m_largestRing = std::max(m_largestRing, static_cast<size_t>(a->region.size));
        ReportNotices();
        // After a failed read the problem stays until GetMessage reads without error. Clearing it
        // here would announce the ring as readable at each attach, even if every read then failed.
        if (!a->readingFailed) {
            Readable(key, a, {}, false);
        }
        return a;
    }
    const std::string why = tport_error();
    // Only the first failure in a row is reported: one at second 100 is told, and the next try, at
    // 110 or later, fails silently. So this test must come before retryAt is set.
    if (reportFailure && a->retryAt == 0) {
        Report("cannot attach to ring " + m_info.RingNameOf(key) + " (key " + std::to_string(key) +
               "): " + why);
    }
    Readable(key, a, why, false);
    a->retryAt = now + kAttachRetrySeconds;
    return nullptr;
}

// Tells the owner only when a ring changes between readable and not readable. The reading flag
// says whether a read or an attach brought the news.
void RingControl::Readable(int16_t key, Attachment* a, const std::string& problem, bool reading) {
    if (problem.empty() == a->problem.empty()) {
        return;  // no change, or another reason while it still cannot be read
    }
    a->problem = problem;
    a->readingFailed = reading && !problem.empty();
    if (problem.empty()) {
        Report("ring " + m_info.RingNameOf(key) + " (key " + std::to_string(key) +
               ") can be read again");
    }
    if (ReadabilityChanged) {
        ReadabilityChanged(key, problem);
    }
}

// A ring that was never tried gives an empty text too, just like one that can be read.
std::string RingControl::ReadProblem(int16_t key) const {
    auto known = m_attached.find(key);
    return known == m_attached.end() ? std::string() : known->second->problem;
}

// Detaches but keeps the entry, so pointers to it stay valid. Clearing retryAt lets the next
// attach run at once and report its failure.
void RingControl::Drop(Attachment* a) {
    tport_detach(&a->region);
    a->attached = false;
    a->retryAt = 0;
    if (a == m_current) {
        m_current = nullptr;
    }
}

// The flag ends either every process on the ring or the one whose process id it holds.
bool RingControl::FlagSaysEnd(Attachment* a) const {
    static const int pid = static_cast<int>(getpid());  // a process id never changes
    int flag = tport_getflag(&a->region);
    return flag == TERMINATE || flag == pid;
}

// Rings that are inactive or cannot be attached are passed over, a negative result adds nothing,
// and the sum is capped to fit the return type.
int32_t RingControl::FlushRings() {
    int64_t total = 0;
    for (const RingSetMember& member : m_ringSet.Members()) {
        if (!IsActive(member.Key)) {
            continue;
        }
        if (Attachment* a = Attach(member.Key, true)) {
            long n = tport_flush(&a->region);
            if (n > 0) {
                total += n;
            }
        }
    }
    return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}

// Returns 1 with msg filled, or 0 when there is nothing to read now. A pass over a ring is a row
// of calls up to the first 0 or the first unusable message.
int RingControl::GetMessage(int16_t key, TransportMessage& msg, uint8_t heartbeatType, TextOf text,
                            uint8_t alsoText) {
    if (!IsActive(key)) {
        return 0;
    }
    // A ring is read message after message: its attachment is kept at hand.
    Attachment* a =
        m_current != nullptr && m_currentKey == key && m_current->attached ? m_current : nullptr;
    // m_currentChecked names the ring whose checks are done for this pass. The first call attaches
    // and asks, the following ones reuse the mapping, and GET_NONE sets it to -1 so that the next
    // pass asks again.
    if (a != nullptr && m_currentChecked != key) {
        // Whether the ring was replaced is asked once per reading of it.
        a = nullptr;
    }
    if (a == nullptr) {
        auto known = m_attached.find(key);
        // Must be read before Attach, which sets retryAt on failure and would make a first failure
        // look like a repeated one.
        bool firstTry = known == m_attached.end() || known->second->retryAt == 0;
        a = Attach(key, true);
        if (a != nullptr) {
            m_current = a;
            m_currentKey = key;
            m_currentChecked = key;
            // The flag too is asked once per reading.
            if (FlagSaysEnd(a)) {
                m_shutdownPending = true;
            }
        } else {
            // Say once that the ring is unusable; then it reads as empty until
            // it can be attached again.
            if (firstTry) {
                msg = TransportMessage();
                msg.RingKey = key;
                msg.GetStatus = TransportMessage::kUnusable;
                return 1;
            }
            return 0;
        }
    }
    LogoFilter filter;
    if (const RingSetMember* member = m_ringSet.Find(key)) {
        filter = member->Filter();
    }
    // The library's logo is filled in the order type, module, installation. A ring outside the set
    // is read with the filter's default values.
    const MSG_LOGO want{filter.Type, filter.ModId, filter.InstId};
    // No message is longer than its ring: the buffer needs no more than the largest one.
    const size_t wanted = std::min(m_maxMessageSize, std::max<size_t>(m_largestRing, 1024));
    if (m_buffer.size() < wanted) {
        m_buffer.assign(wanted, '\0');
    }
    // Only a damaged message leads to another round; it is reported and never handed to the
    // caller.
    for (;;) {
        MSG_LOGO logo{};
        long length = 0;
        unsigned char seq = 0;
        int rc = tport_getmsg(&a->region, &want, 1, &logo, &length, m_buffer.data(),
                              static_cast<long>(m_buffer.size()), &seq);
        // The ring is dropped, yet the call goes on to deliver an unusable message of length 0,
        // which tells the caller to stop this pass. The entry survives Drop, and the next call
        // attaches again.
        if (rc == GET_ERROR) {
            // The mapping is no use any more: attach afresh next time.
            const std::string why = tport_error();
            Report("ring " + m_info.RingNameOf(key) + ": " + why);
            Readable(key, a, why, true);
            Drop(a);
            length = 0;
        } else {
            Readable(key, a, {}, true);
        }
        if (rc == GET_NONE) {
            m_currentChecked = -1;  // the next reading asks again
            return 0;
        }
        if (rc == GET_DAMAGED) {
            Report("ring " + m_info.RingNameOf(key) + ": " + tport_error());
            continue;
        }
        msg.RingKey = key;
        msg.MsgInstId = logo.instid;
        msg.MsgModId = logo.mod;
        msg.MsgType = logo.type;
        msg.MsgSequence = seq;
        msg.MsgLength = static_cast<int32_t>(length);
        msg.GetStatus = MapStatus(rc);
        // A gap that ends at sequence 0 is taken as a restarted sender; a lapped reader is not,
        // even at 0.
        msg.NumberingRestarted = rc == GET_MISS_SEQGAP && seq == 0;
        // In heartbeat mode the text is copied only for the heartbeat type and alsoText, where 0
        // means no second type. MsgLength still tells the length of a text left out.
        if (msg.GetStatus == TransportMessage::kUnusable ||
            (text == TextOf::Heartbeats && logo.type != heartbeatType &&
             (alsoText == 0 || logo.type != alsoText))) {
            msg.MsgText.clear();
        } else {
            msg.MsgText.assign(m_buffer.data(), static_cast<size_t>(length));
        }
        return 1;
    }
}

// A non-empty mustArrive names a message that has to get through: it is handed to the putter even
// when the ring cannot be attached now. Without a name, a failed attach ends the put.
RingControl::PutResult RingControl::Put(const TransportMessage& msg, std::string mustArrive) {
    // Attached here too, so that Tick watches the ring's terminate flag; a failure is reported.
    if (Attach(static_cast<int16_t>(msg.RingKey), true) == nullptr && mustArrive.empty()) {
        return PutResult::Failed;
    }
    RingPutter::Job job;
    job.key = msg.RingKey;
    job.logo = MSG_LOGO{msg.MsgType, msg.MsgModId, msg.MsgInstId};
    job.text = msg.MsgText;
    // Copied, not moved, because the failure branch below still needs the name.
    job.mustArrive = mustArrive;
    std::string reason;
    switch (m_putter->Put(std::move(job), kPutWaitMs, reason)) {
        case RingPutter::Result::Put:
            return PutResult::Put;
        case RingPutter::Result::Failed:
            // One setback is filled in so that a named message is reported too; ReportPut tells
            // such a failure at the first setback only.
            ReportPut(RingPutter::Job{msg.RingKey, {}, {}, std::move(mustArrive), 1, 1}, false,
                      reason);
            return PutResult::Failed;
        case RingPutter::Result::Pending:
            break;
    }
    return PutResult::Pending;
}

size_t RingControl::PutsWaiting() const {
    return m_putter->Waiting();
}

// A named message is told of twice at most: at its first setback and when it is on the ring at
// last. Later setbacks stay silent, or the log would get a line for each try.
void RingControl::ReportPut(const RingPutter::Job& job, bool put, const std::string& reason) {
    const std::string ring = m_info.RingNameOf(static_cast<int16_t>(job.key));
    if (job.mustArrive.empty()) {
        Report("cannot put a message on ring " + ring + ": " + reason);
    } else if (put) {
        Report(job.mustArrive + " is on ring " + ring + " after " +
               (job.attempts > 1 ? std::to_string(job.attempts) + " tries"
                                 : std::string("waiting behind an earlier message")));
    } else if (job.setbacks == 1) {
        Report("cannot put " + job.mustArrive + " on ring " + ring + ": " + reason +
               "; trying again every second until it is put");
    }
}

void RingControl::ReportPuts() {
    for (const RingPutter::Outcome& outcome : m_putter->Outcomes()) {
        // A put that went through without a setback is not worth a line.
        if (!outcome.put || outcome.job.setbacks > 0) {
            ReportPut(outcome.job, outcome.put, outcome.reason);
        }
    }
    m_putter->Retry();
}

// Beats on the ring named in the settings, or on the first ring of the set when none is named.
void RingControl::Beat() {
    int16_t key = 0;
    if (!m_heartbeatRing.empty()) {
        key = m_info.RingKeyOf(m_heartbeatRing);
    } else if (!m_ringSet.Members().empty()) {
        key = m_ringSet.Members().front().Key;
    } else {
        return;  // no ring yet: beat at the next tick
    }
    HeartbeatMessage hb;
    hb.HbTime = static_cast<int64_t>(m_clock.EpochSeconds());
    hb.HbProcessId = m_heartbeatPid;
    TransportMessage msg;
    msg.RingKey = key;
    msg.MsgInstId = m_ownInstId;
    msg.MsgModId = m_ownModuleId;
    msg.MsgType = m_heartbeatType;
    msg.MsgText = hb.Encode();
    PutMessage(msg);
    // Counted from the time the beat was due, so small delays do not add up: with an interval of
    // 30, a beat due at 100 and sent at 100.4 is followed by one at 130. If it only went out at
    // 175, the next is due at 205.
    m_nextBeat += m_heartbeatInterval;
    double now = m_clock.MonotonicSeconds();
    if (m_nextBeat <= now) {
        m_nextBeat = now + m_heartbeatInterval;  // after a stall, no burst of beats
    }
}

// Shutdown comes last, so that put results, a due beat and notices still get out first. GetMessage
// may have set the pending mark as well, and it is acted on here.
void RingControl::Tick() {
    ReportPuts();
    if (m_beating && m_clock.MonotonicSeconds() >= m_nextBeat) {
        Beat();
    }
    for (auto& [key, a] : m_attached) {
        if (a->attached && FlagSaysEnd(a.get())) {
            m_shutdownPending = true;
        }
    }
    ReportNotices();
    if (m_shutdownPending) {
        RequestShutdown();
    }
}

// A flag ring left alone (its layout not recognised) is said when it becomes so, and again
// when it is in use once more.
void RingControl::ReportNotices() {
    for (const std::string& text : TakeNotices()) {
        Report(text);
    }
}

bool RingControl::IsActive(int16_t key) const {
    // No list means no restriction. With a list, a ring of the set must be named in it exactly,
    // letter case included.
    if (m_activeRings.empty()) {
        return true;
    }
    const RingSetMember* member = m_ringSet.Find(key);
    if (member == nullptr) {
        return true;  // not a ring of the set: the filter is not ours to apply
    }
    for (const std::string& name : m_activeRings) {
        if (name == member->Name) {
            return true;
        }
    }
    return false;
}

// Beating that was off starts with a beat at the next Tick. A shorter interval pulls the next beat
// forward: due in 50 seconds, it moves to 10 with an interval of 10, while an interval of 120
// leaves it at 50.
void RingControl::SetHeartbeat(std::string ring, int32_t interval) {
    m_heartbeatRing = std::move(ring);
    const bool wasBeating = m_beating;
    m_heartbeatInterval = interval;
    m_beating = m_heartbeatStarted && interval > 0;
    if (m_beating && !wasBeating) {
        m_nextBeat = m_clock.MonotonicSeconds();
    } else if (m_beating) {
        m_nextBeat = std::min(m_nextBeat, m_clock.MonotonicSeconds() + interval);
    }
}

// The ids put on messages stay as Start found them. Start takes the names from the settings file
// again, so SaveSettings has to run before it for a change to last.
void RingControl::SetIdentity(std::string moduleName, std::string installation) {
    m_moduleName = std::move(moduleName);
    m_installation = std::move(installation);
}

void RingControl::SetActiveRings(std::vector<std::string> names) {
    m_activeRings = std::move(names);
}

bool RingControl::SaveSettings() {
    IniFile settings;
    settings.SetFilename(m_settingsFile);
    std::string active;
    for (const std::string& name : m_activeRings) {
        active += (active.empty() ? "" : ",") + name;
    }
    const std::pair<const char*, std::string> values[] = {
        {"ModuleName", m_moduleName},
        {"Installation", m_installation},
        {"HeartbeatRing", m_heartbeatRing},
        {"HeartbeatInterval", std::to_string(m_heartbeatInterval)},
        {"ActiveRings", active},
    };
    bool ok = !m_settingsFile.empty();
    for (const auto& [key, value] : values) {
        // The first failed write stops the rest, so false can mean that some of the values are
        // already in the file. Without a settings file nothing is written.
        ok = ok && settings.WriteProfileString(kSection, key, value) != 0;
    }
    return ok;
}

// The flag stays on the ring and would be seen at every Tick, so m_shutdownRaised makes sure that
// the owner is asked only once.
void RingControl::RequestShutdown() {
    m_shutdownPending = false;
    if (m_shutdownRaised) {
        return;
    }
    m_shutdownRaised = true;
    if (ShutdownRequested) {
        ShutdownRequested();
    }
}

void RingControl::ShowHeartbeatDialog(int32_t processId) {
    m_dialogs->ShowHeartbeatDialog(*this, processId);
}
void RingControl::ShowIdentityDialog() {
    m_dialogs->ShowIdentityDialog(*this);
}
void RingControl::ShowActiveRingsDialog() {
    m_dialogs->ShowActiveRingsDialog(*this);
}
void RingControl::ChooseRings(const std::vector<std::string>& current, const std::string& caption) {
    m_dialogs->ChooseRings(*this, current, caption);
}

void RingControl::DialogDone() {
    if (DialogClosed) {
        DialogClosed();
    }
}

// Hands on the choice in the numbering the owner expects: "A" and "B" arrive as "", "A", "B".
void RingControl::RingsSelected(const std::vector<std::string>& names) {
    if (RingsChosen) {
        // Entries 1..n: slot 0 stays empty.
        std::vector<std::string> numbered;
        numbered.reserve(names.size() + 1);
        numbered.emplace_back();
        numbered.insert(numbered.end(), names.begin(), names.end());
        RingsChosen(numbered);
    }
}

// Without a Problem callback the text is dropped.
void RingControl::Report(const std::string& text) {
    if (Problem) {
        Problem(text);
    }
}

}  // namespace korvane
