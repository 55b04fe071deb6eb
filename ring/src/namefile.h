// Name tables of an installation: rings, modules, message types and
// installations, read from earthworm_global.d and earthworm.d.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvring {

struct NameEntry {
    int id;
    std::string name;
};

// One table: entries in the order read, ids unique, at most kMaxEntries.
class NameTable {
  public:
    static constexpr std::size_t kMaxEntries = 255;

    // Appends (id, name) unless the name is empty, the id is taken or the
    // table is full. Returns whether it was added.
    bool Add(int id, std::string_view name);
    // The first entry with this name / this id.
    std::optional<int> IdOf(std::string_view name) const;
    const std::string* NameOf(int id) const;
    const std::vector<NameEntry>& Entries() const { return entries_; }
    void Clear() { entries_.clear(); }

  private:
    std::vector<NameEntry> entries_;
};

struct NameTables {
    NameTable rings, modules, messages, installations;

    void Clear();
    // Adds every valid entry of one name file's text.
    void ReadText(std::string_view text);
    // The largest name file read.
    static constexpr std::size_t kLargestFile = std::size_t{16} << 20;
    // Reads one file; false when it cannot be opened or read, is not a
    // regular file, or is larger than kLargestFile (nothing is added).
    bool ReadFile(const std::string& path);
};

// Splits text into at most `count` fields: blanks, tabs and commas separate,
// a double-quoted run is one field (quotes kept), control and 8-bit
// characters outside quotes are ignored. Missing fields are empty.
std::vector<std::string> SplitFields(std::string_view text, std::size_t count);

// The whole text read as a decimal number (sign, digits, one point, an
// optional exponent), rounded to the nearest whole number, halves to even.
// Empty when the text is not such a number or lies outside the 16-bit
// signed range.
std::optional<int> ParseId(std::string_view text);

}  // namespace kvring
