// Status and heartbeat decoders on arbitrary input: no crash, and whatever
// the status decoder accepts must encode back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ringaccess/Messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    korvane::StatusMessage msg;
    if (msg.Decode(text) && msg.Encode() != text) {
        abort();
    }
    korvane::HeartbeatMessage hb;
    hb.Decode(text);
    return 0;
}
