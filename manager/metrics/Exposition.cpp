/*
 * Turns one snapshot of facts into Prometheus text or an indented JSON document. Both walk
 * kMetrics row by row and ask the Value overload for the item at hand, so an item's static type
 * also picks its LabelsOf and AddMembers. Item texts pass through AppendText, which converts and
 * escapes them in one pass; numbers pass through AppendSampleValue, so both forms print a finite
 * value alike. An unknown value is left out of the Prometheus samples but stays in the JSON as
 * null.
 */
#include "metrics/Exposition.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include "installation/ConfigReport.h"

namespace korvane::metrics {

namespace {

// A label's name and the text it refers to.
struct Label {
    const char* name;
    // A reference into the facts, not a copy: a label list must not outlive the facts it was made
    // from, and a temporary string must not be put here.
    const std::string& value;
};
using Labels = std::vector<Label>;

Labels LabelsOf(const Facts& facts) {
    return {{"version", facts.version}};
}
// This has its own name because the build labels are made from Facts too, and an overload on the
// argument type could not tell the two apart.
Labels InstallationLabels(const Facts& facts) {
    return {{"installation", facts.installation},
            {"identity", facts.identity},
            {"host", facts.host},
            {"version", facts.version}};
}
Labels LabelsOf(const ModuleFacts& m) {
    return {{"module", m.module}, {"program", m.program}, {"input_file", m.inputFile}};
}
Labels LabelsOf(const RingFacts& r) {
    return {{"ring", r.name}};
}
Labels LabelsOf(const DirectoryFacts& d) {
    return {{"directory", d.directory}, {"mask", d.mask}};
}
Labels LabelsOf(const MailerFacts& m) {
    return {{"module", m.module}, {"spool", m.spool}};
}
Labels LabelsOf(const DriveFacts& d) {
    return {{"drive", d.drive}};
}

// ASCII, the common case, is UTF-8 as it is, without the full check.
bool Ascii(const std::string& text) {
    for (unsigned char c : text) {
        if (c >= 0x80) {
            return false;
        }
    }
    return true;
}

// Appends text made UTF-8 (bytes that are not read as Latin-1), with each
// byte for which `escape` names a replacement replaced by it.
template <typename Escape>
void AppendText(std::string& out, const std::string& text, Escape escape) {
    // An empty `converted` means that the text is used as it stands, which saves a copy. The view
    // below may point into `converted`, so that string has to stay a named local until the last
    // append.
    const std::string converted = Ascii(text) ? std::string() : Utf8(text);
    const std::string_view from = converted.empty() ? std::string_view(text) : converted;
    // Start of the run not yet copied. For a"b the quote at index 1 copies "a", adds the
    // replacement and sets this to 2; the append after the loop then copies "b". Bytes of a
    // multi-byte UTF-8 character are all 0x80 or above, so an escape for an ASCII byte cannot
    // split one.
    std::size_t plain = 0;
    for (std::size_t i = 0; i < from.size(); ++i) {
        if (const char* with = escape(static_cast<unsigned char>(from[i]))) {
            out.append(from.data() + plain, i - plain);
            out += with;
            plain = i + 1;
        }
    }
    out.append(from.data() + plain, from.size() - plain);
}

// Backslash, double quote and line feed are escaped in a label value; only
// backslash and line feed in a HELP text.
void AppendEscaped(std::string& out, const std::string& text, bool quote) {
    AppendText(out, text, [quote](unsigned char c) -> const char* {
        switch (c) {
            case '\\':
                return "\\\\";
            case '\n':
                return "\\n";
            case '"':
                return quote ? "\\\"" : nullptr;
            default:
                return nullptr;
        }
    });
}

// A JSON string escapes the quote, the backslash and every control byte.
const char* JsonEscape(unsigned char c) {
    static const auto kControls = [] {
        std::array<std::array<char, 8>, 0x20> codes{};
        for (std::size_t i = 0; i < codes.size(); ++i) {
            std::snprintf(codes[i].data(), codes[i].size(), "\\u%04x", static_cast<unsigned>(i));
        }
        return codes;
    }();
    switch (c) {
        case '"':
            return "\\\"";
        case '\\':
            return "\\\\";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        default:
            // The table has entries only below 0x20, so the comparison also guards the index. Zero
            // bytes are escaped like the other control bytes.
            return c < 0x20 ? kControls[c].data() : nullptr;
    }
}

// The label set of an item as a sample writes it, "{name="value",...}", or
// nothing without labels; made once per item for all its metrics.
std::string LabelText(const Labels& labels) {
    // With an empty result the sample is just the name, a space and the value. A ring named WAVE
    // gives {ring="WAVE"}, and further labels follow after a comma.
    if (labels.empty()) {
        return {};
    }
    std::string out = "{";
    for (std::size_t i = 0; i < labels.size(); ++i) {
        out += (i == 0 ? "" : ",");
        out += labels[i].name;
        out += "=\"";
        AppendEscaped(out, labels[i].value, true);
        out += '"';
    }
    out += '}';
    return out;
}

// Entry i belongs to items[i]. AddSamples pairs the two by index, so the list must not be changed
// or reordered between the two calls.
template <typename Item>
std::vector<std::string> LabelTexts(const std::vector<Item>& items) {
    std::vector<std::string> texts;
    texts.reserve(items.size());
    for (const Item& item : items) {
        texts.push_back(LabelText(LabelsOf(item)));
    }
    return texts;
}

// Non-finite values are dealt with first: to_chars would spell them differently from the text
// format, and converting them to an integer is undefined.
void AppendSampleValue(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value > 0 ? "+Inf" : "-Inf";
        return;
    }
    std::array<char, 64> buffer{};
    std::to_chars_result result{};
    // Below 1e15 a double holds every whole number exactly and the cast fits int64_t, so 3.0 is
    // written as 3 and negative zero as 0. Anything else, such as 0.25, gets the shortest digits
    // that read back as the same double.
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        result = std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                               static_cast<int64_t>(value));
    } else {
        result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    }
    out.append(buffer.data(), result.ptr);
}

