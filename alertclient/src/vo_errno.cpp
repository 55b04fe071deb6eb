#include "vo_errno.h"

#include <cstdio>
#include <cstring>

#include "vocaro_helpers.h"

int VO_Errno(int error) {
    return error;
}

const char* VO_Strerror(int error) {
    thread_local char text[256];
    // GNU strerror_r: returns either text or a static string, never fails.
    return strerror_r(error, text, sizeof text);
}

int FormatSystemError(char* buffer, size_t size, int lineType, const char* call, const char* peer,
                      int error) {
    if (size == 0) {
        return 0;
    }
    const char* type = lineType >= 0 && lineType < VO_LINE_TYPES ? SktLineIDs[lineType] : "";
    const char* name = call != nullptr ? call : "";
    int n;
    if (peer != nullptr && peer[0] != '\0') {
        n = std::snprintf(buffer, size, "%s*%s (%s) error %d: %s\n", type, name, peer,
                          VO_Errno(error), VO_Strerror(error));
    } else {
        n = std::snprintf(buffer, size, "%s*%s error %d: %s\n", type, name, VO_Errno(error),
                          VO_Strerror(error));
    }
    // After a formatting error the buffer's content can't be relied on, so it is emptied.
    if (n < 0) {
        buffer[0] = '\0';
        return 0;
    }
    // snprintf returns the length it wanted: with size 10 and 25 wanted, 9 is returned.
    return static_cast<size_t>(n) < size ? n : static_cast<int>(size - 1);
}
