/*
 * Turns one module record into display strings and keeps them current through four event
 * subscriptions. Module() drops the old subscriptions, resets the state, builds the texts and then
 * subscribes handlers that each rebuild the part their event concerns and call Notify(). The Fill
 * methods read m_module without a check, so they may run only while a record is bound.
 */
#include "views/ModuleProperties.h"

namespace korvane {

void ModuleProperties::Module(qzGeneralProps* module) {
    // The tokens belong to the record being left, so they are given back before m_module changes.
    // The destructor comes through here with nullptr, so no handler keeps a dangling this; the
    // bound record must therefore still exist when the view is destroyed.
    if (m_module != nullptr) {
        m_module->NewHeartBeat.Unsubscribe(m_heartbeat);
        m_module->NewMessage.Unsubscribe(m_message);
        m_module->IsRestarting.Unsubscribe(m_restarting);
        m_module->NewProcessId.Unsubscribe(m_processId);
    }
    m_module = module;
    // Fresh texts bring back defaults such as "None yet received", which stay in place when
    // FillLastMessage() finds no message.
    m_text = {};
    m_timerRunning = false;
    if (m_module == nullptr) {
        // Releasing ends here, with default texts and without a Changed call.
        return;
    }
    qzGeneralProps& g = *m_module;
    m_text.executable = "Executable= " + g.Executable;
    m_text.moduleName = "Module Name= " + g.ModuleName + ", " + std::to_string(g.ModuleId);
    m_text.heartbeatInterval = "Heartbeat Interval= " + std::to_string(g.HeartBeatInterval);
    m_text.allowance = g.HeartBeatInterval > 0 ? "Restart after " + std::to_string(g.Allowance()) +
                                                     " s without a heartbeat (floor " +
                                                     std::to_string(g.AllowanceFloor) + " s)"
                                               : "Not supervised (no heartbeat interval)";
    m_text.lastHeartbeat = g.dtHeartbeatRcvd() > g.StartTime
                               ? "Last Heartbeat rcvd at " + g.dtHeartbeatRcvd().Text()
                               : "No heartbeat received yet";
    FillProcessId();
    m_text.inputFile = "Input File= " + g.InputFile;
    m_text.installation = "Installation= " + g.InstName + ", " + std::to_string(g.InstId);
    FillStartTime();
    FillLastMessage();
    m_text.caption = g.ModuleName;

    m_heartbeat = g.NewHeartBeat.Subscribe([this] {
        m_text.lastHeartbeat = "Last Heartbeat rcvd at " + m_module->dtHeartbeatRcvd().Text();
        Notify();
    });
    m_message = g.NewMessage.Subscribe([this] {
        // Messages within the running second are passed over, not queued: the panel next changes
        // with the first message after LastMessageTimerTick().
        if (m_timerRunning) {
            return;
        }
        FillLastMessage();
        m_timerRunning = true;
        if (StartLastMessageTimer) {
            StartLastMessageTimer();
        }
        Notify();
    });
    m_restarting = g.IsRestarting.Subscribe([this] {
        FillStartTime();
        Notify();
    });
    m_processId = g.NewProcessId.Subscribe([this] {
        FillProcessId();
        Notify();
    });
    Notify();
}

void ModuleProperties::FillProcessId() {
    // The id is unsigned: all bits set reads 4294967295, never -1.
    m_text.processId = "ProcessId= " + std::to_string(m_module->ProcessId());
}

void ModuleProperties::FillStartTime() {
    const qzGeneralProps& g = *m_module;
    m_text.startTime = "Started at " + g.StartTime.Text();
    // Equal times also give the second line; a restart time before the start time leaves it out.
    if (!(g.RestartTime < g.StartTime)) {
        m_text.startTime += "\r\n   attempted restart at " + g.RestartTime.Text();
    }
}

void ModuleProperties::FillLastMessage() {
    std::uint8_t type = 0;
    std::int32_t length = 0;
    std::int16_t ring = 0;
    DateTime time;
    m_module->GetLastMessage(type, length, ring, time);
    if (time == DateTime()) {
        return;  // nothing but heartbeats so far
    }
    m_text.lastMessageFrame = "Last message received at " + time.Text();
    m_text.lastMessageType =
        "Message type " + std::to_string(type) + ", " + m_names.GetTypeName(type);
    m_text.lastMessageRing = "Ring " + std::to_string(ring) + ", " + m_names.GetRingName(ring);
    m_text.lastMessageLength = "Length= " + std::to_string(length);
}

}  // namespace korvane
