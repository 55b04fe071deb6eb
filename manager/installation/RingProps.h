// The traffic tally of one transport ring, by installation, module and
// message type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundations/DateTime.h"

namespace korvane {

// Traffic tally of one transport ring: per (installation, module, message type) how many
// messages and bytes arrived and when the last one came, plus running totals for the minute log.
class RingProps {
  public:
    static constexpr std::int16_t kMaxCount = 9999;
    static constexpr std::int32_t kMaxKindBytes = 999999;
    static constexpr std::int32_t kMaxRunningTotal = 200000000;
    // The kind list holds at most this many kinds; messages of further kinds are counted in
    // UnlistedMessages until the list is cleared.
    static constexpr std::size_t kMaxKinds = 4096;

    std::string Name;
    std::int16_t Id = 0;
    std::int32_t Size = 0;
    std::int32_t RunningByteTotal = 0;
    std::int32_t RunningMessageTotal = 0;
    bool LogByteTotal = false;
    // Every message and byte since the tally was made; never cleared or capped.
    std::uint64_t MessagesReceived = 0;
    std::uint64_t BytesReceived = 0;
    // Messages of kinds that found the kind list full.
    std::uint64_t UnlistedMessages = 0;

    // Empties the kind list; running totals and the new-messages flag stay.
    void ClearMessages() {
        kinds_.clear();
        slots_.clear();
        slotBits_ = 0;
        UnlistedMessages = 0;
    }

    void NewMessage(std::uint8_t bytInst, std::uint8_t bytModule, std::uint8_t bytMessageType,
                    DateTime dtTime, std::int32_t lLength);

    // The new-messages flag; reading it clears it.
    bool NewMessages();

    std::int32_t MessageTypesRcvd() const { return static_cast<std::int32_t>(kinds_.size()); }

    // Record iPtr (from 1); false and nothing changed when there is no such record.
    bool MessageDetails(int iPtr, std::uint8_t& bytInstallation, std::uint8_t& bytModule,
                        std::uint8_t& bytMessageType, DateTime& dtLastRcvd,
                        std::int16_t& iNumberRcvd, std::int32_t& lBytesRcvd) const;

  private:
    struct MessageKind {
        std::uint8_t instId = 0;
        std::uint8_t moduleId = 0;
        std::uint8_t messageType = 0;
        DateTime lastReceived{};
        std::int16_t numberReceived = 0;
        std::int32_t bytesReceived = 0;
    };

    // Null when the kind is new and the list is full.
    MessageKind* FindOrAddKind(std::uint8_t inst, std::uint8_t module, std::uint8_t type);
    MessageKind& AddKind(std::uint8_t inst, std::uint8_t module, std::uint8_t type);
    void PlaceSlot(std::uint64_t entry);

    bool newMessages_ = false;
    // In order of first arrival.
    std::vector<MessageKind> kinds_;
    // The kinds by (installation, module, type): an open-addressed table of
    // (position + 1) << 32 | key, 0 for a free slot, at most half full.
    std::vector<std::uint64_t> slots_;
    int slotBits_ = 0;
};

}  // namespace korvane
