#include "installation/RingProps.h"

namespace korvane {

namespace {

// Adds and wraps: a sum above `limit` becomes `wrapTo`. Computed wide, so a large or negative
// length cannot overflow.
std::int32_t AddWrapped(std::int32_t value, std::int64_t add, std::int64_t limit,
                        std::int32_t wrapTo) {
    std::int64_t sum = static_cast<std::int64_t>(value) + add;
    if (sum > limit) {
        return wrapTo;
    }
    return static_cast<std::int32_t>(sum < INT32_MIN ? INT32_MIN : sum);
}

}  // namespace

RingProps::MessageKind& RingProps::FindOrAddKind(std::uint8_t inst, std::uint8_t module,
                                                 std::uint8_t type) {
    for (MessageKind& k : kinds_) {
        if (k.moduleId == module && k.instId == inst && k.messageType == type) {
            return k;
        }
    }
    MessageKind& k = kinds_.emplace_back();
    k.instId = inst;
    k.moduleId = module;
    k.messageType = type;
    return k;
}

void RingProps::NewMessage(std::uint8_t bytInst, std::uint8_t bytModule,
                           std::uint8_t bytMessageType, DateTime dtTime, std::int32_t lLength) {
    MessageKind& k = FindOrAddKind(bytInst, bytModule, bytMessageType);
    k.numberReceived = static_cast<std::int16_t>(AddWrapped(k.numberReceived, 1, kMaxCount, 1));
    k.bytesReceived = AddWrapped(k.bytesReceived, lLength, kMaxKindBytes, 1);
    k.lastReceived = dtTime;
    RunningByteTotal = AddWrapped(RunningByteTotal, lLength, kMaxRunningTotal, 0);
    RunningMessageTotal = AddWrapped(RunningMessageTotal, 1, kMaxRunningTotal, 0);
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
