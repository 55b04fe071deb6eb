#include "core/manager/ManagerView.h"

namespace korvane {

void LoggingView::Log(const std::string& text) {
    m_logger.WriteLogMessage(5, m_source, -1, text);
}

void LoggingView::SetCaption(const std::string& caption) {
    Log("Window: " + caption);
}

void LoggingView::AddDisplayLine(const std::string& line) {
    Log(line);
}

void LoggingView::SetRestoreButton(bool flash, int) {
    if (m_indicatorKnown && flash == m_down) {
        return;
    }
    m_indicatorKnown = true;
    m_down = flash;
    Log(flash ? "A module that should always run has stopped"
              : "Every module that should always run is running");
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
