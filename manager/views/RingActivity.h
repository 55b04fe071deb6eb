// What the ring activity window shows of one ring's tallies: caption,
// labels, the nine-column grid and its layout, and the once-a-second tick.
// The window binds widgets to these texts; nothing here knows of widgets.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "foundations/DateTime.h"
#include "installation/NameTables.h"
#include "installation/RingProps.h"

namespace korvane {

// Column widths and the grid's place, in twips.
struct RingGridLayout {
    int left = 0;
    int width = 0;
    std::array<int, 9> columns{};
};

// The grid's layout for a window `windowWidth` twips wide.
RingGridLayout LayOutRingGrid(int windowWidth);

// A byte count as the grid shows it: below 10,000 the number, from there on
// whole thousands and "k".
std::string GridBytes(std::int32_t bytes);

class RingActivity {
  public:
    using Row = std::array<std::string, 9>;
    static constexpr std::array<const char*, 9> kHeaders = {
        "Installation", "InID",     "Module", "MoID",        "MessageType",
        "MeID",         "Messages", "Bytes",  "Last Message"};
    // Columns 1, 3 and 5 (the ids) are centred at the bottom of their cells.
    static constexpr bool Centred(int column) { return column == 1 || column == 3 || column == 5; }

    explicit RingActivity(const NameTables& names) : m_names(names) {}

    // Binds the view to a ring (nullptr releases it) and fills the grid.
    void SetModule(RingProps* ring);
    RingProps* Ring() const { return m_ring; }

    std::string Caption() const;
    std::string SizeLabel() const;
    // "Byte this Minute: 0k" until the first tick.
    const std::string& BytesLabel() const { return m_bytesLabel; }
    const std::string& TimeLabel() const { return m_timeLabel; }
    bool LogMinuteSummary() const { return m_ring != nullptr && m_ring->LogByteTotal; }
    // The grid's data rows (row 1 of the grid is Rows()[0]).
    const std::vector<Row>& Rows() const { return m_rows; }

    // The timer: refills the grid when the ring has news (true then) and sets
    // the labels; the minute's byte count is only read.
    bool Tick(const DateTime& now);
    void SetLogMinuteSummary(bool on);
    // "Clear Buffer": the tallies are emptied; the grid keeps its rows until
    // the next message.
    void ClearBuffer();

  private:
    void Fill();

    const NameTables& m_names;
    RingProps* m_ring = nullptr;
    std::vector<Row> m_rows;
    std::string m_bytesLabel = "Byte this Minute: 0k";
    std::string m_timeLabel;
};

}  // namespace korvane
