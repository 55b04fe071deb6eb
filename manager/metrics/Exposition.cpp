#include "metrics/Exposition.h"

#include <array>
#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include "installation/ConfigReport.h"

namespace korvane::metrics {

namespace {

using Labels = std::vector<std::pair<const char*, std::string>>;

Labels LabelsOf(const Facts& facts) {
    return {{"version", facts.version}};
}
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

// Text as UTF-8 (other bytes read as Latin-1); ASCII, the common case, is
// taken as it is without the full check.
bool Ascii(const std::string& text) {
    for (unsigned char c : text) {
        if (c >= 0x80) {
            return false;
        }
    }
    return true;
}
std::string Utf8Text(const std::string& text) {
    return Ascii(text) ? text : Utf8(text);
}

// Backslash, double quote and line feed are escaped in a label value; only
// backslash and line feed in a HELP text.
void AppendEscaped(std::string& out, const std::string& text, bool quote) {
    const std::string converted = Ascii(text) ? std::string() : Utf8(text);
    for (char c : converted.empty() ? text : converted) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '"' && quote) {
            out += "\\\"";
        } else {
            out += c;
        }
    }
}

// The label set of an item as a sample writes it, "{name="value",...}", or
// nothing without labels; made once per item for all its metrics.
std::string LabelText(const Labels& labels) {
    if (labels.empty()) {
        return {};
    }
    std::string out = "{";
    for (std::size_t i = 0; i < labels.size(); ++i) {
        out += (i == 0 ? "" : ",");
        out += labels[i].first;
        out += "=\"";
        AppendEscaped(out, labels[i].second, true);
        out += '"';
    }
    out += '}';
    return out;
}

template <typename Item>
std::vector<std::string> LabelTexts(const std::vector<Item>& items) {
    std::vector<std::string> texts;
    texts.reserve(items.size());
    for (const Item& item : items) {
        texts.push_back(LabelText(LabelsOf(item)));
    }
    return texts;
}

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
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        result = std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                               static_cast<int64_t>(value));
    } else {
        result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    }
    out.append(buffer.data(), result.ptr);
}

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

template <typename Item>
void AddSamples(std::string& out, const MetricRow& row, const std::vector<Item>& items,
                const std::vector<std::string>& labels) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        AddSample(out, row, labels[i], Value(row.id, items[i]));
    }
}

template <typename Item>
nlohmann::json JsonList(Scope scope, const std::vector<Item>& items) {
    nlohmann::json list = nlohmann::json::array();
    list.get_ref<nlohmann::json::array_t&>().reserve(items.size());
    for (const Item& item : items) {
        nlohmann::json object = nlohmann::json::object();
        for (const auto& [name, text] : LabelsOf(item)) {
            object[name] = Utf8Text(text);
        }
        for (const MetricRow& row : kMetrics) {
            if (row.scope != scope) {
                continue;
            }
            const std::optional<double> value = Value(row.id, item);
            if (!value) {
                object[row.jsonKey] = nullptr;
            } else if (row.flag) {
                object[row.jsonKey] = *value != 0;
            } else if (row.type == MetricType::Counter || *value == std::floor(*value)) {
                object[row.jsonKey] = static_cast<int64_t>(*value);
            } else {
                object[row.jsonKey] = *value;
            }
        }
        list.push_back(std::move(object));
    }
    return list;
}

}  // namespace

std::string SampleValue(double value) {
    std::string text;
    AppendSampleValue(text, value);
    return text;
}

std::string PrometheusText(const Facts& facts) {
    const std::vector<std::string> modules = LabelTexts(facts.modules);
    const std::vector<std::string> rings = LabelTexts(facts.rings);
    const std::vector<std::string> directories = LabelTexts(facts.directories);
    std::size_t size = 8192;
    for (const std::vector<std::string>* texts : {&modules, &rings, &directories}) {
        for (const std::string& text : *texts) {
            size += 5 * (text.size() + 64);  // up to five metrics of one scope
        }
    }
    std::string out;
    out.reserve(size);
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
        }
    }
    return out;
}

nlohmann::json StatusJson(const Facts& facts) {
    nlohmann::json korvane = nlohmann::json::object();
    korvane["version"] = Utf8Text(facts.version);
    korvane["installation"] = Utf8Text(facts.installation);
    korvane["identity"] = Utf8Text(facts.identity);
    korvane["host"] = Utf8Text(facts.host);
    for (const MetricRow& row : kMetrics) {
        if (row.scope == Scope::Process) {
            korvane[row.jsonKey] = *Value(row.id, facts);
        }
    }
    nlohmann::json modules = JsonList(Scope::Module, facts.modules);
    for (std::size_t i = 0; i < facts.modules.size(); ++i) {
        const ModuleFacts& m = facts.modules[i];
        modules[i]["state"] = StateName(m.state);
        modules[i]["heartbeat_interval_seconds"] = m.heartbeatIntervalSeconds;
        modules[i]["allowance_seconds"] = m.allowanceSeconds;
        modules[i]["restart_age_seconds"] =
            m.restartAgeSeconds ? nlohmann::json(*m.restartAgeSeconds) : nlohmann::json(nullptr);
    }
    // Moved in: the lists are the bulk of the document.
    nlohmann::json status = nlohmann::json::object();
    status["korvane"] = std::move(korvane);
    status["modules"] = std::move(modules);
    status["rings"] = JsonList(Scope::Ring, facts.rings);
    status["watched_directories"] = JsonList(Scope::Directory, facts.directories);
    return status;
}

}  // namespace korvane::metrics
