// The ring message objects: the transport buffer and the three message
// classes whose texts Korvane writes or reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// One message taken from or put on a ring. GetStatus after a read:
//   1   a good message
//   -3  nothing usable was copied (message too big for the buffer, ring gone):
//       stop reading this ring for this pass
//   -1  a good message delivered after missing some (lapped or sequence gap)
//   -2  a good message delivered without sequence tracking (tracking table full)
struct TransportMessage {
    static constexpr int16_t kGood = 1;
    static constexpr int16_t kMissed = -1;
    static constexpr int16_t kUntracked = -2;
    static constexpr int16_t kUnusable = -3;

    int RingKey = 0;
    uint8_t MsgInstId = 0;
    uint8_t MsgModId = 0;
    uint8_t MsgType = 0;
    uint8_t MsgSequence = 0;
    int32_t MsgLength = 0;
    std::string MsgText;
    int16_t GetStatus = 0;
    // With -1: not lapped, but the logo's numbering went back to 0, as it
    // does when its sender starts again.
    bool NumberingRestarted = false;
};

// "<time> <pid>\n": the time in seconds since 1970 UTC, then the sender's
// process id. Older modules send the time alone.
class HeartbeatMessage {
  public:
    static constexpr const char* TypeName = "TYPE_HEARTBEAT";

    // True when text holds one or two numeric fields, optionally followed by
    // blanks and NULs; HbProcessId is 0 when the pid is absent.
    bool Decode(std::string_view text);
    std::string Encode() const;

    int64_t HbTime = 0;
    int32_t HbProcessId = 0;
};

// "<pid>\n": asks the start-up program to restart the process.
class RestartRequest {
  public:
    static constexpr const char* TypeName = "TYPE_RESTART";

    std::string Encode() const;
    bool Decode(std::string_view text);

    int32_t ProcessId = 0;
};

// A notice for the operators, mailed by the installation. The text layout is
// described in docs/status-message.md.
class StatusMessage {
  public:
    static constexpr const char* TypeName = "TYPE_KVSTATUS";

    void Clear();
    std::string Encode() const;
    // Reads back exactly what Encode wrote; false (and the fields cleared) on
    // anything else.
    bool Decode(std::string_view text);

    std::string Recipient;
    std::string Subject;
    double Time = 0;  // days since 30 December 1899, local time
    std::string Kind;
    std::vector<std::string> Body;
};

}  // namespace korvane
