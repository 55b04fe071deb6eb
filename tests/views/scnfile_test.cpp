/*
 * Checks how ReadScnFile turns text lines into fixed-width station records, and how
 * FormatScnForList rearranges such a record for display. Each text goes through a temporary file
 * that is removed once it has been read. Record 0 is an empty placeholder, so real entries start
 * at index 1 and counts are one higher than the number of accepted lines.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "views/files/ScnFile.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// Binary mode writes the text byte for byte, so the "\r\n" in one of the lines reaches the reader
// unchanged.
std::vector<std::string> ReadText(const std::string& text) {
    fs::path path = fs::temp_directory_path() / ("scn." + std::to_string(getpid()));
    std::ofstream(path, std::ios::binary) << text;
    std::vector<std::string> records = ReadScnFile(path.string());
    fs::remove(path);
    return records;
}

std::vector<std::string> ListTexts(const std::vector<std::string>& records) {
    std::vector<std::string> texts;
    for (size_t i = 1; i < records.size(); ++i) {
        texts.push_back(FormatScnForList(records[i]));
    }
    return texts;
}

TEST(ScnFile, RecordsAndListTexts) {
    std::vector<std::string> records = ReadText(
        "# station comp net\n"
        "ABCD EHZ XX\n"
        "AB,Z,XX and more words\r\n"
        "ABCDE EHZ XX  five-character station\n"
        "ABCD EHZZ XX  four-character component\n"
        "ABCD EHZ XXX  three-character network\n"
        "AB EHZ XX\n"  // 10 characters
        " # ABCD EHZ XX\n"
        "ABCD EHZ XX\n");
    // Three lines pass, and the repeated one is kept as a record of its own. "AB,Z,XX" becomes the
    // station padded to four characters, the component padded to three and the network, with a
    // blank between them.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0], "");
    EXPECT_EQ(records[1], "ABCD EHZ XX");
    EXPECT_EQ(records[2], "AB   Z   XX");
    EXPECT_EQ(ListTexts(records),
              (std::vector<std::string>{"XX ABCD EHZ", "XX AB   Z  ", "XX ABCD EHZ"}));
}

TEST(ScnFile, KeepsAtMost256AndMissingFileIsEmpty) {
    std::string text;
    // The extra word matters: "S0 BHZ NN" alone is as short as the "AB EHZ XX" refused above.
    for (int i = 0; i < 300; ++i) {
        text += "S" + std::to_string(i) + " BHZ NN  line\n";
    }
    std::vector<std::string> records = ReadText(text);
    // Of 300 lines the first 256 are kept, S0 to S255, behind the empty record 0.
    ASSERT_EQ(records.size(), 257u);
    EXPECT_EQ(records[256].substr(0, 4), "S255");
    EXPECT_EQ(ReadScnFile("/nonexistent/qzSeismicScns.d").size(), 1u);
}

}  // namespace
}  // namespace korvane
