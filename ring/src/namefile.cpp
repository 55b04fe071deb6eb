/*
 * Turns the text of a name file into lookup tables. ReadFile loads the whole file into memory and
 * hands it to ReadText, which cuts it into lines, splits them with SplitFields, picks a table by
 * the first field, and adds the second field as the name under the id that ParseId makes of the
 * third. Lines that fit no table or lack a valid id are passed over. Lookups are linear scans in
 * reading order, and nothing here locks, so callers must serialise changes.
 */
#include "namefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace kvring {

bool NameTable::Add(int id, std::string_view name) {
    while (!name.empty() && name.front() == ' ')
        name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ')
        name.remove_suffix(1);
    if (name.empty() || entries_.size() >= kMaxEntries || NameOf(id) != nullptr)
        return false;
    entries_.push_back({id, std::string(name)});
    return true;
}

std::optional<int> NameTable::IdOf(std::string_view name) const {
    for (const NameEntry& e : entries_) {
        if (e.name == name)
            return e.id;
    }
    return std::nullopt;
}

// The pointer aims into entries_, so a later Add or Clear can invalidate it.
const std::string* NameTable::NameOf(int id) const {
    for (const NameEntry& e : entries_) {
        if (e.id == id)
            return &e.name;
    }
    return nullptr;
}

void NameTables::Clear() {
    rings.Clear();
    modules.Clear();
    messages.Clear();
    installations.Clear();
}

void NameTables::ReadText(std::string_view text) {
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The line is taken off before it is parsed, so the continue below still moves on; a last
        // line without a newline leaves text empty and ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

        std::vector<std::string> f = SplitFields(line, 4);
        NameTable* table = nullptr;
        if (f[0] == "Ring") {
            table = &rings;
        } else if (f[0] == "Module") {
            table = &modules;
        } else if (f[0] == "Message") {
            table = &messages;
        } else if (f[0] == "Installation") {
            table = &installations;
        }
        if (table == nullptr || f[1].empty())
            continue;
        // Add's result is ignored: a repeated id or a full table drops that entry, and reading
        // goes on.
        if (std::optional<int> id = ParseId(f[2]))
            table->Add(*id, f[1]);
    }
}

bool NameTables::ReadFile(const std::string& path) {
    // Opened without waiting, so that a FIFO in its place cannot hold the
    // caller, and read only when it is a regular file of a sane size.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uintmax_t>(st.st_size) > kLargestFile) {
        close(fd);
        return false;
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // The size is checked again as data arrives, because the file can grow after fstat.
        // Parsing waits for the end of the file, so a failed read leaves the tables as they were.
        if (got < 0 || text.size() + static_cast<std::size_t>(got) > kLargestFile) {
            close(fd);
            return false;
        }
        if (got == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    ReadText(text);
    return true;
}

std::vector<std::string> SplitFields(std::string_view text, std::size_t count) {
    std::vector<std::string> fields(count);
    if (count == 0)
        return fields;
    // Without this trim a leading blank would end field 0 while it is still empty and push the
    // first word into field 1.
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);

    // Ended means the field is closed, Separated that a further comma or tab followed. The index
    // moves when the next field starts, so "a b", "a,b" and "a , b" all put b in field 1. From
    // Separated, another comma or tab moves it too: "a,,,b" leaves field 1 empty and puts b in
    // field 2.
    enum class State { InField, Ended, Separated } state = State::InField;
    std::size_t j = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"') {
            if (++j >= count)
                break;
            std::size_t close = text.find('"', i + 1);
            std::size_t stop = close == std::string_view::npos ? text.size() : close + 1;
            fields[j] = std::string(text.substr(i, stop - i));
            // Resumes on the closing quote, which ++i then steps over; an unclosed quote takes the
            // rest of the text.
            i = stop - 1;
            state = State::Ended;
        } else if (c == ',' || c == '\t') {
            if (state == State::InField) {
                state = State::Ended;
            } else if (state == State::Ended) {
                state = State::Separated;
            } else if (++j >= count) {
                break;
            }
        } else if (c == ' ') {
            if (state == State::InField)
                state = State::Ended;
        } else if (c >= 32 && c <= 126) {
            if (state != State::InField && ++j >= count)
                break;
            fields[j] += static_cast<char>(c);
            state = State::InField;
        }
    }
    return fields;
}

std::optional<int> ParseId(std::string_view text) {
    std::size_t i = 0;
    auto digits = [&] {
        std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        return i - start;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    std::size_t mantissa = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0)
        return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (digits() == 0)
            return std::nullopt;
    }
    // The syntax is checked by hand because from_chars would also accept "inf" and would stop
    // without an error before the x in "12x".
    if (i != text.size())
        return std::nullopt;

    if (text.front() == '+')
        text.remove_prefix(1);  // from_chars takes no plus sign
    double value = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc()) {
        return std::nullopt;
    }
    double rounded = std::nearbyint(value);  // default rounding: halves to even
    // Tested after rounding: 32767.4 becomes 32767 and passes, while 32767.5 becomes 32768 and is
    // refused.
    if (!(rounded >= -32768.0 && rounded <= 32767.0))
        return std::nullopt;
    return static_cast<int>(rounded);
}

}  // namespace kvring
