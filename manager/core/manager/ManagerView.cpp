/*
 * Turns what the manager tells the headless view into log lines, all written through Log. The list
 * of stopped modules is compared with the one kept from the last call, so an unchanged list logs
 * nothing. The last cleaning text is kept to tell when a cleaning has ended.
 */
#include "core/manager/ManagerView.h"

#include <algorithm>

namespace korvane {

void LoggingView::Log(const std::string& text) {
    m_logger.WriteLogMessage(5, m_source, -1, text);
}

void LoggingView::AddDisplayLine(const std::string& line) {
    Log(line);
}

void LoggingView::SetModulesDown(const std::vector<std::string>& modules) {
    // The first call logs even an empty list, because no earlier state is known.
    if (m_indicatorKnown && modules == m_down) {
        return;
    }
    auto join = [](const std::vector<std::string>& names) {
        std::string text;
        for (const std::string& name : names) {
            text += (text.empty() ? "" : ", ") + name;
        }
        return text;
    };
    // Has to be built before m_down is replaced: with A and B kept and only B told now, back holds
    // A.
    std::vector<std::string> back;
    for (const std::string& name : m_down) {
        if (std::find(modules.begin(), modules.end(), name) == modules.end()) {
            back.push_back(name);
        }
    }
    m_indicatorKnown = true;
    m_down = modules;
    std::string text = modules.empty() ? "Every module that should always run is running"
                                       : "Stopped, but should always run: " + join(modules);
    if (!back.empty()) {
        text += "; running again: " + join(back);
    }
    Log(text);
}

void LoggingView::SetCleaningText(const std::string& text) {
    // The window clears the label when a cleaning ends well; the log says so.
    if (!text.empty()) {
        Log(text);
    } else if (!m_cleaningText.empty()) {
        Log("Cleaning finished");
    }
    m_cleaningText = text;
}

}  // namespace korvane
