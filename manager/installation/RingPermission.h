// Why a ring of Earthworm's format that exists cannot be opened by this process: a segment or
// semaphore made by another user, whose mode lets neither this user nor its groups in. The
// owner is read from /proc/sysvipc, which anyone may read.
#pragma once

#include <string>
#include <vector>

namespace korvane {

// "exists, but permission denied: owner nobody, group nogroup, mode 660", or with "on its
// semaphore" when only that is denied; empty when the ring is missing, this process may open
// it, or the rings are not in Earthworm's format (KV_RING_FORMAT).
std::string RingPermissionProblem(long key);

// The keys of the System V shared-memory segments that exist but that this process may not
// open, ascending: rings of another user among them, which a listing of the rings cannot look
// into.
std::vector<long> DeniedSegmentKeys();

// "user korvane (uid 998), groups earthworm, adm": who this process is, for a problem that
// says whom a ring refuses.
std::string ProcessIdentity();

}  // namespace korvane
