// The station list of the installation (qzSeismicScns.d): the channels in
// use, one station, component and network code per line.
#pragma once

#include <string>
#include <vector>

namespace korvane {

constexpr std::size_t kMaxScnRecords = 256;

// Channel records in file order, numbered from 1 (slot 0 stays empty). A
// record is 11 characters: the station code from column 1, the component
// code from column 6 and the network code from column 10, in blanks. Lines
// shorter than 11 characters, lines starting with "#" and lines whose codes
// do not have 1-4, 1-3 and exactly 2 characters are skipped; at most 256
// records are kept. A missing file gives no records; so does one that cannot
// be read (ReadWholeFile), with the reason in problem when it is given.
std::vector<std::string> ReadScnFile(const std::string& path, std::string* problem = nullptr);

// The list text of a record: network, a blank, station and component fields.
std::string FormatScnForList(const std::string& record);

}  // namespace korvane
