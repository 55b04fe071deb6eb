/*
 * Fills the four name tables from name-file text and answers lookups between names and ids.
 * ReadNameText splits each line, picks the table by keyword and hands the name and number to
 * AddNameEntry, which checks them before anything is stored. A refused line becomes a problem text
 * and reading goes on. The lookups share two linear searches and turn a miss into a fixed
 * fallback, so callers that must tell a miss from a real entry use Contains.
 */
#include "installation/NameTables.h"

#include <cctype>

#include "foundations/IniFile.h"
#include "foundations/dtkBasicUtilities.h"
#include "installation/Fields.h"
#include "installation/TextLines.h"

namespace korvane {

namespace {

bool IsDigitOfBase(char c, int base) {
    if (base == 16) {
        return std::isxdigit(static_cast<unsigned char>(c)) != 0;
    }
    if (base == 8) {
        return c >= '0' && c <= '7';
    }
    return c >= '0' && c <= '9';
}

std::size_t SkipDigits(std::string_view text, std::size_t i, int base) {
    while (i < text.size() && IsDigitOfBase(text[i], base)) {
        ++i;
    }
    return i;
}

struct TableRule {
    const char* keyword;
    NameKind kind;
};

constexpr TableRule kTableRules[] = {
    {"Installation", NameKind::Installation},
    {"Module", NameKind::Module},
    {"Message", NameKind::Message},
    {"Ring", NameKind::Ring},
};

// The id type is a parameter so that ring keys (16-bit, signed) and the other ids (8-bit,
// unsigned) share one search. Both sides are promoted to int before comparing, so an 8-bit 200
// matches a stored 200 and never a negative key.
template <typename Id>
const NameEntry* FindById(const NameTable& table, Id id) {
    for (const NameEntry& e : table) {
        if (e.Id == id) {
            return &e;
        }
    }
    return nullptr;
}

const NameEntry* FindByName(const NameTable& table, std::string_view name) {
    for (const NameEntry& e : table) {
        if (e.Name == name) {
            return &e;
        }
    }
    return nullptr;
}

std::string NameOr(const NameEntry* e, const char* fallback) {
    return e ? e->Name : fallback;
}

// AddNameEntry limits ids outside the ring table to 0..255, so the cast loses nothing for entries
// it added. An entry may itself have id 255, which makes the result ambiguous on its own.
std::uint8_t SmallIdOr255(const NameEntry* e) {
    return e ? static_cast<std::uint8_t>(e->Id) : NameTables::kUnknownId;
}

}  // namespace

const char* AddNameResultText(AddNameResult result) {
    switch (result) {
        case AddNameResult::Added:
            return "added";
        case AddNameResult::NoName:
            return "no name";
        case AddNameResult::NoNumber:
            return "no number";
        case AddNameResult::NotNumeric:
            return "number is not numeric";
        case AddNameResult::OutOfRange:
            return "number out of range";
        case AddNameResult::DuplicateId:
            return "id already defined";
        case AddNameResult::TableFull:
            return "table already holds 255 entries";
    }
    return "";
}

bool IsNumericText(std::string_view text) {
    text = TrimBlanks(text);
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    // Needs a character after "&" before the radix letter is read; a lone "&" falls through to the
    // decimal part and fails there for want of digits.
    if (i + 1 < text.size() && text[i] == '&') {
        char radix = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 1])));
        int base = radix == 'H' ? 16 : radix == 'O' ? 8 : 0;
        if (base == 0) {
            return false;
        }
        // At least one digit must follow the radix letter and the digits must reach the end:
        // "&H1F" stops at 4, its length, and passes, while "&H" and "&O18" fail.
        std::size_t end = SkipDigits(text, i + 2, base);
        return end > i + 2 && end == text.size();
    }
    std::size_t start = i;
    i = SkipDigits(text, i, 10);
    // Digits on both sides of the point are counted together, so "5." and ".5" pass but "." does
    // not.
    std::size_t digits = i - start;
    if (i < text.size() && text[i] == '.') {
        std::size_t frac = i + 1;
        i = SkipDigits(text, frac, 10);
        digits += i - frac;
    }
    if (digits == 0) {
        return false;
    }
    if (i < text.size() && std::string_view("EeDd").find(text[i]) != std::string_view::npos) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        std::size_t exp = i;
        i = SkipDigits(text, i, 10);
        // An exponent letter needs at least one digit after its optional sign: "1E5" and "1D-3"
        // pass, "1E" and "1E+" do not.
        if (i == exp) {
            return false;
        }
    }
    // Anything left over makes the text no number, such as the second point in "1.2.3" or the
    // letters in "12ab".
    return i == text.size();
}

void NameTables::Clear() {
    RingNames.clear();
    ModuleNames.clear();
    MessageNames.clear();
    InstallationNames.clear();
}

