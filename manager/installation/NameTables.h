// The installation's name tables (rings, modules, message types,
// installations) as the name files define them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundations/dtkBasicUtilities.h"
#include "installation/Problems.h"

namespace korvane {

// One entry of a name table: a ring key, module id, message type id or installation id.
struct NameEntry {
    std::int16_t Id = 0;
    std::string Name;
};

// Entries in the order they were read; entry k of the table is element k - 1.
using NameTable = std::vector<NameEntry>;

enum class NameKind { Ring, Module, Message, Installation };

// Why AddNameEntry did or did not take a line.
enum class AddNameResult {
    Added,
    NoName,
    NoNumber,
    NotNumeric,
    OutOfRange,
    DuplicateId,
    TableFull
};

const char* AddNameResultText(AddNameResult result);

// True when the whole text (blanks around it allowed) is one number: an optional sign, decimal
// digits with at most one "." and an optional exponent (E or D), or &H hexadecimal or &O octal.
bool IsNumericText(std::string_view text);

// The four tables of the installation's name files and their lookups. Lookups scan from the
// first entry and give the first match; names compare exactly, with case.
class NameTables {
  public:
    static constexpr std::size_t kMaxEntries = 255;

    // Ring keys that the fallback lookups give.
    static constexpr std::int16_t kUnknownRingKey = 1999;
    static constexpr std::uint8_t kUnknownId = 255;

    NameTable RingNames;
    NameTable ModuleNames;
    NameTable MessageNames;
    NameTable InstallationNames;

    void Clear();

    NameTable& Table(NameKind kind);
    const NameTable& Table(NameKind kind) const;

    // Reads one name file and adds its Ring, Module, Message and Installation lines. Returns
    // false, with the reason, when the file cannot be read (ReadWholeFile); then nothing is
    // added. Every line with one of the four keywords that is not added is reported to
    // `problems` with its file and line number.
    FileRead ReadNameFile(const std::string& path, const ProblemSink& problems = {});
    // The same for the text of a name file; `source` names it in the problems.
    void ReadNameText(std::string_view text, const std::string& source,
                      const ProblemSink& problems = {});

    // Adds (number rounded halves to even, name without surrounding blanks) unless the name or
    // number is empty, the number is not numeric or out of range (ring keys -32768..32767, the
    // other ids 0..255), the id is already in the table, or the table holds 255 entries.
    AddNameResult AddNameEntry(NameKind kind, std::string_view name, std::string_view number);

    // True when the table of `kind` has an entry of this name.
    bool Contains(NameKind kind, std::string_view name) const;

    std::string GetRingName(std::int16_t key) const;
    std::int16_t GetRingKey(std::string_view name) const;
    std::uint8_t GetInstId(std::string_view name) const;
    std::string GetInstName(std::uint8_t id) const;
    std::uint8_t GetModuleId(std::string_view name) const;
    std::string GetModuleName(std::uint8_t id) const;
    std::string GetTypeName(std::uint8_t id) const;
};

}  // namespace korvane
