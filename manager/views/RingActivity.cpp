/*
 * Turns the tallies of one ring into the texts of a grid and its labels. SetModule binds a ring
 * and fills the rows at once; from then on Tick asks the ring for news and fills them again when
 * there is some. The ring is not owned here, so it must stay alive until SetModule is given
 * another one or nullptr. With no ring bound, the caption and size texts are empty and Tick
 * changes nothing.
 */
#include "views/RingActivity.h"

#include <algorithm>

#include "foundations/IniFile.h"

namespace korvane {

namespace {

int Round(double value) {
    return static_cast<int>(RoundHalfEven(value));
}

}  // namespace

// A window 15000 wide gives margin 600 and inner 14100, hence left 300 and width 14300. A quarter
// of inner is 3525, so narrow is 529 and wide 2996; the columns become 2696 and 529 in turn, then
// 926 twice and 2397 for the last.
RingGridLayout LayOutRingGrid(int windowWidth) {
    RingGridLayout layout;
    const int margin = Round(windowWidth * 0.04);
    const int inner = Round(windowWidth - margin - 300.0);
    layout.left = margin / 2;
    layout.width = inner + 200;
    const double q = inner / 4.0;
    const int narrow = std::clamp(Round(q * 0.15), 500, 700);
    const int wide = std::max(Round(q - narrow), 800);
    for (int column : {0, 2, 4}) {
        layout.columns[column] = Round(wide * 0.9);
    }
    for (int column : {1, 3, 5}) {
        layout.columns[column] = narrow;
    }
    layout.columns[6] = layout.columns[7] = Round(narrow * 1.75);
    layout.columns[8] = Round(wide / 1.25);
    return layout;
}

std::string GridBytes(std::int32_t bytes) {
    // 9999 stays "9999", 10000 becomes "10k" and 12999 "12k", since the division drops the
    // remainder.
    return bytes < 10000 ? std::to_string(bytes) : std::to_string(bytes / 1000) + "k";
}

void RingActivity::SetModule(RingProps* ring) {
    m_ring = ring;
    // Emptied first, so that a row Fill has to skip is blank instead of showing the previous
    // ring's text.
    m_rows.clear();
    if (m_ring != nullptr) {
        Fill();
    }
}

std::string RingActivity::Caption() const {
    return m_ring == nullptr ? std::string() : m_ring->Name + ", Id=" + std::to_string(m_ring->Id);
}

std::string RingActivity::SizeLabel() const {
    return m_ring == nullptr ? std::string() : "Ring Size =" + std::to_string(m_ring->Size) + "k";
}

void RingActivity::Fill() {
    // m_ring must be set here: SetModule and Tick test it before they call. The ring numbers its
    // tallies from 1, the rows start at 0.
    const int kinds = m_ring->MessageTypesRcvd();
    m_rows.resize(static_cast<size_t>(std::max(kinds, 0)));
    for (int r = 1; r <= kinds; ++r) {
        std::uint8_t inst = 0, module = 0, type = 0;
        DateTime last;
        std::int16_t count = 0;
        std::int32_t bytes = 0;
        if (!m_ring->MessageDetails(r, inst, module, type, last, count, bytes)) {
            continue;  // the row keeps what it showed
        }
        m_rows[static_cast<size_t>(r - 1)] = {m_names.GetInstName(inst),
                                              std::to_string(inst),
                                              m_names.GetModuleName(module),
                                              std::to_string(module),
                                              m_names.GetTypeName(type),
                                              std::to_string(type),
                                              std::to_string(count),
                                              GridBytes(bytes),
                                              last.Text(DateTimeFormat::HhmmssMmmDd)};
    }
}

bool RingActivity::Tick(const DateTime& now) {
    if (m_ring == nullptr) {
        return false;
    }
    const bool news = m_ring->NewMessages();
    if (news) {
        Fill();
    }
    m_bytesLabel = "Bytes this minute: " + std::to_string(m_ring->RunningByteTotal / 1000) + "k";
    // The minute's count is the ring loop's: it logs the whole minute and starts it over, so
    // a view opened in the middle of a minute never lowers the total logged.
    m_timeLabel = now.Text(DateTimeFormat::Hhmmss);
    return news;
}

void RingActivity::SetLogMinuteSummary(bool on) {
    if (m_ring != nullptr) {
        m_ring->LogByteTotal = on;
    }
}

void RingActivity::ClearBuffer() {
    if (m_ring != nullptr) {
        m_ring->ClearMessages();
    }
}

}  // namespace korvane
