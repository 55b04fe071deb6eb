/*
 * Reads station lines into fixed-width channel records and rearranges a record for a list. Slot 0
 * stays empty, so a channel's number is its index; a file that does not open gives just that slot.
 */
#include "views/ScnFile.h"

#include <fstream>

#include "foundations/dtkBasicUtilities.h"

namespace korvane {

std::vector<std::string> ReadScnFile(const std::string& path) {
    std::vector<std::string> records(1);
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // Removed before the length test, so that a carriage return does not count towards the 11
        // characters.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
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
        // Slot 0 is not counted, and neither are the lines skipped above.
        if (records.size() - 1 >= kMaxScnRecords) {
            break;
        }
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
    // "ABC  BHZ XX" becomes "XX ABC  BHZ".
    return record.substr(record.size() - 2) + " " + record.substr(0, 8);
}

}  // namespace korvane
