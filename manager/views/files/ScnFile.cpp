/*
 * Loads the station file whole, cuts it into lines and turns the valid ones into fixed-width
 * records, which FormatScnForList reorders for a list. The result holds the empty slot 0 even
 * after a failed read, so its size is one more than the number of channels.
 */
#include "views/files/ScnFile.h"

#include <algorithm>
#include <string_view>

#include "foundations/dtkBasicUtilities.h"

namespace korvane {

std::vector<std::string> ReadScnFile(const std::string& path, std::string* problem) {
    std::vector<std::string> records(1);
    std::string text;
    if (const FileRead read = ReadWholeFile(path, text); !read) {
        // The text is left as it was after a good read or a missing file, so a caller that tests
        // it must empty it first.
        if (problem != nullptr && read.status != FileRead::Status::Missing) {
            *problem = "cannot read station file " + path + ": " + read.reason;
        }
        return records;
    }
    for (std::size_t start = 0; start < text.size();) {
        // For a last line without a newline, find gives npos and min makes it the text's size;
        // start then lands past the end and the loop stops.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.size() < 11 || line[0] == '#') {
            continue;
        }
        std::vector<std::string> words = SplitFields(line, 3);
        const std::string& station = words[0];
        const std::string& component = words[1];
        const std::string& network = words[2];
        if (station.empty() || station.size() > 4 || component.empty() || component.size() > 3 ||
            network.size() != 2) {
            continue;
        }
        if (records.size() - 1 >= kMaxScnRecords) {
            break;
        }
        // The codes overwrite blanks in place, so the length stays 11: ABC, BHZ and XX give "ABC
        // BHZ XX".
        std::string record(11, ' ');
        record.replace(0, station.size(), station);
        record.replace(5, component.size(), component);
        record.replace(9, network.size(), network);
        records.push_back(std::move(record));
    }
    return records;
}

std::string FormatScnForList(const std::string& record) {
    if (record.size() < 11) {
        return record;
    }
    return record.substr(record.size() - 2) + " " + record.substr(0, 8);
}

}  // namespace korvane
