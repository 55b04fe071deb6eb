// Who holds a file's lock, as the system's list of locks (/proc/locks) says.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace korvane {

// The process holding an exclusive flock on the file or folder that `st` describes, 0 when
// none is listed.
pid_t FlockHolder(const struct stat& st);

}  // namespace korvane
