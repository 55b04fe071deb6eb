// What the module properties window shows of one module record, kept up to
// date through the record's events while the window is bound to it. The
// last-message panel changes at most once a second: the window's timer
// calls LastMessageTimerTick a second after each refill.
#pragma once

#include <functional>
#include <string>

#include "installation/Event.h"
#include "installation/GeneralProps.h"
#include "installation/NameTables.h"

namespace korvane {

struct ModulePropertiesText {
    std::string caption;
    std::string installation;
    std::string moduleName;
    std::string executable;
    std::string inputFile;
    std::string heartbeatInterval;
    std::string allowance;  // how long a silence is allowed
    std::string lastHeartbeat;
    std::string processId;
    std::string startTime;  // one or two lines (CR LF between them)
    std::string lastMessageFrame = "Last Message";
    std::string lastMessageType = "None yet received";
    std::string lastMessageRing;
    std::string lastMessageLength;
};

class ModuleProperties {
  public:
    explicit ModuleProperties(const NameTables& names) : m_names(names) {}
    ~ModuleProperties() { Module(nullptr); }
    ModuleProperties(const ModuleProperties&) = delete;
    ModuleProperties& operator=(const ModuleProperties&) = delete;

    // Binds the view to a record (nullptr releases it) and fills every text.
    void Module(qzGeneralProps* module);
    qzGeneralProps* Bound() const { return m_module; }

    const ModulePropertiesText& Text() const { return m_text; }

    // Called after any text changed, so the window can redraw.
    std::function<void()> Changed;
    // Starts the window's one-second last-message timer.
    std::function<void()> StartLastMessageTimer;

    // The last-message timer ran out: the next message is shown at once.
    void LastMessageTimerTick() { m_timerRunning = false; }
    bool LastMessageTimerRunning() const { return m_timerRunning; }

  private:
    void FillLastMessage();
    void FillStartTime();
    void FillProcessId();
    void Notify() const {
        if (Changed) {
            Changed();
        }
    }

    const NameTables& m_names;
    qzGeneralProps* m_module = nullptr;
    ModulePropertiesText m_text;
    bool m_timerRunning = false;
    Event::Token m_heartbeat = 0, m_message = 0, m_restarting = 0, m_processId = 0;
};

}  // namespace korvane
