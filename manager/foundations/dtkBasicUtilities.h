// Small stateless helpers shared by every reader and writer of installation
// files: the field splitter, quote stripper, path join, fixed-width field
// writer, file and directory helpers and character tests.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "foundations/MessageBox.h"

namespace korvane {

// Whether a double quote opens a protected field or is an ordinary character.
enum class QuoteMode { Honoured, Ordinary };

// Cuts text into the caller's fixed slots, first field at fields[0] (fields[1]
// when the text starts with a quote). Blanks, tabs and commas separate fields;
// a run of separators makes empty fields only from its third comma or tab on
// (its second after a blank or closing quote). A quoted field keeps its
// quotes and everything inside them. Control characters and codes above 126
// outside quotes are ignored; fields beyond the last slot are dropped.
void SplitFields(std::string_view text, std::span<std::string> fields,
                 QuoteMode quotes = QuoteMode::Honoured);

// The same into a new array of count slots.
std::vector<std::string> SplitFields(std::string_view text, std::size_t count,
                                     QuoteMode quotes = QuoteMode::Honoured);

// The text between the first pair of double quotes; everything after a lone
// quote; the text unchanged when it holds no quote.
std::string Unquote(std::string_view text);

// directory + "/" + name; no "/" added when the directory already ends with
// one; the name alone when the directory is empty.
std::string JoinPath(std::string_view directory, std::string_view name);

// Where the installation finds a file its configuration names: an absolute name as written,
// any other under the parameter folder (EW_PARAMS); the name alone when that folder is empty.
std::string ParamsPath(std::string_view paramsDir, std::string_view name);

// Appends a field of exactly width characters holding the start of text,
// left- or right-aligned in blanks. A width below 1 appends nothing.
void AppendPadded(std::string& line, std::string_view text, int16_t width, bool leftAlign);

// Comparison and upper case that fold ASCII letters only.
bool EqualsNoCase(std::string_view a, std::string_view b);
std::string ToUpperAscii(std::string_view text);

// The text without blanks and tabs at either end.
std::string_view TrimBlanks(std::string_view text);
// The names of a list separated by commas, blanks or tabs, in order; empty names dropped.
std::vector<std::string> SplitNames(std::string_view text);

// True when the text's first character is "0" (48) to "~" (126).
bool IsKeyStartChar(std::string_view text);
// True when the text's first character is blank (32) to "~" (126).
bool IsPrintableChar(std::string_view text);

// True when something (directory or file) exists at a non-empty path.
bool DirectoryExists(const std::string& path);

// Creates every missing directory of path, ancestors first. False, with the
// reason in error, when one cannot be created.
bool MakePath(const std::string& path, std::error_code& error);
bool MakePath(const std::string& path);

// Windows command-line mask match: case ignored, "*" any run, "?" one
// character; "*" and "*.*" match every name, with or without a dot.
bool MatchesMask(std::string_view name, std::string_view mask);

// Deletes one file, or every file of a directory that matches the mask in the
// last component of path. Only regular, writable files are deleted (links,
// directories and devices never are); with a mask, hidden names are skipped.
// False when nothing was deleted or any deletion failed.
bool DeleteFiles(const std::string& path);

// True when the file has none of the read-only (owner cannot write), hidden
// (name starts with "."), system (not a regular file) and archive (DOS
// attribute 0x20 in user.DOSATTRIB) attributes; false when it cannot be read.
bool HasNoAttributes(const std::string& path);

// Rewrites a text file with CR LF line ends: bare LF becomes CR LF, a bare CR
// gets an LF. The file is replaced only once the whole copy is written; on
// any failure it is left unchanged and false is returned.
bool ConvertLfToCrLf(const std::string& path);

// The largest file an installation reader takes; no real configuration file
// comes near it.
constexpr std::size_t kLargestReadFile = 16 * 1024 * 1024;

// How reading a file whole went; true when it was read.
struct FileRead {
    enum class Status { Read, Missing, NotRegular, TooLarge, Failed };
    Status status = Status::Failed;
    // Empty once read; otherwise why not, as words for a person ("a FIFO, not
    // a regular file", "larger than 16 MB", the system's error text).
    std::string reason;

    explicit operator bool() const { return status == Status::Read; }
};

// Reads a whole regular file of at most maxBytes. The file is opened without
// waiting (a FIFO cannot hold the caller), checked on the opened descriptor
// to be a regular file (a link is followed), and refused when larger than
// maxBytes before or while it is read. content is empty unless it was read.
FileRead ReadWholeFile(const std::string& path, std::string& content,
                       std::size_t maxBytes = kLargestReadFile);

// The longest text put whole into a problem or a log line.
constexpr std::size_t kLongestShownText = 2048;

// The text itself when it has at most limit bytes; otherwise its first limit
// bytes followed by " ... (N more bytes)".
std::string ShortenedText(std::string_view text, std::size_t limit = kLongestShownText);

// Replaces the file's content through a temporary file in the same directory
// renamed over it, so a crash leaves the old or the new content, never half.
// A symbolic link is kept and its target replaced; an existing file keeps its
// permission bits, and one that is read-only (its owner lacks write
// permission) or that this process may not write is left alone, however
// writable its directory. False on any failure, with the original untouched
// and, when why is given, the reason in it.
bool WriteFileAtomically(const std::string& path, std::string_view content,
                         std::string* why = nullptr);

// The name a backup copy of the file gets: the name up to the first dot among
// its last four characters (x.ini gives x.), or the name and a dot, then the
// first of "000" to "025" that is free; when all are taken, the oldest of
// them (the lower number between equals). Only a dot in the file's own name
// counts, never one in a directory name.
std::string NextBackupName(const std::string& path);

// Copies the file to NextBackupName(path), replacing an old backup, and
// returns the backup's name. A missing file shows path + " does not exist"
// (when a box is given) and gives an empty name, as does a failed copy.
std::string BackupFile(const std::string& path, MessageBox* messageBox);

}  // namespace korvane
