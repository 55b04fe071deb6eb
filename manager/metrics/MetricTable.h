// The fixed table of what Korvane exposes to a monitoring system: one row per
// metric, in the order of the Prometheus text and of the JSON status. The
// compile-time checks below prove the table keeps Prometheus's naming rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvane::metrics {

// The value of an enumerator is the index of its row in kMetrics: ModuleUp is 3 and its row is
// kMetrics[3]. A new metric therefore needs its enumerator and its row at the same position. The
// metrics of one scope do not all stand together (ModuleHeartbeatClockOffset is far from the other
// module metrics), so code that wants one scope must look at every row.
enum class Metric : uint8_t {
    StartTime,
    BuildInfo,
    InstallationInfo,
    ModuleUp,
    // Its help text gives it a value even before the first heartbeat, so this age alone does not
    // tell that the module has ever beaten.
    ModuleHeartbeatAge,
    ModuleRestartRequests,
    ModuleLastMessageAge,
    // By the help texts this and ModuleUp are not 1 together: one waits for the first heartbeat,
    // the other needs one.
    ModuleWaiting,
    RingReceivedMessages,
    RingReceivedBytes,
    RingMessageKinds,
    RingReadable,
    RingQuietByDesign,
    // A ring's traffic by message type.
    RingTypeReceivedMessages,
    // Shares its JSON key with RingReceivedBytes; the scope and the Prometheus name keep the two
    // apart.
    RingTypeReceivedBytes,
    DirectoryFiles,
    DirectoryBytes,
    // Given for each watched directory, so two directories on one drive both report it; DriveFree
    // has one sample for each drive.
    DirectoryDriveFree,
    DirectoryLastCleaningTime,
    DirectoryLastCleaningSuccess,
    // The status mailers' backlog.
    MailWaitingMessages,
    // An age, which grows by itself while the message waits, whereas MailLastErrorTime is a point
    // in time.
    MailOldestWaitingAge,
    MailSpoolOk,
    // Tells whether the other mail values are still fresh: they come from the same state, which
    // stays as it is when the mailer stops.
    MailStateAge,
    MailLastErrorTime,
    // Clocks and drives.
    Time,
    // The sign tells the direction: a heartbeat that carries 105 and arrives when Korvane's clock
    // shows 100 gives 5, so the module's clock is ahead.
    ModuleHeartbeatClockOffset,
    DriveSize,
    DriveFree,
    // The metrics listener's own.
    WebTlsCertificateNotAfter,
};

// The type binds the name: the checks below demand "_total" of a counter and refuse it to a gauge.
enum class MetricType : uint8_t {
    Gauge,    // a value that may go up and down
    Counter,  // only grows while Korvane runs; starts again at 0 with it
};

// What one sample is about; it decides the labels and the JSON list.
enum class Scope : uint8_t {
    Process,       // Korvane itself, no labels
    Build,         // Korvane itself, label version, value always 1
    Installation,  // labels installation, identity, host, version; value always 1
    Module,        // labels module, program, input_file
    Ring,          // label ring
    RingType,      // labels ring, type (the message type's name, or its number when unnamed)
    Directory,     // labels directory, mask
    Mailer,        // labels module, spool
    Drive,         // label drive (its mount point)
};

// The texts are string literals, so a row is a constant that the checks can read at compile time.
struct MetricRow {
    // Must equal the row's position in kMetrics, because Row finds rows by index.
    Metric id;
    // Begins with the Prefix of the row's scope and is unique in the whole table.
    const char* name;
    MetricType type;
    Scope scope;
    // Must be the tail of name and unique within its scope; another scope may use it again, as
    // "received_messages_total" does for Ring and RingType.
    const char* jsonKey;  // the key in the scope's JSON object
    // Affects only how JSON shows the value; the value itself is a number, 0 or 1, like that of
    // other metrics.
    bool flag;            // 0 or 1, shown as false or true in JSON
    // Must not be empty, or the build fails.
    const char* help;
};

