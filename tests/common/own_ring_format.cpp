// Linked into every test program: the tests and the programs they start keep
// the project's own ring format unless a test chooses Earthworm's.
#include <cstdlib>

namespace {
[[maybe_unused]] const int kOwnFormat = setenv("KV_RING_FORMAT", "own", 0);
}  // namespace