// `labels` is the finished text from LabelText, braces included. An unknown value writes nothing
// at all, since a zero would pass for a measurement.
void AddSample(std::string& out, const MetricRow& row, const std::string& labels,
               std::optional<double> value) {
    if (!value) {
        return;
    }
    out += row.name;
    out += labels;
    out += ' ';
    AppendSampleValue(out, *value);
    out += '\n';
}

// The type of Item selects the Value overload, and the row's id selects the figure within it. Each
// item without that figure is skipped on its own.
template <typename Item>
void AddSamples(std::string& out, const MetricRow& row, const std::vector<Item>& items,
                const std::vector<std::string>& labels) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        AddSample(out, row, labels[i], Value(row.id, items[i]));
    }
}

// The status document written straight out, laid out as the JSON library's
// dump with an indent of two: a member a line. Keys are the table's own
// plain names; texts are escaped.
class JsonText {
  public:
    // The reserve is only a size hint; the text grows past it when needed.
    explicit JsonText(std::size_t reserve) { m_out.reserve(reserve); }

    // The new container starts without members, so its first Element writes no comma.
    void Open(char bracket) {
        m_out += bracket;
        ++m_depth;
        m_empty = true;
    }
    // The depth drops before the line break, so the bracket lines up with the line that opened it.
    // An empty container gets no line break and stays [] or {}. Afterwards the enclosing container
    // counts as non-empty, because the one just closed is its member.
    void Close(char bracket) {
        --m_depth;
        if (!m_empty) {
            NewLine();
        }
        m_out += bracket;
        m_empty = false;
    }
    // Before each list element.
    void Element() {
        if (!m_empty) {
            m_out += ',';
        }
        NewLine();
        m_empty = false;
    }
    // Writes the comma and indent itself through Element, so exactly one value must follow: a
    // String, a Literal, a Number or an Open with its matching Close.
    void Key(std::string_view key) {
        Element();
        m_out += '"';
        m_out += key;
        m_out += "\": ";
    }
    void String(const std::string& text) {
        m_out += '"';
        AppendText(m_out, text, JsonEscape);
        m_out += '"';
    }
    void Literal(std::string_view text) { m_out += text; }
    // A number as a sample writes it, and null for one not known or not
    // finite, which JSON cannot hold.
    void Number(std::optional<double> value) {
        if (!value || !std::isfinite(*value)) {
            m_out += "null";
            return;
        }
        AppendSampleValue(m_out, *value);
    }

    // Moves the text out, so this is the last call on the object.
    std::string Take() { return std::move(m_out); }

  private:
    void NewLine() {
        m_out += '\n';
        m_out.append(2 * static_cast<std::size_t>(m_depth), ' ');
    }

