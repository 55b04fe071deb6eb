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

// Backslash, double quote and line feed are escaped in a label value; only
// backslash and line feed in a HELP text.
std::string Escaped(const std::string& text, bool quote) {
    std::string out;
    for (char c : Utf8(text)) {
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
    return out;
}

void AddSample(std::string& out, const MetricRow& row, const Labels& labels,
               std::optional<double> value) {
    if (!value) {
        return;
    }
    out += row.name;
    if (!labels.empty()) {
        out += '{';
        for (std::size_t i = 0; i < labels.size(); ++i) {
            out += (i == 0 ? "" : ",");
            out += labels[i].first;
            out += "=\"" + Escaped(labels[i].second, true) + "\"";
        }
        out += '}';
    }
    out += ' ' + SampleValue(*value) + '\n';
}

template <typename Item>
void AddSamples(std::string& out, const MetricRow& row, const std::vector<Item>& items) {
    for (const Item& item : items) {
        AddSample(out, row, LabelsOf(item), Value(row.id, item));
    }
}

template <typename Item>
nlohmann::json JsonList(Scope scope, const std::vector<Item>& items) {
    nlohmann::json list = nlohmann::json::array();
    for (const Item& item : items) {
        nlohmann::json object = nlohmann::json::object();
        for (const auto& [name, text] : LabelsOf(item)) {
            object[name] = Utf8(text);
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
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "+Inf" : "-Inf";
    }
    std::array<char, 64> buffer{};
    std::to_chars_result result{};
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        result = std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                               static_cast<int64_t>(value));
    } else {
        result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    }
    return std::string(buffer.data(), result.ptr);
}

std::string PrometheusText(const Facts& facts) {
    std::string out;
    for (const MetricRow& row : kMetrics) {
        out += "# HELP " + std::string(row.name) + " " + Escaped(row.help, false) + "\n";
        out += "# TYPE " + std::string(row.name) + " " +
               (row.type == MetricType::Counter ? "counter" : "gauge") + "\n";
        switch (row.scope) {
            case Scope::Process:
                AddSample(out, row, {}, Value(row.id, facts));
                break;
            case Scope::Build:
                AddSample(out, row, LabelsOf(facts), Value(row.id, facts));
                break;
            case Scope::Installation:
                AddSample(out, row, InstallationLabels(facts), Value(row.id, facts));
                break;
            case Scope::Module:
                AddSamples(out, row, facts.modules);
                break;
            case Scope::Ring:
                AddSamples(out, row, facts.rings);
                break;
            case Scope::Directory:
                AddSamples(out, row, facts.directories);
                break;
        }
    }
    return out;
}

nlohmann::json StatusJson(const Facts& facts) {
    nlohmann::json korvane = nlohmann::json::object();
    korvane["version"] = Utf8(facts.version);
    korvane["installation"] = Utf8(facts.installation);
    korvane["identity"] = Utf8(facts.identity);
    korvane["host"] = Utf8(facts.host);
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
    return {
        {"korvane", korvane},
        {"modules", modules},
        {"rings", JsonList(Scope::Ring, facts.rings)},
        {"watched_directories", JsonList(Scope::Directory, facts.directories)},
    };
}

}  // namespace korvane::metrics
