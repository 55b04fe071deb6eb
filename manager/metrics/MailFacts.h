// The status mailers of the installation as the metrics show them: for each
// module that runs kv-statusmailer, the state it keeps in its spool folder
// (metrics/MailState.h), read at each scrape.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "metrics/MailState.h"
#include "metrics/MetricTable.h"

namespace korvane {
class Manager;
}

namespace korvane::metrics {

// The program whose modules are status mailers.
inline constexpr const char* kMailerProgram = "kv-statusmailer";

struct MailerFacts {
    std::string module;
    std::string spool;    // the spool folder; empty when the input file names none
    std::string problem;  // why the state is not known; empty when it was read
    std::optional<MailState> state;
    double nowSeconds = 0;  // the scrape's time, seconds since 1970
};

// The spool folder an input file of the mailer names (SpoolDir, relative to
// the log folder), or empty: the last SpoolDir statement, its name in any
// case, "#" beginning a comment.
std::string MailerSpool(const std::string& inputFileText, const std::string& logDir);

// One mailer's facts: its input file (relative to paramsDir) read for the
// spool folder, then the state there. Each read is of a regular file only,
// opened without waiting and of bounded size, so a FIFO or a huge file put
// in their place cannot hold the caller.
MailerFacts ReadMailerFacts(const std::string& module, const std::string& inputFile,
                            const std::string& paramsDir, const std::string& logDir,
                            double nowSeconds);

// The mailers among the manager's modules.
std::vector<MailerFacts> CollectMailers(const Manager& manager, double nowSeconds);

std::optional<double> Value(Metric metric, const MailerFacts& mailer);

}  // namespace korvane::metrics
