/*
 * Cuts a text into lines in place, handing each to the handler as a view into the caller's text;
 * "a\n\nb\n" gives "a", "" and "b", with no empty line after the last LF.
 */
#include "installation/TextLines.h"

namespace korvane {

void ForEachLine(std::string_view text, const LineHandler& line) {
    int number = 0;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view current = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!current.empty() && current.back() == '\r') {
            current.remove_suffix(1);
        }
        if (!line(current, ++number)) {
            break;
        }
    }
}

}  // namespace korvane