// The row order is also the order of the output, so moving a row moves its metric for the reader,
// and its enumerator has to move with it. Names and JSON keys are what monitoring systems refer
// to: a renamed one is a new metric to them.
inline constexpr MetricRow kMetrics[] = {
    {Metric::StartTime, "korvane_start_time_seconds", MetricType::Gauge, Scope::Process,
     "start_time_seconds", false, "Time Korvane started, in seconds since 1970-01-01 00:00 UTC."},
    {Metric::BuildInfo, "korvane_build_info", MetricType::Gauge, Scope::Build, "build_info", false,
     "Korvane's version as a label; the value is always 1."},
    {Metric::InstallationInfo, "korvane_installation_info", MetricType::Gauge, Scope::Installation,
     "installation_info", false,
     "The installation Korvane supervises, its identity, host and version as labels; the value is "
     "always 1."},
    {Metric::ModuleUp, "korvane_module_up", MetricType::Gauge, Scope::Module, "up", true,
     "1 when the module has beaten and its last heartbeat is within its allowance."},
    {Metric::ModuleHeartbeatAge, "korvane_module_heartbeat_age_seconds", MetricType::Gauge,
     Scope::Module, "heartbeat_age_seconds", false,
     "Seconds since the module's last heartbeat (before the first: since Korvane's start plus "
     "60 s)."},
    {Metric::ModuleRestartRequests, "korvane_module_restart_requests_total", MetricType::Counter,
     Scope::Module, "restart_requests_total", false,
     "Restart requests Korvane sent to the start-up program for the module."},
    {Metric::ModuleLastMessageAge, "korvane_module_last_message_age_seconds", MetricType::Gauge,
     Scope::Module, "last_message_age_seconds", false,
     "Seconds since the module's last message other than a heartbeat; absent before the first."},
    {Metric::ModuleWaiting, "korvane_module_waiting", MetricType::Gauge, Scope::Module, "waiting",
     true,
     "1 while Korvane waits for the module's first heartbeat since it began watching, within "
     "the module's first allowance."},
    {Metric::RingReceivedMessages, "korvane_ring_received_messages_total", MetricType::Counter,
     Scope::Ring, "received_messages_total", false, "Messages Korvane read from the ring."},
    {Metric::RingReceivedBytes, "korvane_ring_received_bytes_total", MetricType::Counter,
     Scope::Ring, "received_bytes_total", false,
     "Bytes of the messages Korvane read from the ring."},
    {Metric::RingMessageKinds, "korvane_ring_message_kinds", MetricType::Gauge, Scope::Ring,
     "message_kinds", false,
     "Kinds of message (installation, module, type) seen on the ring since its list was last "
     "cleared; the list keeps at most 4096 kinds."},
    {Metric::RingReadable, "korvane_ring_readable", MetricType::Gauge, Scope::Ring, "readable",
     true,
     "1 while Korvane can read the ring, 0 while it cannot (it cannot be attached, or reading it "
     "fails)."},
    {Metric::RingQuietByDesign, "korvane_ring_quiet_by_design", MetricType::Gauge, Scope::Ring,
     "quiet_by_design", true,
     "1 when the settings declare the ring quiet by design (QuietRings): it may carry no data "
     "for long."},
    {Metric::RingTypeReceivedMessages, "korvane_ring_type_received_messages_total",
     MetricType::Counter, Scope::RingType, "received_messages_total", false,
     "Messages of the type Korvane read from the ring, its own included."},
    {Metric::RingTypeReceivedBytes, "korvane_ring_type_received_bytes_total", MetricType::Counter,
     Scope::RingType, "received_bytes_total", false,
     "Bytes of the messages of the type Korvane read from the ring."},
    {Metric::DirectoryFiles, "korvane_watched_directory_files", MetricType::Gauge, Scope::Directory,
     "files", false, "Files the mask selects in the watched directory after its last cleaning."},
    {Metric::DirectoryBytes, "korvane_watched_directory_bytes", MetricType::Gauge, Scope::Directory,
     "bytes", false, "Bytes of those files after the last cleaning."},
    {Metric::DirectoryDriveFree, "korvane_watched_directory_drive_free_bytes", MetricType::Gauge,
     Scope::Directory, "drive_free_bytes", false,
     "Bytes free on the directory's drive after its last cleaning."},
    {Metric::DirectoryLastCleaningTime, "korvane_watched_directory_last_cleaning_timestamp_seconds",
     MetricType::Gauge, Scope::Directory, "last_cleaning_timestamp_seconds", false,
     "When the last cleaning ended, in seconds since 1970-01-01 00:00 UTC."},
    {Metric::DirectoryLastCleaningSuccess, "korvane_watched_directory_last_cleaning_success",
     MetricType::Gauge, Scope::Directory, "last_cleaning_success", true,
     "1 when the last cleaning succeeded, 0 when it failed."},
    {Metric::MailWaitingMessages, "korvane_mail_waiting_messages", MetricType::Gauge, Scope::Mailer,
     "waiting_messages", false,
     "Status messages the mailer has taken from the ring and not yet delivered; absent while its "
     "state cannot be read."},
    {Metric::MailOldestWaitingAge, "korvane_mail_oldest_waiting_age_seconds", MetricType::Gauge,
     Scope::Mailer, "oldest_waiting_age_seconds", false,
     "Seconds since the mailer took the oldest message still waiting; absent when none waits."},
    {Metric::MailSpoolOk, "korvane_mail_spool_ok", MetricType::Gauge, Scope::Mailer, "spool_ok",
     true,
     "1 while the mailer can spool new messages and remove delivered ones, 0 when it cannot (no "
     "mail goes out then, though it beats)."},
    {Metric::MailStateAge, "korvane_mail_state_age_seconds", MetricType::Gauge, Scope::Mailer,
     "state_age_seconds", false,
     "Seconds since the mailer last wrote its state (at least every 5 s while it runs)."},
    {Metric::MailLastErrorTime, "korvane_mail_last_error_timestamp_seconds", MetricType::Gauge,
     Scope::Mailer, "last_error_timestamp_seconds", false,
     "When the mailer's last delivery failed, in seconds since 1970-01-01 00:00 UTC; absent "
     "before the first failure of its run."},
    {Metric::Time, "korvane_time_seconds", MetricType::Gauge, Scope::Process, "time_seconds", false,
     "Korvane's wall clock when it answered, in seconds since 1970-01-01 00:00 UTC."},
    {Metric::ModuleHeartbeatClockOffset, "korvane_module_heartbeat_clock_offset_seconds",
     MetricType::Gauge, Scope::Module, "heartbeat_clock_offset_seconds", false,
     "The time the module's last heartbeat carried minus Korvane's clock when it arrived, in "
     "seconds; absent when that heartbeat carried no time."},
    {Metric::DriveSize, "korvane_drive_size_bytes", MetricType::Gauge, Scope::Drive, "size_bytes",
     false, "Bytes the drive of watched directories holds in all, after their last cleaning."},
    {Metric::DriveFree, "korvane_drive_free_bytes", MetricType::Gauge, Scope::Drive, "free_bytes",
     false,
     "Bytes free to ordinary users on the drive of watched directories, after their last "
     "cleaning."},
    // The metrics listener's own.
    {Metric::WebTlsCertificateNotAfter, "korvane_web_tls_certificate_not_after_timestamp_seconds",
     MetricType::Gauge, Scope::Process, "web_tls_certificate_not_after_timestamp_seconds", false,
     "When the TLS certificate the metrics listener serves expires, in seconds since 1970-01-01 "
     "00:00 UTC; absent without TLS."},
};

