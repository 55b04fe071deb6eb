// Shared pieces of the stand-ins for Earthworm's start-up program and for a
// beating module: configuration lines, event log lines, ring helpers.
#pragma once

#include <csignal>
#include <string>
#include <string_view>
#include <vector>

#include "transport.h"

namespace standin {

// One configuration statement: the words of a line with its "#" comment
// removed. Blanks and tabs separate words; a double-quoted run is one word
// (without its quotes). A word holding "=" (key=value) is split there.
std::vector<std::string> Words(std::string_view line);

// Reads a configuration file into statements (lines with at least one word).
// A relative path is looked up in EW_PARAMS when it is not found as given.
// False when the file cannot be read.
bool ReadStatements(const std::string& path, std::vector<std::vector<std::string>>& out,
                    std::string& resolved);

// Case-insensitive ASCII comparison.
bool SameWord(std::string_view a, std::string_view b);

// A whole non-negative number, or -1.
long WholeNumber(const std::string& text);

// Writes "yyyy-mm-dd hh:mm:ss <program>: <text>" to standard output and
// flushes it, so that tests and operators can follow what happens.
void Log(const char* program, const std::string& text);

// Heartbeat text: "<seconds since 1970> <pid>\n".
std::string HeartbeatText();

// Ids from the installation's name files (EW_PARAMS); false and a log line
// when a name is unknown.
bool LookupType(const char* program, const char* name, unsigned char& id);
bool LookupModule(const char* program, const std::string& name, unsigned char& id);
bool LookupRing(const char* program, const std::string& name, long& key);
unsigned char LocalInstallation(const char* program);

// Seconds on the monotonic clock.
double Now();

// Sets the flag when one of the given signals arrives.
void CatchSignals(volatile sig_atomic_t* flag, std::initializer_list<int> signals);

}  // namespace standin
