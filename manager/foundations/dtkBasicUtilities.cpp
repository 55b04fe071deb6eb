/*
 * Helpers for texts, paths and whole files that keep no state between calls. The text half splits,
 * trims, pads and compares by ASCII rules, whatever the locale. The file half builds on two
 * functions: ReadWholeFile loads a regular file up to a size limit, and WriteFileAtomically
 * replaces a file through a temporary one and a rename. ConvertLfToCrLf and BackupFile are a read
 * followed by such a write, and the mask matching serves DeleteFiles.
 */
#include "foundations/dtkBasicUtilities.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <system_error>

namespace korvane {

namespace {

// Where SplitFields stands: inside a field, after a field that a blank, separator or closing quote
// ended, or past a further separator.
enum class SplitState { InField, Ended, Separated };

char FoldCase(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool HasWildcard(std::string_view name) {
    return name.find_first_of("*?") != std::string_view::npos;
}

// Splits a path at its last "/": the directory ("." when there is none) and
// the final component.
std::pair<std::string, std::string> SplitLastComponent(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {".", path};
    }
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Unlinking needs write permission on the directory, not on the file, so the owner's write bit is
// checked here to spare read-only files. lstat keeps a symbolic link from passing as the file it
// points to.
bool IsDeletableFile(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) != 0;
}

// What a file that is not a regular file is, for a person.
std::string FileTypeText(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFDIR:
            return "a directory";
        case S_IFCHR:
            return "a character device";
        case S_IFBLK:
            return "a block device";
        case S_IFIFO:
            return "a FIFO";
        case S_IFSOCK:
            return "a socket";
        default:
            return "a special file";
    }
}

// Matches without recursion by remembering the latest "*" and the place in the name where it
// began. On a mismatch that star takes one more character and matching resumes behind it. With
// "abcbd" and "a*bd", the first "b" fails at "c", the star grows to "bc", and "bd" then fits.
bool GlobMatch(std::string_view name, std::string_view mask) {
    std::size_t n = 0, m = 0;
    std::size_t starMask = std::string_view::npos, starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == '?' || FoldCase(mask[m]) == FoldCase(name[n]))) {
            ++n;
            ++m;
        } else if (m < mask.size() && mask[m] == '*') {
            starMask = m++;
            starName = n;
        } else if (starMask != std::string_view::npos) {
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    // The name is used up, so what is left of the mask may be nothing but stars.
    while (m < mask.size() && mask[m] == '*') {
        ++m;
    }
    return m == mask.size();
}

