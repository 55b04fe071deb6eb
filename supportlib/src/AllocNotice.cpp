#include <cstdio>
#include <cstdlib>

#include "ewsupport.h"

namespace {

void ReportShortage(long size) {
    fprintf(stderr, "Memory limitation:\nCannot allocate an additional %ld bytes.\n", size);
    perror("vesk");
    fflush(stderr);
}

}  // namespace

extern "C" int AllocNotice(void** result, long size) {
    if (size <= 0) {
        *result = nullptr;
        return 0;
    }
    *result = malloc(static_cast<size_t>(size));
    if (*result == nullptr) {
        ReportShortage(size);
        return -1;
    }
    return 0;
}

extern "C" int ReallocWarn(void** block, long size) {
    if (size < 0) {
        return 0;
    }
    if (size == 0) {
        // realloc to zero bytes may free and answer null, which is no failure.
        free(*block);
        *block = nullptr;
        return 0;
    }
    void* resized = realloc(*block, static_cast<size_t>(size));
    if (resized == nullptr) {
        // The caller loses its pointer, so the old block is released here.
        free(*block);
        *block = nullptr;
        ReportShortage(size);
        return -1;
    }
    *block = resized;
    return 0;
}