NameTable& NameTables::Table(NameKind kind) {
    // Reuses the const overload so that the choice of table is written once. Casting const away is
    // allowed because this overload runs on a non-const object.
    return const_cast<NameTable&>(static_cast<const NameTables*>(this)->Table(kind));
}

const NameTable& NameTables::Table(NameKind kind) const {
    switch (kind) {
        case NameKind::Ring:
            return RingNames;
        case NameKind::Module:
            return ModuleNames;
        case NameKind::Message:
            return MessageNames;
        case NameKind::Installation:
            break;
    }
    return InstallationNames;
}

FileRead NameTables::ReadNameFile(const std::string& path, const ProblemSink& problems) {
    std::string text;
    FileRead read = ReadWholeFile(path, text);
    if (read) {
        ReadNameText(text, path, problems);
    }
    return read;
}

void NameTables::ReadNameText(std::string_view text, const std::string& source,
                              const ProblemSink& problems) {
    ForEachLine(text, [&](std::string_view line, int number) {
        auto fields = SplitLine<4>(line);
        for (const TableRule& rule : kTableRules) {
            // The keyword comparison is exact, so "ring" is passed over without a problem report,
            // as is a line with some other keyword.
            if (fields[0] != rule.keyword) {
                continue;
            }
            AddNameResult result = AddNameEntry(rule.kind, fields[1], fields[2]);
            if (result != AddNameResult::Added) {
                Report(problems, source + " line " + std::to_string(number) + ": " + rule.keyword +
                                     " " + fields[1] + " " + fields[2] +
                                     " skipped: " + AddNameResultText(result));
            }
            break;
        }
        return true;
    });
}

// The checks run from the text to the table, and the first one that fails gives the reason.
// Nothing is stored until all have passed, so a refused entry leaves the table unchanged.
AddNameResult NameTables::AddNameEntry(NameKind kind, std::string_view name,
                                       std::string_view number) {
    std::string_view trimmed = TrimBlanks(name);
    if (trimmed.empty()) {
        return AddNameResult::NoName;
    }
    if (TrimBlanks(number).empty()) {
        return AddNameResult::NoNumber;
    }
    if (!IsNumericText(number)) {
        return AddNameResult::NotNumeric;
    }
    // Rounding comes before the range check: a module number "2.5" becomes 2 and "3.5" becomes 4,
    // while "255.5" becomes 256 and is out of range.
    double value = RoundHalfEven(LeadingNumber(number));
    double lo = kind == NameKind::Ring ? -32768.0 : 0.0;
    double hi = kind == NameKind::Ring ? 32767.0 : 255.0;
    // Written as the negation of "in range" so that a value that compares false with everything
    // would be refused too. It must precede the cast to 16 bits.
    if (!(value >= lo && value <= hi)) {
        return AddNameResult::OutOfRange;
    }
    auto id = static_cast<std::int16_t>(value);
    NameTable& table = Table(kind);
    // Tested before the size, so a repeated id in a full table is reported as a duplicate. Ids
    // must be unique, but names may repeat; a lookup by name then gives the earlier entry.
    if (FindById(table, id)) {
        return AddNameResult::DuplicateId;
    }
    if (table.size() >= kMaxEntries) {
        return AddNameResult::TableFull;
    }
    table.push_back(NameEntry{id, std::string(trimmed)});
    return AddNameResult::Added;
}

// Separates a missing name from an entry whose id happens to equal the fallback value.
bool NameTables::Contains(NameKind kind, std::string_view name) const {
    return FindByName(Table(kind), name) != nullptr;
}

std::string NameTables::GetRingName(std::int16_t key) const {
    return NameOr(FindById(RingNames, key), "UNKNOWN_RING");
}

std::int16_t NameTables::GetRingKey(std::string_view name) const {
    const NameEntry* e = FindByName(RingNames, name);
    return e ? e->Id : kUnknownRingKey;
}

std::uint8_t NameTables::GetInstId(std::string_view name) const {
    return SmallIdOr255(FindByName(InstallationNames, name));
}

std::string NameTables::GetInstName(std::uint8_t id) const {
    return NameOr(FindById(InstallationNames, id), "INST_UNKNOWN");
}

std::uint8_t NameTables::GetModuleId(std::string_view name) const {
    return SmallIdOr255(FindByName(ModuleNames, name));
}

std::string NameTables::GetModuleName(std::uint8_t id) const {
    return NameOr(FindById(ModuleNames, id), "MOD_UNKNOWN");
}

std::string NameTables::GetTypeName(std::uint8_t id) const {
    return NameOr(FindById(MessageNames, id), "TYPE_UNKNOWN");
}

}  // namespace korvane