    std::string m_out;
    // Containers now open; each adds two spaces of indent.
    int m_depth = 0;
    // Whether the innermost open container has no member yet. One flag serves all levels because a
    // container can only be closed after its parent has received it as a member.
    bool m_empty = true;
};

// The heartbeat interval, the allowance and the restart age have no case in Value for modules, so
// the table loop cannot supply them and they are written here.
void AddMembers(JsonText& json, const ModuleFacts& m) {
    json.Key("state");
    json.String(ConditionName(m.state));
    json.Key("heartbeat_interval_seconds");
    json.Number(m.heartbeatIntervalSeconds);
    json.Key("allowance_seconds");
    json.Number(m.allowanceSeconds);
    json.Key("restart_age_seconds");
    json.Number(m.restartAgeSeconds);
    json.Key("heard");
    json.Literal(m.heard ? "true" : "false");
    json.Key("silent_seconds");
    json.Number(static_cast<double>(m.silentSeconds));
}
// The key is present for readable rings too, with null, so a reader finds the same members in each
// ring object.
void AddMembers(JsonText& json, const RingFacts& r) {
    json.Key("unreadable_reason");
    if (r.readable) {
        json.Literal("null");
    } else {
        json.String(r.unreadableReason);
    }
}
// The drive the last cleaning measured, null before it.
void AddMembers(JsonText& json, const DirectoryFacts& d) {
    json.Key("drive");
    if (d.lastCleaning && !d.lastCleaning->DriveRoot.empty()) {
        json.String(d.lastCleaning->DriveRoot);
    } else {
        json.Literal("null");
    }
}
// Drives have nothing to add, but AddList calls AddMembers for whatever item type it is given, so
// the overload has to exist.
void AddMembers(JsonText&, const DriveFacts&) {}
// The texts behind the numbers: why no mail goes out, and why the state is
// not known (null when there is nothing to say).
void AddMembers(JsonText& json, const MailerFacts& m) {
    const auto text = [&](std::string_view key, const std::string& value) {
        json.Key(key);
        if (value.empty()) {
            json.Literal("null");
        } else {
            json.String(value);
        }
    };
    // Without a state both texts are empty and come out as null. The conditional makes a temporary
    // string, which lives until the call returns; the lambda must not keep the reference.
    text("spool_error", m.state ? m.state->spoolError : "");
    text("last_error", m.state ? m.state->lastError : "");
    text("state_problem", m.problem);
}

// One object per item: its labels, one key per metric of its scope, then
// what only its JSON form has.
template <typename Item>
void AddList(JsonText& json, std::string_view key, Scope scope, const std::vector<Item>& items) {
    // An empty list still writes its key, with [] as the value.
    json.Key(key);
    json.Open('[');
    for (const Item& item : items) {
        json.Element();
        json.Open('{');
        for (const auto& [name, text] : LabelsOf(item)) {
            json.Key(name);
            json.String(text);
        }
        for (const MetricRow& row : kMetrics) {
            if (row.scope != scope) {
                continue;
            }
            json.Key(row.jsonKey);
            const std::optional<double> value = Value(row.id, item);
            // A flag row becomes true or false instead of 1 or 0. An unknown flag takes the other
            // branch and becomes null, not false.
            if (row.flag && value) {
                json.Literal(*value != 0 ? "true" : "false");
            } else {
                json.Number(value);
            }
        }
        AddMembers(json, item);
        json.Close('}');
    }
    json.Close(']');
}

// The process metrics under the names every exporter gives them, outside
// the table (they carry no korvane_ prefix and have no JSON form).
void AppendProcessMetrics(std::string& out, const std::optional<ProcessFacts>& process) {
    // Without process facts even the HELP and TYPE lines are left out.
    if (!process) {
        return;
    }
    const auto metric = [&out](const char* name, const char* type, const char* help,
                               std::optional<double> value) {
        out += "# HELP ";
        out += name;
        out += ' ';
        out += help;
        out += "\n# TYPE ";
        out += name;
        out += ' ';
        out += type;
        out += '\n';
        // With process facts present, a single missing figure drops only its sample; its HELP and
        // TYPE lines stay.
        if (value) {
            out += name;
            out += ' ';
            AppendSampleValue(out, *value);
            out += '\n';
        }
    };
    metric("process_cpu_seconds_total", "counter", "User and system CPU time spent in seconds.",
           process->cpuSeconds);
    metric("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.",
           process->residentBytes);
    metric("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.",
           process->virtualBytes);
    metric("process_open_fds", "gauge", "Number of open file descriptors.", process->openFds);
    metric("process_max_fds", "gauge", "Maximum number of open file descriptors.", process->maxFds);
    metric("process_start_time_seconds", "gauge",
           "Start time of the process since 1970-01-01 00:00 UTC in seconds.",
           process->startTimeSeconds);
}

}  // namespace

