// The hourly cleaning of the watched directories and the watched-directory
// page's operations: Add, Delete, Properties, Clean now and the list rows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundations/Clock.h"
#include "watch/DirProperties.h"
#include "watch/FileListing.h"
#include "watch/WatchInterfaces.h"

namespace korvane {

// The watched directories in settings order, numbered from 1. Records are
// shared, so a cleaning that yields to the event loop keeps a record alive
// and can tell whether it is still watched.
class WatchedDirectories {
  public:
    using Record = std::shared_ptr<DirProperties>;

    std::size_t Count() const { return m_records.size(); }
    const Record& Item(std::size_t n) const { return m_records.at(n - 1); }
    void Append(Record record) { m_records.push_back(std::move(record)); }
    // Reads a "WatchedDir=" settings line and appends its record.
    void AppendSettingsLine(std::string_view line);
    bool Remove(std::size_t n);
    void Clear() { m_records.clear(); }
    bool Contains(const Record& record) const;
    const std::vector<Record>& Records() const { return m_records; }
    // One "WatchedDir=" line per record, in order.
    std::vector<std::string> SettingsLines() const;

  private:
    std::vector<Record> m_records;
};

// 12 bytes: the sort moves these, and there is one per listed file. Its
// length is the listing's.
#pragma pack(push, 4)
struct Candidate {
    int64_t ModifiedNs = 0;
    uint32_t Entry : 30 = 0;  // index of its FileEntry in the listing
    bool FirstPassEligible : 1 = true;
    bool Deleted : 1 = false;
};
#pragma pack(pop)
static_assert(sizeof(Candidate) == 12);

// The files that may be deleted: files below the watched directory only when
// subdirectories are included; under archive style 1 only files without any
// attribute. Under style 2 the first loops take only files whose archive bit
// is clear.
std::vector<Candidate> BuildCandidateList(const FileListing& listing, const DirProperties& dir);

// Oldest first; equal times keep their listing order (the order of Entry).
// keepGoing is asked every 500 candidates; false leaves the order unfinished
// and returns false.
bool SortByTime(std::vector<Candidate>& candidates, const KeepGoing& keepGoing = {});
// The same with the number of splits after which a range is heap sorted
// instead; SortByTime allows twice the bits of the count.
bool SortByTime(std::vector<Candidate>& candidates, const KeepGoing& keepGoing, int splitsAllowed);

// The four passes over sorted candidates; Deleted marks carry between them.
class CleaningPasses {
  public:
    CleaningPasses(FileListing& listing, std::vector<Candidate>& candidates, int16_t archiveStyle)
        : m_listing(listing), m_candidates(candidates), m_style(archiveStyle) {}

    void TrimToDirSpace(double maxDirSpace);
    void TrimToFileCount(int32_t maxFilesToKeep);
    void TrimByAge(int64_t cutoffNs);
    void TrimToDriveSpace(double freeBytes, double deleteDriveLeft);

    // Set by any deletion in a second loop.
    bool NonArchivedDeleted() const { return m_nonArchivedDeleted; }
    int64_t DeletedFiles() const { return m_deletedFiles; }
    double DeletedBytes() const { return m_deletedBytes; }

  private:
    bool TryInLoop(Candidate& candidate, bool secondLoop);
    double LengthOf(const Candidate& candidate) const {
        return m_listing.Entry(candidate.Entry).Length;
    }
    bool TwoLoops() const { return m_style == 2; }

    FileListing& m_listing;
    std::vector<Candidate>& m_candidates;
    int16_t m_style;
    bool m_nonArchivedDeleted = false;
    int64_t m_deletedFiles = 0;
    double m_deletedBytes = 0;
};

// Everything the page calls out to; any pointer may be null where a caller
// does not need that part (a null yield hook never yields).
struct WatchServices {
    const Clock* clock = nullptr;
    DriveSpace* drives = nullptr;
    StatusSender* status = nullptr;
    SettingsSaver* settings = nullptr;
    WatchView* view = nullptr;
    DirectoryChooser* chooser = nullptr;
    PropertiesDialog* properties = nullptr;
    // Runs the event loop once; the watched directories may change meanwhile.
    std::function<void()> yield;
    // Writes a line to the program's log.
    std::function<void(const std::string&)> log;
};

class WatchedDirectoryPage {
  public:
    enum class Outcome { Cleaned, Failed, Abandoned, Busy };

    explicit WatchedDirectoryPage(WatchServices services) : m_services(std::move(services)) {}

    WatchedDirectories& Dirs() { return m_dirs; }
    const WatchedDirectories& Dirs() const { return m_dirs; }
    int16_t LastCleanHour() const { return m_lastCleanHour; }

    // One tick of tmrWatchedDirs: the first cleans every directory at once,
    // later ones once per clock hour from minute 3 on. The caller's 60-second timer is stopped
    // before the call and started again after it.
    void TimerTick();
    void CleanAllDirectories();
    // Cleans record n (from 1). Abandoned when the record stops being watched
    // during a yield; Busy (and nothing done) while another cleaning runs.
    Outcome CleanDirectory(std::size_t n);
    Outcome CleanDirectory(const WatchedDirectories::Record& record);

    void RefreshWatchList();
    // The page's buttons; selectedLine is the list line from 0, -1 for none.
    void CleanNow(int selectedLine);
    void DeleteDirectory(int selectedLine);
    void OpenProperties(int selectedLine);
    void AddDirectory();
    // Answers of the chooser and the properties dialog.
    void ChooserOk(const std::string& directory);
    void ChooserCancel();
    void PropertiesOk();
    void PropertiesCancel();

  private:
    Outcome RunCleaning(const WatchedDirectories::Record& record, const std::string& driveRoot,
                        CleaningSummary& summary);
    void CheckDiskAlarm(const DirProperties& dir, const std::string& driveRoot);
    void Log(const std::string& path, const CleaningSummary& summary);
    void SetCleaningText(const std::string& text);
    void Send(const std::string& subject, const std::string& line);
    void EnableMainWindow();
    void Save();

    WatchServices m_services;
    WatchedDirectories m_dirs;
    int16_t m_lastCleanHour = 0;
    bool m_timerCleaned = false;  // the timer's first cleaning has run
    bool m_cleaning = false;
};

}  // namespace korvane