// write may take fewer bytes than asked, so the loop goes on with the rest, and a call interrupted
// by a signal is repeated. After false, errno still holds the reason, which WriteFileAtomically
// reports.
bool WriteAll(int fd, std::string_view content) {
    while (!content.empty()) {
        ssize_t written = write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Opens a new, exclusively created file beside target, hidden so that
// directory listings pass it over.
int CreateSiblingTemporary(const std::string& target, std::string& tempPath) {
    auto [dir, base] = SplitLastComponent(target);
    std::random_device seed;
    std::minstd_rand random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = JoinPath(
            dir, "." + base + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(random()));
        // O_EXCL makes the open fail with EEXIST when the name is taken, and that error alone
        // leads to another name. Any other result goes back at once, with errno intact for the
        // caller. The caller closes the descriptor and removes or renames the file.
        int fd = open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

}  // namespace

// Slots that get no field stay empty, and fields beyond the last slot are dropped. The first
// separator after a plain field ends it and a second one is absorbed; from then on a comma or tab
// skips a slot. So "a,b" and "a,,b" both put b in slot 1, and "a,,,b" puts it in slot 2.
void SplitFields(std::string_view text, std::span<std::string> fields, QuoteMode quotes) {
    for (std::string& field : fields) {
        field.clear();
    }
    std::size_t first = text.find_first_not_of(' ');
    // Writing starts at slot 0 without a further check, so there must be at least one.
    if (first == std::string_view::npos || fields.empty()) {
        return;
    }
    text = text.substr(first, text.find_last_not_of(' ') - first + 1);

    std::size_t j = 0;
    SplitState state = SplitState::InField;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // A quoted field moves on to the next slot even at the start of the text, so slot 0 stays
        // empty when the text opens with a quote. The quotes are kept in the field, and commas and
        // blanks between them do not split it. Without a closing quote the field runs to the end
        // of the text.
        if (c == '"' && quotes == QuoteMode::Honoured) {
            if (++j >= fields.size()) {
                return;
            }
            std::size_t close = text.find('"', i + 1);
            std::size_t end = close == std::string_view::npos ? text.size() : close + 1;
            fields[j].assign(text.substr(i, end - i));
            i = end - 1;
            state = SplitState::Ended;
        } else if (c == ',' || c == '\t') {
            if (state == SplitState::InField) {
                state = SplitState::Ended;
            } else if (state == SplitState::Ended) {
                state = SplitState::Separated;
            } else if (++j >= fields.size()) {
                return;
            }
        } else if (c == ' ') {
            if (state == SplitState::InField) {
                state = SplitState::Ended;
            }
        } else if (c >= 32 && c <= 126) {
            if (state != SplitState::InField && ++j >= fields.size()) {
                return;
            }
            fields[j].push_back(static_cast<char>(c));
            state = SplitState::InField;
        }
    }
}

std::vector<std::string> SplitFields(std::string_view text, std::size_t count, QuoteMode quotes) {
    std::vector<std::string> fields(count);
    SplitFields(text, std::span<std::string>(fields), quotes);
    return fields;
}

// Gives what stands between the first two quotes and drops what is around them: x"y"z becomes y.
// With a single quote it is the rest after it, and without one the text as it is.
std::string Unquote(std::string_view text) {
    std::size_t open = text.find('"');
    if (open == std::string_view::npos) {
        return std::string(text);
    }
    std::size_t close = text.find('"', open + 1);
    if (close == std::string_view::npos) {
        return std::string(text.substr(open + 1));
    }
    return std::string(text.substr(open + 1, close - open - 1));
}

// An empty directory adds no "/", which would turn a relative name into an absolute path.
std::string JoinPath(std::string_view directory, std::string_view name) {
    std::string path(directory);
    if (!path.empty() && path.back() != '/') {
        path.push_back('/');
    }
    path.append(name);
    return path;
}

// An absolute name stands on its own; others are taken relative to paramsDir.
std::string ParamsPath(std::string_view paramsDir, std::string_view name) {
    return !name.empty() && name.front() == '/' ? std::string(name) : JoinPath(paramsDir, name);
}

// Appends exactly width bytes, cutting a longer text at its end: "abc" at width 5 gains two
// blanks, at width 2 it becomes "ab". A width below 1 appends nothing.
void AppendPadded(std::string& line, std::string_view text, int16_t width, bool leftAlign) {
    if (width < 1) {
        return;
    }
    const std::size_t size = static_cast<std::size_t>(width);
    text = text.substr(0, std::min(text.size(), size));
    const std::string padding(size - text.size(), ' ');
    if (leftAlign) {
        line.append(text).append(padding);
    } else {
        line.append(padding).append(text);
    }
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return FoldCase(x) == FoldCase(y);
           });
}

std::string ToUpperAscii(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return upper;
}

