// System error numbers and texts as the alert client shows them.
#pragma once

#include <cstddef>

// The number shown for a system error number.
int VO_Errno(int error);

// The text of a system error number. The text stays valid until the next call
// from the same thread.
const char* VO_Strerror(int error);

// Formats a failed system call as one output line:
// "<line type>*<call> (<peer>) error <n>: <text>" with a line feed; the peer
// part is left out when the peer text is empty. Returns the length written
// (the text is cut to fit `size`).
int FormatSystemError(char* buffer, size_t size, int lineType, const char* call, const char* peer,
                      int error);
