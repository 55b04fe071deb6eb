/*
 * Keeps recent lines in a fixed ring in which m_iPosition names the newest slot. Writers advance
 * it or overwrite the line there; a reader passes back the slot one read returned to get what came
 * after it, and reading clears the dirty flag.
 */
#include "foundations/TextDisplay.h"

namespace korvane {

TextDisplay::TextDisplay() : m_sLines(kDefaultLines) {}

bool TextDisplay::MaximumLines(int16_t iMax) {
    if (iMax < 1) {
        return false;
    }
    m_iCapacity = iMax > kMostLines ? kMostLines : iMax;
    m_iPosition = 0;
    m_sLines.assign(static_cast<std::size_t>(m_iCapacity), std::string());
    return true;
}

void TextDisplay::Addline(const std::string& sline) {
    m_iPosition = static_cast<int16_t>((m_iPosition + 1) % m_iCapacity);
    m_sLines[static_cast<std::size_t>(m_iPosition)] = sline;
    m_bDirty = true;
}

void TextDisplay::ChangeLastLine(const std::string& sline) {
    m_sLines[static_cast<std::size_t>(m_iPosition)] = sline;
    m_bDirty = true;
}

int16_t TextDisplay::GetLines(std::vector<std::string>& slines, int16_t iBegin) {
    const int r = m_iPosition;
    const int a = (iBegin < 0 || iBegin >= m_iCapacity) ? (r + 1) % m_iCapacity : iBegin;
    // The span wraps when the newest slot lies below the start: with 50 slots, r = 2 and a = 48, n
    // is 50 + 2 - 48 = 4, and the loop copies slots 2, 1, 0 and 49.
    const int n = r >= a ? r - a : m_iCapacity + r - a;
    slines.assign(static_cast<std::size_t>(n + 2), std::string());
    int slot = r;
    for (int i = 1; i <= n; ++i) {
        slines[static_cast<std::size_t>(i)] = m_sLines[static_cast<std::size_t>(slot)];
        slot = slot == 0 ? m_iCapacity - 1 : slot - 1;
    }
    m_bDirty = false;
    return static_cast<int16_t>(r);
}

std::string TextDisplay::GetSingleString(int16_t& iStart) {
    std::vector<std::string> parts;
    iStart = GetLines(parts, iStart);
    std::string text;
    for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
        text += parts[i];
        text += '\n';
    }
    return text;
}

}  // namespace korvane
