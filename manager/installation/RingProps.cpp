/*
 * Keeps the traffic tally of a ring: NewMessage finds or creates the record for the message's
 * installation, module and type, then updates that record, the running totals and the uncapped
 * totals. Records sit in kinds_ in order of first arrival, and slots_ is a hash index that leads
 * from a key to a position there. Both must change together, which is why a record is added
 * through AddKind alone.
 */
#include "installation/RingProps.h"

namespace korvane {

namespace {

// Adds and wraps: a sum above `limit` becomes `wrapTo`. Computed wide, so a large or negative
// length cannot overflow.
std::int32_t AddWrapped(std::int32_t value, std::int64_t add, std::int64_t limit,
                        std::int32_t wrapTo) {
    // The excess is dropped, not carried over: a count of 9999 plus 1 restarts at 1, and 999000
    // bytes plus 1500 also become 1.
    std::int64_t sum = static_cast<std::int64_t>(value) + add;
    if (sum > limit) {
        return wrapTo;
    }
    return static_cast<std::int32_t>(sum < INT32_MIN ? INT32_MIN : sum);
}

// The home slot of a key in a table of 2^bits slots (Fibonacci hashing).
std::size_t Slot(std::uint64_t key, int bits) {
    // Takes the top bits of the product, so 6 bits give slots 0 to 63. With bits 0 the shift by 64
    // would be undefined; callers must have a non-empty table.
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> (64 - bits));
}

}  // namespace

RingProps::MessageKind* RingProps::FindOrAddKind(std::uint8_t inst, std::uint8_t module,
                                                 std::uint8_t type) {
    // Packs the three bytes into 24 bits: installation 1, module 2, type 3 give 0x010203.
    const std::uint64_t key = (std::uint64_t{inst} << 16) | (std::uint64_t{module} << 8) | type;
    if (!slots_.empty()) {
        const std::size_t mask = slots_.size() - 1;
        // Linear probing ends at a free slot, which exists because the table is at most half full.
        for (std::size_t i = Slot(key, slotBits_); slots_[i] != 0; i = (i + 1) & mask) {
            if ((slots_[i] & 0xFFFFFFFF) == key) {
                return &kinds_[(slots_[i] >> 32) - 1];
            }
        }
    }
    // Tested after the search, so kinds already listed go on being counted when the list is full.
    if (kinds_.size() >= kMaxKinds) {
        return nullptr;
    }
    return &AddKind(inst, module, type);
}

// Does not look for duplicates: the key must not be in the table yet, and a free slot must exist.
void RingProps::PlaceSlot(std::uint64_t entry) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = Slot(entry & 0xFFFFFFFF, slotBits_);
    while (slots_[i] != 0) {
        i = (i + 1) & mask;
    }
    slots_[i] = entry;
}

RingProps::MessageKind& RingProps::AddKind(std::uint8_t inst, std::uint8_t module,
                                           std::uint8_t type) {
    MessageKind& k = kinds_.emplace_back();
    k.instId = inst;
    k.moduleId = module;
    k.messageType = type;
    // The new record is already counted: the first kind makes 64 slots, and the 33rd (66 > 64)
    // doubles them to 128.
    if (kinds_.size() * 2 > slots_.size()) {
        // Twice the slots (64 at first), every kind placed again.
        std::vector<std::uint64_t> old;
        old.swap(slots_);
        slotBits_ = old.empty() ? 6 : slotBits_ + 1;
        slots_.assign(std::size_t{1} << slotBits_, 0);
        for (std::uint64_t entry : old) {
            if (entry != 0) {
                PlaceSlot(entry);
            }
        }
    }
    const std::uint64_t key = (std::uint64_t{inst} << 16) | (std::uint64_t{module} << 8) | type;
    // The size after the insertion is position + 1, so even key 0 at position 0 gives a non-zero
    // entry, distinct from a free slot.
    PlaceSlot((std::uint64_t{kinds_.size()} << 32) | key);
    return k;
}

void RingProps::NewMessage(std::uint8_t bytInst, std::uint8_t bytModule,
                           std::uint8_t bytMessageType, DateTime dtTime, std::int32_t lLength) {
    if (MessageKind* k = FindOrAddKind(bytInst, bytModule, bytMessageType)) {
        k->numberReceived =
            static_cast<std::int16_t>(AddWrapped(k->numberReceived, 1, kMaxCount, 1));
        k->bytesReceived = AddWrapped(k->bytesReceived, lLength, kMaxKindBytes, 1);
        k->lastReceived = dtTime;
    } else {
        ++UnlistedMessages;
    }
    RunningByteTotal = AddWrapped(RunningByteTotal, lLength, kMaxRunningTotal, 0);
    RunningMessageTotal = AddWrapped(RunningMessageTotal, 1, kMaxRunningTotal, 0);
    // A negative length adds nothing to the uncapped byte totals.
    const auto bytes = static_cast<std::uint64_t>(lLength > 0 ? lLength : 0);
    ++MessagesReceived;
    BytesReceived += bytes;
    TypeTraffic& type = byType_[bytMessageType];
    ++type.messages;
    type.bytes += bytes;
    newMessages_ = true;
}

bool RingProps::NewMessages() {
    bool value = newMessages_;
    newMessages_ = false;
    return value;
}

bool RingProps::MessageDetails(int iPtr, std::uint8_t& bytInstallation, std::uint8_t& bytModule,
                               std::uint8_t& bytMessageType, DateTime& dtLastRcvd,
                               std::int16_t& iNumberRcvd, std::int32_t& lBytesRcvd) const {
    if (iPtr < 1 || static_cast<std::size_t>(iPtr) > kinds_.size()) {
        return false;
    }
    const MessageKind& k = kinds_[static_cast<std::size_t>(iPtr) - 1];
    bytInstallation = k.instId;
    bytModule = k.moduleId;
    bytMessageType = k.messageType;
    dtLastRcvd = k.lastReceived;
    iNumberRcvd = k.numberReceived;
    lBytesRcvd = k.bytesReceived;
    return true;
}

}  // namespace korvane