std::string_view TrimBlanks(std::string_view text) {
    std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::vector<std::string> SplitNames(std::string_view text) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of(", \t", start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        // Neighbouring separators enclose nothing and give no name, so "a, b" yields two names,
        // not three.
        if (end > start) {
            names.emplace_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return names;
}

bool IsKeyStartChar(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    const unsigned char c = static_cast<unsigned char>(text.front());
    // The range "0" to "~" leaves out blanks, quotes and "#", but takes ";" and "[".
    return c >= 48 && c <= 126;
}

bool IsPrintableChar(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    const unsigned char c = static_cast<unsigned char>(text.front());
    return c >= 32 && c <= 126;
}

bool DirectoryExists(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

// Creates the missing directories from the left: for "a/b/c" first "a", then "a/b", then the whole
// path. It stops at the first failure, with the reason in error, and leaves the directories made
// so far.
bool MakePath(const std::string& path, std::error_code& error) {
    error.clear();
    auto create = [&error](const std::string& dir) {
        if (DirectoryExists(dir) || mkdir(dir.c_str(), 0777) == 0) {
            return true;
        }
        error = std::error_code(errno, std::generic_category());
        return false;
    };
    // Starting at index 1 passes over the root. A "/" at the very end is left to the final create,
    // and the second of two adjacent ones is skipped below since its directory was handled at the
    // first.
    for (std::size_t slash = path.find('/', 1);
         slash != std::string::npos && slash + 1 < path.size(); slash = path.find('/', slash + 1)) {
        if (path[slash - 1] != '/' && !create(path.substr(0, slash))) {
            return false;
        }
    }
    return create(path);
}

bool MakePath(const std::string& path) {
    std::error_code error;
    return MakePath(path, error);
}

bool MatchesMask(std::string_view name, std::string_view mask) {
    if (mask == "*" || mask == "*.*") {
        return true;
    }
    // As on the Windows command line, a trailing ".*" also takes names without a dot.
    if (mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*" &&
        name.find('.') == std::string_view::npos) {
        // The name "readme" with the mask "read*.*" is thus tried against "read*".
        return GlobMatch(name, mask.substr(0, mask.size() - 2));
    }
    return GlobMatch(name, mask);
}

// Wildcards count in the last component alone; the directory part is taken literally. With a mask,
// true means that at least one file was deleted and no matching regular file was left behind.
bool DeleteFiles(const std::string& path) {
    auto [dir, mask] = SplitLastComponent(path);
    if (!HasWildcard(mask)) {
        return IsDeletableFile(path) && unlink(path.c_str()) == 0;
    }
    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr) {
        return false;
    }
    // The names are collected before anything is deleted, since removing entries during readdir
    // could disturb the listing.
    std::vector<std::string> matches;
    while (const dirent* entry = readdir(listing)) {
        std::string_view name = entry->d_name;
        // Passing over names with a leading dot leaves out "." and "..", and also the temporaries
        // of WriteFileAtomically.
        if (!name.empty() && name.front() != '.' && MatchesMask(name, mask)) {
            matches.push_back(JoinPath(dir, name));
        }
    }
    closedir(listing);
    bool ok = true;
    std::size_t deleted = 0;
    for (const std::string& file : matches) {
        struct stat st;
        if (lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            continue;  // directories, links and devices are not files to delete
        }
        if ((st.st_mode & S_IWUSR) != 0 && unlink(file.c_str()) == 0) {
            ++deleted;
        } else {
            // One failure does not stop the others: of three matches with one read-only, two are
            // deleted and the result is false.
            ok = false;
        }
    }
    return ok && deleted > 0;
}

bool HasNoAttributes(const std::string& path) {
    struct stat st;
    if (path.empty() || lstat(path.c_str(), &st) != 0) {
        return false;
    }
    const std::string name = SplitLastComponent(path).second;
    if (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) == 0 || name.starts_with('.')) {
        return false;
    }
    // Samba keeps the DOS attributes as text such as "0x20", possibly followed
    // by a NUL and a binary record.
    char value[256];
    // One byte is held back for the terminator set below, as the attribute's value need not end in
    // a NUL and strtoul needs one.
    ssize_t size = lgetxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value - 1);
    if (size <= 0) {
        return true;
    }
    value[size] = '\0';
    if (value[0] != '0' || (value[1] != 'x' && value[1] != 'X')) {
        return true;
    }
    unsigned long dosAttributes = std::strtoul(value + 2, nullptr, 16);
    return (dosAttributes & 0x20) == 0;
}

