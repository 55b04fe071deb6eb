// The facts in the two forms a monitoring system reads: the Prometheus text
// exposition format (version 0.0.4) and a JSON status document. Both follow
// the metric table, so they always hold the same facts.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "metrics/Facts.h"

namespace korvane::metrics {

// The Content-Type of PrometheusText.
inline constexpr const char* kPrometheusContentType = "text/plain; version=0.0.4; charset=utf-8";

// A HELP and a TYPE line for every metric of the table, then its samples;
// a value that is not known has no sample. Label texts are made UTF-8 (other
// bytes read as Latin-1) and escaped.
std::string PrometheusText(const Facts& facts);

// {"korvane": {"version", "start_time_seconds"}, "modules": [...], "rings": [...],
//  "ring_types": [...], "watched_directories": [...], "mailers": [...]}: one object per item
// with its labels and one key per metric of its scope (null when not known).
// The same as text, two spaces an indent, ending in a line feed: what
// GET /status.json answers. StatusJson is this text read back.
nlohmann::json StatusJson(const Facts& facts);
std::string StatusJsonText(const Facts& facts);

// A sample value as the text format writes it: whole numbers without a
// point or exponent, others in their shortest exact form, NaN, +Inf, -Inf.
std::string SampleValue(double value);

}  // namespace korvane::metrics
