// A bounded ring of text lines for the main window's text box: new lines
// overwrite the oldest once the ring is full, and a reader can ask for just
// the lines added since its last read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

class TextDisplay {
  public:
    static constexpr int16_t kDefaultLines = 50;
    static constexpr int16_t kMostLines = 1000;

    TextDisplay();

    // True when a line was added or changed since the last read.
    bool IsDirty() const { return m_bDirty; }

    // Empties the ring and gives it iMax slots (at most 1000). A value below 1
    // is refused: false, and the ring stays as it was.
    bool MaximumLines(int16_t iMax);

    void Addline(const std::string& sline);
    void ChangeLastLine(const std::string& sline);

    // Fills slines(1..n) with the lines added after slot iBegin, newest first
    // (slots 0 and n + 1 stay empty), and returns the newest slot. A negative
    // or out-of-range iBegin asks for every line the ring holds.
    int16_t GetLines(std::vector<std::string>& slines, int16_t iBegin);

    // The lines added after slot iStart, newest first, each ending in a line
    // feed; iStart becomes the newest slot.
    std::string GetSingleString(int16_t& iStart);

  private:
    std::vector<std::string> m_sLines;
    int16_t m_iCapacity = kDefaultLines;
    int16_t m_iPosition = 0;
    bool m_bDirty = false;
};

}  // namespace korvane