// LF, CR and CR LF each become one CR LF. A second run therefore finds nothing to change, and the
// comparison at the end spares the file a rewrite.
bool ConvertLfToCrLf(const std::string& path) {
    std::string original;
    if (!ReadWholeFile(path, original)) {
        return false;
    }
    std::string converted;
    converted.reserve(original.size() + original.size() / 16);
    for (std::size_t i = 0; i < original.size(); ++i) {
        const char c = original[i];
        if (c == '\n') {
            converted += "\r\n";
        } else if (c == '\r') {
            converted += "\r\n";
            // The LF of an existing CR LF is consumed here, or it would produce a second line end.
            if (i + 1 < original.size() && original[i + 1] == '\n') {
                ++i;
            }
        } else {
            converted.push_back(c);
        }
    }
    return converted == original || WriteFileAtomically(path, converted);
}

// On any failure content is empty and the result tells a missing file from one that is of the
// wrong kind, too large or unreadable.
FileRead ReadWholeFile(const std::string& path, std::string& content, std::size_t maxBytes) {
    using Status = FileRead::Status;
    content.clear();
    auto systemError = [](int error) {
        return FileRead{error == ENOENT ? Status::Missing : Status::Failed,
                        std::generic_category().message(error)};
    };
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, and O_NOCTTY
    // keeps a terminal from becoming the controlling one. The kind of file is checked afterwards
    // on the open descriptor, so the file checked is the file read.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return systemError(errno);
    }
    // Callers build the result from errno before this runs, so close cannot change the reported
    // reason. shrink_to_fit asks for the memory back, as clear alone keeps it.
    auto fail = [fd, &content](FileRead result) {
        close(fd);
        content.clear();
        content.shrink_to_fit();
        return result;
    };
    // A limit of whole megabytes reads as such: 2097152 gives "larger than 2 MB", 1000 gives
    // "larger than 1000 bytes".
    const std::string tooLarge =
        "larger than " + (maxBytes % (1024 * 1024) == 0
                              ? std::to_string(maxBytes / (1024 * 1024)) + " MB"
                              : std::to_string(maxBytes) + " bytes");
    struct stat st;
    if (fstat(fd, &st) != 0) {
        return fail(systemError(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        return fail({Status::NotRegular, FileTypeText(st.st_mode) + ", not a regular file"});
    }
    if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
        return fail({Status::TooLarge, tooLarge});
    }
    content.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return fail(systemError(errno));
        }
        if (got == 0) {
            close(fd);
            return {Status::Read, {}};
        }
        // A file may grow while it is read, or not say its size at all.
        if (static_cast<std::size_t>(got) > maxBytes - content.size()) {
            // content holds at most maxBytes, so the subtraction cannot wrap. Adding got to the
            // size instead could overflow with the largest possible limit, which BackupFile
            // passes.
            return fail({Status::TooLarge, tooLarge});
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

// The limit counts bytes of the text kept, not of the result: "abcdefg" with limit 4 gives "abcd
// ... (3 more bytes)". The cut may fall inside a UTF-8 sequence.
std::string ShortenedText(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) {
        return std::string(text);
    }
    return std::string(text.substr(0, limit)) + " ... (" + std::to_string(text.size() - limit) +
           " more bytes)";
}