// Counted from the array itself, so it follows the rows without being kept by hand.
inline constexpr std::size_t kMetricCount = sizeof kMetrics / sizeof kMetrics[0];

// A plain index without a search or a range check. It gives the right row because the assertions
// below tie positions and count to the enum; a number cast to Metric that is no enumerator must
// not be passed.
constexpr const MetricRow& Row(Metric id) {
    return kMetrics[static_cast<std::size_t>(id)];
}

// ---- proofs of the table --------------------------------------------------------

namespace table {

// The sizes are compared first: for "up" and "_total" the difference 2 - 6 would wrap round, and
// substr would throw.
constexpr bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Accepts lower-case letters, digits and single underscores between them: "heartbeat_age_seconds"
// passes, while "_up", "up_", "module__up" and "moduleUp" do not.
constexpr bool SnakeCase(std::string_view name) {
    if (name.empty() || name.front() == '_' || name.back() == '_') {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        // Reading name[i + 1] stays within the text: the last character is known not to be an
        // underscore, so one found here has a character after it.
        if (!ok || (c == '_' && name[i + 1] == '_')) {
            return false;
        }
    }
    return true;
}

// The start that a metric name of the scope must have. Only the start is compared, so a Ring row
// named "korvane_ring_type_..." would pass too: choosing the right scope is left to whoever adds
// the row.
constexpr std::string_view Prefix(Scope scope) {
    switch (scope) {
        case Scope::Module:
            return "korvane_module_";
        case Scope::Ring:
            return "korvane_ring_";
        case Scope::RingType:
            return "korvane_ring_type_";
        case Scope::Directory:
            return "korvane_watched_directory_";
        case Scope::Mailer:
            return "korvane_mail_";
        case Scope::Drive:
            return "korvane_drive_";
        // Process, Build and Installation describe Korvane or its installation as a whole and
        // share the bare prefix.
        default:
            return "korvane_";
    }
}

// Suffixes that would make a gauge read as something else.
constexpr bool ReservedSuffix(std::string_view name) {
    return EndsWith(name, "_total") || EndsWith(name, "_count") || EndsWith(name, "_sum") ||
           EndsWith(name, "_bucket") || EndsWith(name, "_created");
}

// A row in the wrong place would make Row return another metric's name and type. Rows missing at
// the end do not show here, since only existing rows are visited; the check of the count finds
// those.
constexpr bool RowsInOrder() {
    for (std::size_t i = 0; i < kMetricCount; ++i) {
        if (static_cast<std::size_t>(kMetrics[i].id) != i) {
            return false;
        }
    }
    return true;
}

// Checks each row by itself; what concerns two rows together is left to NamesUnique. As it runs in
// a static_assert, a bad row stops the build, but the message does not say which row it is.
constexpr bool NamesFollowTheRules() {
    for (const MetricRow& row : kMetrics) {
        const std::string_view name = row.name;
        // A name shorter than the prefix is no special case: substr then gives the whole name,
        // which differs from the prefix.
        if (!SnakeCase(name) || name.substr(0, Prefix(row.scope).size()) != Prefix(row.scope) ||
            !SnakeCase(row.jsonKey) || std::string_view(row.help).empty()) {
            return false;
        }
        // A counter ends in _total; nothing else carries a reserved suffix.
        if ((row.type == MetricType::Counter) != EndsWith(name, "_total") ||
            (row.type == MetricType::Gauge && ReservedSuffix(name))) {
            // Both directions are refused: a counter without "_total" and a gauge with it.
            return false;
        }
        // The JSON key is the name's own tail.
        if (!EndsWith(name, row.jsonKey)) {
            // For example "korvane_module_up" ends in "up", so the key can be found again in the
            // Prometheus name.
            return false;
        }
        // Base units only: seconds and bytes, never their multiples.
        for (std::string_view unit : {"_milliseconds", "_minutes", "_hours", "_kilobytes",
                                      "_megabytes", "_kb", "_mb", "_ms"}) {
            // The unit is looked for anywhere in the name, not just at its end, so an innocent
            // word can be refused as well: "korvane_mail_msgs" contains "_ms".
            if (name.find(unit) != std::string_view::npos) {
                return false;
            }
        }
    }
    return true;
}

// Compares each pair once, as j starts after i. The string_view on one side makes the comparison
// one of characters; two const char* would compare addresses.
constexpr bool NamesUnique() {
    for (std::size_t i = 0; i < kMetricCount; ++i) {
        for (std::size_t j = i + 1; j < kMetricCount; ++j) {
            // Names must differ in the whole table, JSON keys only within a scope, because each
            // scope has its own JSON object.
            if (std::string_view(kMetrics[i].name) == kMetrics[j].name ||
                (kMetrics[i].scope == kMetrics[j].scope &&
                 std::string_view(kMetrics[i].jsonKey) == kMetrics[j].jsonKey)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace table

// Row depends on this and on the next assertion together: this one proves the order, the next one
// that no row is missing at the end.
static_assert(table::RowsInOrder(), "a row's position is its Metric value");
// Names the last enumerator: its value 29 plus 1 makes the 30 rows. When a metric is added after
// it, the new one must be named here; otherwise the count is still compared with the old end.
static_assert(kMetricCount == static_cast<std::size_t>(Metric::WebTlsCertificateNotAfter) + 1,
              "one row per metric");
// Evaluated by the compiler, so the table costs no check when Korvane runs.
static_assert(table::NamesFollowTheRules(), "names follow the Prometheus conventions");
// Two equal names would put two metrics under one name in the Prometheus text, and two equal keys
// would meet in one JSON object.
static_assert(table::NamesUnique(), "names and JSON keys are unique");

}  // namespace korvane::metrics
