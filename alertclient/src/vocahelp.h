// Usage text of the alert client.
#pragma once

#include <cstddef>

#include "vocarorec.h"

inline constexpr int kUsageLineCount = 56;

// Formats usage line `line` (1..kUsageLineCount) with its line feed into
// `buffer`; returns the length, or -1 for a line number out of range. The
// text is cut to fit `size` (always NUL-terminated when size > 0).
int FormatUsageLine(int line, const char* program, char* buffer, size_t size);

// Writes the version line unchanged, then the usage lines, each formatted into
// the record's work buffer, through WriteClientData.
void DisplayUsage(const char* version, const char* program, VocaroClient* record);
