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

}  // namespace korvane
