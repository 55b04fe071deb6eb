#include "watch/Cleaning.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "foundations/IniFile.h"
#include "foundations/dtkBasicUtilities.h"

namespace korvane {

namespace {

// The text of a record's line in the watch list.
std::string Row(const DirProperties& dir) {
    return JoinPath(dir.sPath, dir.FileMask);
}

// The files in the cleaning's reach and their bytes, less those deleted.
void CountRemaining(const FileListing& listing, const std::vector<Candidate>& candidates,
                    const DirProperties& dir, CleaningSummary& summary) {
    // Starts from the whole listing, not from the candidates, so files that the archive style
    // protects are counted as well. With 10 files in reach and 3 candidates deleted, Files ends at
    // 7.
    summary.FilesKnown = true;
    for (std::size_t i = 0; i < listing.EntryCount(); ++i) {
        const FileEntry& entry = listing.Entry(i);
        if (dir.IncludeSubdirectories || entry.Folder == 0) {
            ++summary.Files;
            summary.Bytes += entry.Length;
        }
    }
    for (const Candidate& candidate : candidates) {
        if (candidate.Deleted) {
            --summary.Files;
            summary.Bytes -= listing.Entry(candidate.Entry).Length;
        }
    }
}

}  // namespace

// ---- the collection ---------------------------------------------------------

void WatchedDirectories::AppendSettingsLine(std::string_view line) {
    Append(std::make_shared<DirProperties>(ReadWatchedDir(line)));
}

bool WatchedDirectories::Remove(std::size_t n) {
    // Positions count from 1, so n = 1 erases the first record; 0 and anything past the end change
    // nothing and return false.
    if (n < 1 || n > m_records.size()) {
        return false;
    }
    m_records.erase(m_records.begin() + static_cast<std::ptrdiff_t>(n - 1));
    return true;
}

bool WatchedDirectories::Contains(const Record& record) const {
    // Compares the shared pointers, not the contents: an edited record is still found, while a
    // different record with the same path and mask is not.
    return std::find(m_records.begin(), m_records.end(), record) != m_records.end();
}

std::vector<std::string> WatchedDirectories::SettingsLines() const {
    std::vector<std::string> lines;
    lines.reserve(m_records.size());
    for (const Record& record : m_records) {
        lines.push_back(WatchedDirLine(*record));
    }
    return lines;
}

// ---- candidates and their order -----------------------------------------------

std::vector<Candidate> BuildCandidateList(const FileListing& listing, const DirProperties& dir) {
    // The listing skips hidden and system files, so a file has no attribute
    // when it is neither read-only nor marked for archiving.
    auto taken = [&](const FileEntry& entry) {
        // Folder 0 is the watched directory itself, so without subdirectories only its own files
        // qualify. Style 1 drops read-only and archive-marked files here, which puts them out of
        // reach of every pass.
        return (dir.IncludeSubdirectories || entry.Folder == 0) &&
               (dir.DeleteArchiveStyle != 1 || (!entry.ReadOnly && !entry.Archived));
    };
    const std::size_t entries = listing.EntryCount();
    std::size_t count = 0;
    for (std::size_t i = 0; i < entries; ++i) {
        count += taken(listing.Entry(i)) ? 1 : 0;
    }
    std::vector<Candidate> candidates;
    candidates.reserve(count);
    for (std::size_t i = 0; i < entries; ++i) {
        const FileEntry& entry = listing.Entry(i);
        if (taken(entry)) {
            Candidate& candidate = candidates.emplace_back();
            // The position in the listing is the candidate's link back to its file, used for
            // deletion and length, so the listing must stay unchanged while candidates exist.
            candidate.Entry = static_cast<uint32_t>(i);
            candidate.ModifiedNs = entry.ModifiedNs;
            // Under style 2 an archive-marked file stays a candidate but is held back until a pass
            // makes its second loop.
            candidate.FirstPassEligible = dir.DeleteArchiveStyle != 2 || !entry.Archived;
        }
    }
    return candidates;
}

bool SortByTime(std::vector<Candidate>& candidates, const KeepGoing& keepGoing) {
    // Allows about twice the binary logarithm of the size in splits: 1000 candidates have a bit
    // width of 10, so a range may be split 20 times before the heap sort takes over.
    return SortByTime(candidates, keepGoing,
                      2 * static_cast<int>(std::bit_width(candidates.size())));
}

// Returns false as soon as keepGoing does, leaving the vector only partly sorted; the caller must
// not run the passes on it then.
bool SortByTime(std::vector<Candidate>& candidates, const KeepGoing& keepGoing, int splitsAllowed) {
    constexpr std::size_t kYieldEvery = 500;
    // Equal times in listing order: with that tie-break no two keys are equal,
    // so an in-place sort that needs no second array gives the stable order.
    auto earlier = [](const Candidate& a, const Candidate& b) {
        const int64_t ta = a.ModifiedNs, tb = b.ModifiedNs;
        return ta < tb || (ta == tb && a.Entry < b.Entry);
    };
    std::size_t sinceYield = 0;
    auto progress = [&](std::size_t done) {
        sinceYield += done;
        if (sinceYield < kYieldEvery) {
            return true;
        }
        // Keeps the remainder, so a large step leads to one yield and not several: 1200 elements
        // handled at once call keepGoing once and leave 200 towards the next yield.
        sinceYield %= kYieldEvery;
        return !keepGoing || keepGoing();
    };
    auto at = [&](std::size_t i) { return candidates.begin() + static_cast<std::ptrdiff_t>(i); };

    // Quicksort on a stack of ranges [lo, hi): short ranges are sorted at once,
    // a range split too often (times chosen against the pivot rule) is heap
    // sorted, and the event loop runs between the steps.
    struct Range {
        std::size_t lo, hi;
        int depthLeft;
    };
    std::vector<Range> stack;
    if (candidates.size() > 1) {
        stack.push_back({0, candidates.size(), std::max(splitsAllowed, 0)});
    }
    while (!stack.empty()) {
        const Range range = stack.back();
        stack.pop_back();
        const std::size_t n = range.hi - range.lo;
        if (n <= kYieldEvery) {
            std::sort(at(range.lo), at(range.hi), earlier);
            if (!progress(n)) {
                return false;
            }
            continue;
        }
        if (range.depthLeft == 0) {
            std::make_heap(at(range.lo), at(range.hi), earlier);
            // Each pop moves the latest remaining key to the end of the shrinking heap. The loop
            // stops with one element left, which is already in place.
            for (std::size_t end = range.hi; end > range.lo + 1; --end) {
                std::pop_heap(at(range.lo), at(end), earlier);
                if (!progress(1)) {
                    return false;
                }
            }
            continue;
        }
        // Hoare partition around the median of the first, middle and last.
        std::size_t mid = range.lo + n / 2;
        Candidate& first = candidates[range.lo];
        Candidate& middle = candidates[mid];
        Candidate& last = candidates[range.hi - 1];
        // These swaps leave first, middle and last in ascending order, so the ends act as stops
        // for the two scans below and neither runs out of the range.
        if (earlier(middle, first)) {
            std::swap(middle, first);
        }
        if (earlier(last, middle)) {
            std::swap(last, middle);
            if (earlier(middle, first)) {
                std::swap(middle, first);
            }
        }
        // A copy, because the partition may move the element at mid while the scans still compare
        // against it.
        const Candidate pivot = middle;
        std::size_t i = range.lo;
        std::size_t j = range.hi - 1;
        for (;;) {
            while (earlier(candidates[i], pivot)) {
                ++i;
            }
            while (earlier(pivot, candidates[j])) {
                --j;
            }
            if (i >= j) {
                break;
            }
            std::swap(candidates[i], candidates[j]);
            ++i;
            --j;
        }
        // [lo, j] holds no later key than the pivot, [j + 1, hi) no earlier;
        // the shorter part goes on top, so the stack stays shallow.
        Range left{range.lo, j + 1, range.depthLeft - 1};
        Range right{j + 1, range.hi, range.depthLeft - 1};
        if (left.hi - left.lo < right.hi - right.lo) {
            std::swap(left, right);
        }
        stack.push_back(left);
        stack.push_back(right);
        if (!progress(n)) {
            return false;
        }
    }
    return true;
}

// ---- the passes -----------------------------------------------------------------

bool CleaningPasses::TryInLoop(Candidate& candidate, bool secondLoop) {
    // With a style other than 0, the first loop passes over ineligible candidates and the second
    // accepts them, so they go only if the first loop has not met the limit.
    if (candidate.Deleted || (!secondLoop && m_style != 0 && !candidate.FirstPassEligible)) {
        return false;
    }
    // A failed deletion leaves the candidate unmarked and the caller's measure unchanged. The pass
    // moves on to a later file, and another loop or pass may try this one again.
    if (!m_listing.DeleteListed(candidate.Entry)) {
        return false;
    }
    candidate.Deleted = true;
    ++m_deletedFiles;
    m_deletedBytes += LengthOf(candidate);
    // Once set by a deletion in a second loop the flag stays set; RunCleaning reads it after the
    // last pass to decide on the notice.
    m_nonArchivedDeleted = m_nonArchivedDeleted || secondLoop;
    return true;
}

// In every pass the newest candidate (position m) is left alone, except by
// the first loop of the drive pass. A candidate already deleted is never
// tried again, so no measure counts one twice.
void CleaningPasses::TrimToDirSpace(double maxDirSpace) {
    const std::size_t m = m_candidates.size();
    if (m < 2) {
        return;
    }
    double total = 0;
    for (const Candidate& candidate : m_candidates) {
        // Adds up all candidates without looking at Deleted, which fits because RunCleaning runs
        // this pass before the others. With lengths 40, 30 and 30 and a limit of 65, deleting the
        // oldest brings 100 down to 60 and the pass stops.
        total += LengthOf(candidate);
    }
    for (int loop = 0; loop < (TwoLoops() ? 2 : 1); ++loop) {
        for (std::size_t k = 0; k + 1 < m && total > maxDirSpace; ++k) {
            if (TryInLoop(m_candidates[k], loop == 1)) {
                total -= LengthOf(m_candidates[k]);
            }
        }
    }
}

void CleaningPasses::TrimToFileCount(int32_t maxFilesToKeep) {
    const std::size_t m = m_candidates.size();
    if (m < 2) {
        return;
    }
    // Counts only survivors, since the directory space pass may have deleted some. With 12 left
    // and a limit of 10, the two oldest deletable files go. A limit of 0 still leaves the newest,
    // as k never reaches it.
    int64_t n = std::count_if(m_candidates.begin(), m_candidates.end(),
                              [](const Candidate& candidate) { return !candidate.Deleted; });
    for (int loop = 0; loop < (TwoLoops() ? 2 : 1); ++loop) {
        for (std::size_t k = 0; k + 1 < m && n > maxFilesToKeep; ++k) {
            if (TryInLoop(m_candidates[k], loop == 1)) {
                --n;
            }
        }
    }
}

void CleaningPasses::TrimByAge(int64_t cutoffNs) {
    const std::size_t m = m_candidates.size();
    if (m < 2) {
        return;
    }
    for (int loop = 0; loop < (TwoLoops() ? 2 : 1); ++loop) {
        // The ascending order lets the loop end at the first file that is not older than the
        // cutoff; a file exactly at the cutoff is kept.
        for (std::size_t k = 0; k + 1 < m && m_candidates[k].ModifiedNs < cutoffNs; ++k) {
            TryInLoop(m_candidates[k], loop == 1);
        }
    }
}

void CleaningPasses::TrimToDriveSpace(double freeBytes, double deleteDriveLeft) {
    const std::size_t m = m_candidates.size();
    if (m < 2) {
        return;
    }
    for (int loop = 0; loop < (TwoLoops() ? 2 : 1); ++loop) {
        // The first loop may reach the newest candidate, the second stops before it. A lone
        // candidate is kept in either case by the return above.
        const std::size_t end = loop == 0 ? m : m - 1;
        for (std::size_t k = 0; k < end && freeBytes < deleteDriveLeft; ++k) {
            if (TryInLoop(m_candidates[k], loop == 1)) {
                // Free space is estimated by adding the deleted lengths, not by asking the drive
                // again: 900 free with 1000 wanted becomes 1050 after deleting a file of 150, and
                // the loop ends.
                freeBytes += LengthOf(m_candidates[k]);
            }
        }
    }
}

// ---- the page -------------------------------------------------------------------

void WatchedDirectoryPage::TimerTick() {
    if (m_services.view) {
        m_services.view->SetBusy(true);
    }
    DateTimeParts now = m_services.clock->Now().Parts();
    // The first tick after loading cleans whatever the clock says, so that a start
    // just after midnight (LastCleanHour 0) does not wait an hour; then once per
    // clock hour from minute 3. A tick that comes while a cleaning yields leaves
    // the hour to a later tick.
    if (!m_cleaning && (!m_timerCleaned || (now.hour != m_lastCleanHour && now.minute > 2))) {
        m_timerCleaned = true;
        m_lastCleanHour = static_cast<int16_t>(now.hour);
        CleanAllDirectories();
    }
    if (m_services.view) {
        m_services.view->SetBusy(false);
    }
}

void WatchedDirectoryPage::CleanAllDirectories() {
    // The records as they are now; one removed meanwhile is passed over.
    const std::vector<WatchedDirectories::Record> records = m_dirs.Records();
    for (const WatchedDirectories::Record& record : records) {
        if (m_dirs.Contains(record)) {
            CleanDirectory(record);
        }
    }
}

WatchedDirectoryPage::Outcome WatchedDirectoryPage::CleanDirectory(std::size_t n) {
    if (n < 1 || n > m_dirs.Count()) {
        return Outcome::Abandoned;
    }
    return CleanDirectory(m_dirs.Item(n));
}

WatchedDirectoryPage::Outcome WatchedDirectoryPage::CleanDirectory(
    const WatchedDirectories::Record& record) {
    if (m_cleaning || !record) {
        return Outcome::Busy;
    }
    m_cleaning = true;
    // The limits the cleaning started with hold for the whole cleaning, even
    // when the operator edits the record meanwhile.
    const DirProperties dir = *record;
    SetCleaningText("Cleaning " + Row(dir) + " at " +
                    m_services.clock->Now().Text(DateTimeFormat::Hhmmss));
    const std::string driveRoot = m_services.drives ? m_services.drives->DriveRoot(dir.sPath) : "";
    CleaningSummary summary;
    Outcome outcome = RunCleaning(record, driveRoot, summary);
    if (outcome != Outcome::Abandoned) {
        summary.EpochSeconds = m_services.clock->EpochSeconds();
        summary.Succeeded = outcome == Outcome::Cleaned;
        if (m_services.drives) {
            summary.DriveFreeBytes = m_services.drives->DriveFreeBytes(driveRoot);
            summary.DriveSizeBytes = m_services.drives->DriveSizeBytes(driveRoot);
            summary.DriveRoot = driveRoot;
        }
        record->LastCleaning = summary;
        Log(dir.sPath, summary);
    }
    if (outcome == Outcome::Failed) {
        const std::vector<std::string> negative = NegativeLimits(dir);
        std::string why;
        for (const std::string& limit : negative) {
            why += (why.empty() ? ": negative limit " : ", ") + limit;
        }
        SetCleaningText("Disk cleaning error at " + m_services.clock->Now().Text() + " for " +
                        dir.sPath + why);
    } else {
        SetCleaningText("");
    }
    if (m_services.view && outcome == Outcome::Failed) {
        m_services.view->Said("Cleaning of " + dir.sPath + " failed");
    } else if (m_services.view && outcome == Outcome::Cleaned) {
        m_services.view->Said("Cleaned " + dir.sPath + ": " + std::to_string(summary.DeletedFiles) +
                              " files deleted (" +
                              std::to_string(static_cast<int64_t>(summary.DeletedBytes)) +
                              " bytes), " + std::to_string(summary.Files) + " kept");
    }
    if (outcome != Outcome::Abandoned) {
        CheckDiskAlarm(dir, driveRoot);
    }
    m_cleaning = false;
    return outcome;
}

WatchedDirectoryPage::Outcome WatchedDirectoryPage::RunCleaning(
    const WatchedDirectories::Record& record, const std::string& driveRoot,
    CleaningSummary& summary) {
    const DirProperties dir = *record;
    // Lets the event loop run first and tests membership afterwards, so a removal made during that
    // very yield is noticed. The listing and the sort take it as their signal to go on.
    auto stillWatched = [&] {
        if (m_services.yield) {
            m_services.yield();
        }
        return m_dirs.Contains(record);
    };
    // A false result from the listing or the sort can mean an error or a removed record;
    // membership tells the two apart.
    auto failedOrGone = [&] {
        return m_dirs.Contains(record) ? Outcome::Failed : Outcome::Abandoned;
    };

    if (!NegativeLimits(dir).empty()) {
        return Outcome::Failed;  // nothing is deleted by a limit below zero
    }
    FileListing listing;
    if (!listing.List(dir.sPath, dir.FileMask, dir.DeleteArchiveStyle != 0, stillWatched)) {
        return failedOrGone();
    }
    std::vector<Candidate> candidates = BuildCandidateList(listing, dir);
    if (!SortByTime(candidates, stillWatched) || !stillWatched()) {
        return failedOrGone();
    }

    CleaningPasses passes(listing, candidates, dir.DeleteArchiveStyle);
    struct Pass {
        bool enabled;
        std::function<void()> run;
    };
    // The order matters, as each pass works on what the earlier ones left: directory space, file
    // count, age, then drive space.
    const Pass steps[] = {
        {dir.MonitorDirSpace, [&] { passes.TrimToDirSpace(dir.MaxDirSpace); }},
        {dir.MonitorFileNumber, [&] { passes.TrimToFileCount(dir.MaxFilesToKeep); }},
        {dir.MonitorFileAge,
         [&] {
             // An age limit of 7 puts the cutoff seven days before now. The seconds are scaled to
             // nanoseconds to match ModifiedNs.
             double cutoff = m_services.clock->Now()
                                 .AddDays(-static_cast<double>(dir.MaxFileAge))
                                 .ToEpochSeconds();
             passes.TrimByAge(static_cast<int64_t>(std::floor(cutoff * 1e9)));
         }},
        {dir.MonitorBasedOnDriveSpace,
         [&] {
             // Read when this pass starts and not before, so that space released by the earlier
             // passes already counts.
             double free = m_services.drives ? m_services.drives->DriveFreeBytes(driveRoot) : 0;
             passes.TrimToDriveSpace(free, dir.DeleteDriveLeft);
         }},
    };
    for (const Pass& pass : steps) {
        if (pass.enabled) {
            pass.run();
            if (!stillWatched()) {
                return Outcome::Abandoned;
            }
        }
    }

    // Filled in before the empty subfolders are removed, so that a failure there still reports the
    // files deleted and left.
    record->dtLastProcessed = m_services.clock->Now();
    summary.DeletedFiles = passes.DeletedFiles();
    summary.DeletedBytes = passes.DeletedBytes();
    CountRemaining(listing, candidates, dir, summary);
    if (dir.NotifyIfNonArchivedDeleted && passes.NonArchivedDeleted()) {
        Send("Non-archived files deleted",
             "Non-archived files are being deleted from directory " + dir.sPath);
    }
    if (dir.IncludeSubdirectories && !listing.RemoveEmptySubfolders()) {
        return Outcome::Failed;
    }
    return Outcome::Cleaned;
}

void WatchedDirectoryPage::CheckDiskAlarm(const DirProperties& dir, const std::string& driveRoot) {
    if (!m_services.drives) {
        return;
    }
    double free = m_services.drives->DriveFreeBytes(driveRoot);
    // Works on a fresh reading taken after the cleaning. The message gives millions of bytes:
    // 1234567890 free is 1234.57, rounded to 1235.
    if (free < dir.SendEmailPoint) {
        Send("Disk " + driveRoot + " filling", "Drive " + driveRoot + " reports only " +
                                                   NumberWithSign(RoundHalfEven(free / 1e6)) +
                                                   " Mbytes available");
    }
}

void WatchedDirectoryPage::Log(const std::string& path, const CleaningSummary& summary) {
    if (!m_services.log) {
        return;
    }
    auto files = [](int64_t n, double bytes) {
        return std::to_string(n) + (n == 1 ? " file, " : " files, ") +
               std::to_string(static_cast<int64_t>(bytes)) + " bytes";
    };
    std::string line = "Cleaning of " + path + (summary.Succeeded ? "" : " failed; it") +
                       " deleted " + files(summary.DeletedFiles, summary.DeletedBytes);
    // A cleaning that failed before the files were counted has no figures for what is left, so
    // that part is omitted. Otherwise a line can end like "deleted 2 files, 300 bytes; 1 file, 50
    // bytes left".
    if (summary.FilesKnown) {
        line += "; " + files(summary.Files, summary.Bytes) + " left";
    }
    m_services.log(line);
}

void WatchedDirectoryPage::SetCleaningText(const std::string& text) {
    if (m_services.view) {
        m_services.view->SetCleaningText(text);
    }
}

void WatchedDirectoryPage::Send(const std::string& subject, const std::string& line) {
    if (m_services.status) {
        m_services.status->SendStatus(subject, {line});
    }
}

void WatchedDirectoryPage::EnableMainWindow() {
    if (m_services.view) {
        m_services.view->SetMainWindowEnabled(true);
    }
}

void WatchedDirectoryPage::Save() {
    if (m_services.settings) {
        m_services.settings->SaveSettings();
    }
}

void WatchedDirectoryPage::RefreshWatchList() {
    std::vector<std::string> rows;
    rows.reserve(m_dirs.Count());
    // Rows follow the order of the records, which lets the other methods turn a selected line into
    // a record position by adding 1.
    for (const WatchedDirectories::Record& record : m_dirs.Records()) {
        rows.push_back(Row(*record));
    }
    if (m_services.view) {
        m_services.view->SetWatchList(rows);
    }
}

void WatchedDirectoryPage::CleanNow(int selectedLine) {
    if (selectedLine >= 0) {
        CleanDirectory(static_cast<std::size_t>(selectedLine) + 1);
    }
}

void WatchedDirectoryPage::DeleteDirectory(int selectedLine) {
    if (selectedLine >= 0) {
        m_dirs.Remove(static_cast<std::size_t>(selectedLine) + 1);
    }
    RefreshWatchList();
    Save();
}

void WatchedDirectoryPage::OpenProperties(int selectedLine) {
    if (selectedLine < 0 || static_cast<std::size_t>(selectedLine) >= m_dirs.Count() ||
        !m_services.properties) {
        return;
    }
    // The record shown on that line; when several show the same text, the last.
    const std::string text = Row(*m_dirs.Item(static_cast<std::size_t>(selectedLine) + 1));
    // Cannot stay null, since the record on the selected line matches its own text.
    WatchedDirectories::Record chosen;
    for (const WatchedDirectories::Record& record : m_dirs.Records()) {
        if (Row(*record) == text) {
            chosen = record;
        }
    }
    if (m_services.view) {
        // The main window stays disabled while the properties are open; PropertiesOk or
        // PropertiesCancel must run to enable it again.
        m_services.view->SetMainWindowEnabled(false);
    }
    m_services.properties->Open(chosen);
}

void WatchedDirectoryPage::AddDirectory() {
    if (m_services.view) {
        m_services.view->SetMainWindowEnabled(false);
    }
    if (m_services.chooser) {
        m_services.chooser->Open(2, "Choose new directory");
    } else {
        // With no chooser to answer, neither ChooserOk nor ChooserCancel would come to undo the
        // disabling above.
        EnableMainWindow();
    }
}

void WatchedDirectoryPage::ChooserCancel() {
    if (m_services.chooser) {
        m_services.chooser->Close();
    }
    EnableMainWindow();
}

void WatchedDirectoryPage::ChooserOk(const std::string& directory) {
    auto record = std::make_shared<DirProperties>();
    record->sPath = directory;
    const std::string row = JoinPath(directory, "*.*");
    // Compares path and mask together, so a directory already watched with another mask, such as
    // *.log, does not count as a duplicate.
    bool watched = std::any_of(m_dirs.Records().begin(), m_dirs.Records().end(),
                               [&](const WatchedDirectories::Record& r) { return Row(*r) == row; });
    if (!watched) {
        m_dirs.Append(record);
    }
    if (m_services.chooser) {
        m_services.chooser->Close();
    }
    RefreshWatchList();
    if (m_services.properties) {
        // The main window, disabled since AddDirectory, stays so until the properties are
        // answered; without a properties window it is enabled here.
        m_services.properties->Open(record);
    } else {
        EnableMainWindow();
    }
    Save();
}

void WatchedDirectoryPage::PropertiesOk() {
    EnableMainWindow();
    RefreshWatchList();
    Save();
}

void WatchedDirectoryPage::PropertiesCancel() {
    // Unlike PropertiesOk this does not save the settings; it only frees the main window and
    // redraws the list.
    EnableMainWindow();
    RefreshWatchList();
}

}  // namespace korvane