std::string SampleValue(double value) {
    std::string text;
    AppendSampleValue(text, value);
    return text;
}

std::string PrometheusText(const Facts& facts) {
    // The label texts are made before the table loop, because every metric of a scope repeats them
    // and escaping them again for each row would be wasted work.
    const std::vector<std::string> modules = LabelTexts(facts.modules);
    const std::vector<std::string> rings = LabelTexts(facts.rings);
    const std::vector<std::string> directories = LabelTexts(facts.directories);
    const std::vector<std::string> mailers = LabelTexts(facts.mailers);
    const std::vector<std::string> drives = LabelTexts(facts.drives);
    // An estimate to avoid repeated growth, not a limit. A label text of 36 bytes adds 5 * (36 +
    // 64) = 500.
    std::size_t size = 8192;
    for (const std::vector<std::string>* texts :
         {&modules, &rings, &directories, &mailers, &drives}) {
        for (const std::string& text : *texts) {
            size += 5 * (text.size() + 64);  // up to five metrics of one scope
        }
    }
    std::string out;
    out.reserve(size);
    // The table is the outer loop and the items the inner one, because the format wants all
    // samples of a metric together under its HELP and TYPE lines.
    for (const MetricRow& row : kMetrics) {
        out += "# HELP ";
        out += row.name;
        out += ' ';
        AppendEscaped(out, row.help, false);
        out += "\n# TYPE ";
        out += row.name;
        out += row.type == MetricType::Counter ? " counter\n" : " gauge\n";
        switch (row.scope) {
            case Scope::Process:
                AddSample(out, row, {}, Value(row.id, facts));
                break;
            case Scope::Build:
                AddSample(out, row, LabelText(LabelsOf(facts)), Value(row.id, facts));
                break;
            case Scope::Installation:
                AddSample(out, row, LabelText(InstallationLabels(facts)), Value(row.id, facts));
                break;
            case Scope::Module:
                AddSamples(out, row, facts.modules, modules);
                break;
            case Scope::Ring:
                AddSamples(out, row, facts.rings, rings);
                break;
            case Scope::Directory:
                AddSamples(out, row, facts.directories, directories);
                break;
            case Scope::Mailer:
                AddSamples(out, row, facts.mailers, mailers);
                break;
            case Scope::Drive:
                AddSamples(out, row, facts.drives, drives);
                break;
        }
    }
    AppendProcessMetrics(out, facts.process);
    return out;
}

std::string StatusJsonText(const Facts& facts) {
    JsonText json(4096 + 512 * facts.modules.size() + 256 * facts.rings.size() +
                  384 * facts.directories.size());
    json.Open('{');
    json.Key("korvane");
    json.Open('{');
    // The braced list is a temporary that the loop keeps alive to its end; its labels refer to
    // strings in `facts`.
    for (const auto& [key, text] : Labels{{"version", facts.version},
                                          {"installation", facts.installation},
                                          {"identity", facts.identity},
                                          {"host", facts.host}}) {
        json.Key(key);
        json.String(text);
    }
    // Process rows have no labels and so no list of their own; they become members of this object.
    // Build and Installation rows are passed over, as their label texts are already written above.
    for (const MetricRow& row : kMetrics) {
        if (row.scope == Scope::Process) {
            json.Key(row.jsonKey);
            json.Number(Value(row.id, facts));
        }
    }
    json.Close('}');
    AddList(json, "modules", Scope::Module, facts.modules);
    AddList(json, "rings", Scope::Ring, facts.rings);
    AddList(json, "watched_directories", Scope::Directory, facts.directories);
    AddList(json, "mailers", Scope::Mailer, facts.mailers);
    AddList(json, "drives", Scope::Drive, facts.drives);
    json.Close('}');
    json.Literal("\n");
    return json.Take();
}

nlohmann::json StatusJson(const Facts& facts) {
    // The parser throws on malformed text, so whatever JsonText writes has to be valid JSON.
    return nlohmann::json::parse(StatusJsonText(facts));
}

}  // namespace korvane::metrics
