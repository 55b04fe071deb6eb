/*
 * Finds the status mailers among the manager's modules and reads what each one tells about its
 * backlog. CollectMailers calls ReadMailerFacts for each such module; that takes the spool folder
 * from the mailer's input file through MailerSpool and parses the state file in that folder. Value
 * then turns the result into a metric's number, or into nothing when the state is not known.
 */
#include "metrics/MailFacts.h"

#include <algorithm>

#include "core/manager/Manager.h"
#include "foundations/dtkBasicUtilities.h"

namespace korvane::metrics {

namespace {

// The input file is small; anything larger is not one.
constexpr std::size_t kLargestInputFile = 256 * 1024;

}  // namespace

// A relative folder is joined to logDir, or to the current directory when logDir is empty; an
// absolute one stays as it is.
std::string MailerSpool(const std::string& inputFileText, const std::string& logDir) {
    std::string spool;
    std::string_view text = inputFileText;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        const std::vector<std::string> words = SplitFields(line.substr(0, line.find('#')), 2);
        // The last line may lack its line feed; end is then the size of the text, and the min
        // keeps the removal within it.
        text.remove_prefix(std::min(end + 1, text.size()));
        // The last statement counts, as it does for the mailer.
        if (ToUpperAscii(words[0]) == "SPOOLDIR" && !words[1].empty()) {
            spool = Unquote(words[1]);
        }
    }
    if (!spool.empty() && spool[0] != '/') {
        spool = JoinPath(logDir.empty() ? "." : logDir, spool);
    }
    return spool;
}

// On return exactly one of problem and state is set: each failure leaves at its own step with its
// reason. The spool is stored before the state is read, so it is known even when the state is not.
MailerFacts ReadMailerFacts(const std::string& module, const std::string& inputFile,
                            const std::string& paramsDir, const std::string& logDir,
                            double nowSeconds) {
    MailerFacts facts;
    facts.module = module;
    facts.nowSeconds = nowSeconds;
    const std::string inputPath =
        !inputFile.empty() && inputFile[0] == '/' ? inputFile : JoinPath(paramsDir, inputFile);
    std::string text;
    FileRead read = ReadWholeFile(inputPath, text, kLargestInputFile);
    if (!read) {
        facts.problem = "cannot read the input file " + inputPath + ": " + read.reason;
        return facts;
    }
    facts.spool = MailerSpool(text, logDir);
    if (facts.spool.empty()) {
        facts.problem = "the input file " + inputPath + " names no SpoolDir";
        return facts;
    }
    const std::string statePath = JoinPath(facts.spool, kMailStateFile);
    read = ReadWholeFile(statePath, text, kLargestMailState);
    if (!read) {
        facts.problem = "cannot read " + statePath + ": " + read.reason;
        return facts;
    }
    MailState state;
    std::string error;
    if (!ParseMailState(text, state, error)) {
        facts.problem = statePath + ": " + error;
        return facts;
    }
    facts.state = state;
    return facts;
}

// All mailers get the same nowSeconds, so their ages refer to one instant.
std::vector<MailerFacts> CollectMailers(const Manager& manager, double nowSeconds) {
    std::vector<MailerFacts> mailers;
    const qzEwNt* env = manager.Environment();
    for (const auto& record : manager.Modules()) {
        const qzGeneralProps& g = record->GeneralProps;
        if (g.Executable == kMailerProgram) {
            mailers.push_back(ReadMailerFacts(g.ModuleName, g.InputFile,
                                              env != nullptr ? env->EwParams() : "",
                                              env != nullptr ? env->EwLog() : "", nowSeconds));
        }
    }
    return mailers;
}

std::optional<double> Value(Metric metric, const MailerFacts& mailer) {
    if (!mailer.state) {
        return std::nullopt;
    }
    const MailState& state = *mailer.state;
    switch (metric) {
        case Metric::MailWaitingMessages:
            return static_cast<double>(state.waiting);
        case Metric::MailOldestWaitingAge:
            // A time left in the state does not count once nothing waits.
            if (state.waiting == 0 || !state.oldestSeconds) {
                return std::nullopt;
            }
            // The mailer may write after nowSeconds was taken, or the clock may step back. A time
            // of 100.4 against a now of 100.0 gives 0, not -0.4.
            return std::max(0.0, mailer.nowSeconds - *state.oldestSeconds);
        case Metric::MailSpoolOk:
            return state.spoolError.empty() ? 1 : 0;
        case Metric::MailStateAge:
            return std::max(0.0, mailer.nowSeconds - state.updatedSeconds);
        case Metric::MailLastErrorTime:
            return state.lastErrorSeconds;
        // Metrics of other scopes have no value for a mailer.
        default:
            return std::nullopt;
    }
}

}  // namespace korvane::metrics