// Writes a temporary file beside the target, syncs it and renames it over the target, so a reader
// opening the path finds the old content or the new, not a part. Before the rename a failure
// leaves the target as it was. The reason goes to why when that is given.
bool WriteFileAtomically(const std::string& path, std::string_view content, std::string* why) {
    auto fail = [why](std::string reason) {
        if (why != nullptr) {
            *why = std::move(reason);
        }
        return false;
    };
    auto systemError = [&fail](int error) { return fail(std::generic_category().message(error)); };
    if (path.empty()) {
        return fail("no file name");
    }
    std::string target = path;
    struct stat st;
    bool exists = lstat(path.c_str(), &st) == 0;
    // A rename onto a symbolic link would replace the link itself, so the link is resolved and the
    // file behind it is written. A link to nothing fails here.
    if (exists && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved) == nullptr) {
            return systemError(errno);
        }
        target = resolved;
        exists = stat(target.c_str(), &st) == 0;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        return fail(FileTypeText(st.st_mode) + ", not a regular file");
    }
    // The rename needs only the directory's permission; the file's own is
    // what says whether it may be changed.
    if (exists && (st.st_mode & S_IWUSR) == 0) {
        return fail("the file is read-only");
    }
    // The owner's write bit does not tell whether this process may write, for instance to another
    // user's file, so the system is asked as well.
    if (exists && access(target.c_str(), W_OK) != 0) {
        return systemError(errno);
    }
    std::string tempPath;
    int fd = CreateSiblingTemporary(target, tempPath);
    if (fd < 0) {
        return systemError(errno);
    }
    // The new file takes over the old one's mode. fsync comes before the rename so that the name
    // does not come to stand for data that has not reached the disk.
    bool ok =
        (!exists || fchmod(fd, st.st_mode & 07777) == 0) && WriteAll(fd, content) && fsync(fd) == 0;
    // Saved now because the close and unlink below can overwrite errno.
    int error = ok ? 0 : errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && rename(tempPath.c_str(), target.c_str()) == 0) {
        return true;
    }
    // With ok still true it was the rename that failed; otherwise the earlier error stands.
    error = ok ? errno : error;
    unlink(tempPath.c_str());
    return systemError(error);
}

// Returns the first unused name of 000 to 025, or, when all are taken, the one modified longest
// ago, which the caller then overwrites. On equal times the lower number wins.
std::string NextBackupName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // A dot counts as the start of an extension within the last four characters: "a.ini" leads to
    // "a.000", but "a.conf" to "a.conf.000". Not going back before nameStart keeps a dot in a
    // directory's name out of it.
    const std::size_t tailStart = std::max(nameStart, path.size() < 4 ? 0 : path.size() - 4);
    const std::size_t dot = path.find('.', tailStart);
    const std::string base = dot == std::string::npos ? path + "." : path.substr(0, dot + 1);

    std::string oldest;
    struct timespec oldestTime = {};
    for (int n = 0; n <= 25; ++n) {
        char number[8];
        std::snprintf(number, sizeof number, "%03d", n);
        const std::string candidate = base + number;
        struct stat st;
        // lstat makes a link to nothing count as a name in use.
        if (lstat(candidate.c_str(), &st) != 0) {
            return candidate;
        }
        const struct timespec& modified = st.st_mtim;
        if (oldest.empty() || modified.tv_sec < oldestTime.tv_sec ||
            (modified.tv_sec == oldestTime.tv_sec && modified.tv_nsec < oldestTime.tv_nsec)) {
            oldest = candidate;
            oldestTime = modified;
        }
    }
    return oldest;
}

// Returns the backup's name, or the empty text when nothing was copied. The message box is told of
// a missing file alone; a failed read or write shows in the empty result. The whole file passes
// through memory.
std::string BackupFile(const std::string& path, MessageBox* messageBox) {
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0) {
        if (messageBox != nullptr) {
            messageBox->Show(path + " does not exist");
        }
        return {};
    }
    std::string content;
    const std::string backup = NextBackupName(path);
    // A backup copies a file of any size, a long day's log among them.
    if (!ReadWholeFile(path, content, std::numeric_limits<std::size_t>::max()) ||
        !WriteFileAtomically(backup, content)) {
        return {};
    }
    return backup;
}

}  // namespace korvane
