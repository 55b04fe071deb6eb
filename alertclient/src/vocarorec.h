// The request and connection record and the wire blocks inside it.
//
// Block fields hold host-order integers; HostToNetOption (hostopt.h) writes
// them to the wire big-endian, one byte at a time, so the message bytes do not
// depend on the host's byte order. Family rows address numbers by byte offset
// inside a block (GetBlockWord/SetBlockWord); the static_asserts below pin
// every named field to the offset the server expects.
#ifndef VOCAROREC_H
#define VOCAROREC_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vocaro_helpers.h"

inline constexpr int kPeerTextSize = 272;
inline constexpr int kLastLineSize = 1024;
inline constexpr int kWorkBufferSize = 9217;
inline constexpr int kOwnedTexts = 7;

inline constexpr int kPoolSize = 8194;
// Highest pool offset a stored string may end at (its closing NUL).
inline constexpr int kPoolLimit = 7990;
inline constexpr int kHostListSize = 1024;
inline constexpr int kServiceSize = 32;
inline constexpr uint32_t kProtocolLevel = 8;

struct VoBaseBlock {
    uint32_t RequestWord;
    uint32_t Flags1;
    uint32_t MessageFlags;
    uint32_t StringFlags;
    uint32_t Reserved16;
    int32_t AckSendId;
    int32_t NakSendId;
    int32_t ClearSendId;
    int32_t ClearGroupId;
    int32_t ClearAlertId;
    int32_t ShowSendId;
    int32_t ShowGroupId;
    int32_t ShowAlertId;
    int32_t Priority;
    int32_t AckWait;
    int32_t AlterSendId;
    int32_t OnDutyWait;
    int32_t ReleaseSendId;
    int32_t Delay;
    uint32_t Flags2;
    uint16_t StringSlots[52];
    uint16_t PoolUsed;
    char Pool[kPoolSize];
};

struct VoExtBlock {
    int32_t ReplySendId;
    int32_t ReleaseWait;
    int32_t Affirm;
    uint32_t SectionBits;
    int32_t AlertCommand;
    int32_t AlertId;
    int32_t ListLength;
    int32_t AccessKeyLength;
    int32_t TagsLength;
    int32_t ThruSendId;
    uint32_t ExtFlags;
    uint16_t StringSlots[12];
};

struct VoExt2Block {
    int32_t RepliesLength;
    int32_t Reserved4;
    int32_t ChangeValue;
    uint32_t TypeBits;
    int32_t ReleaseAlertId;
    int32_t TestOp;
    int32_t Time;
    int32_t Reserved28;
    uint32_t ModelBits;
    int32_t Reserved36[6];
    int32_t AndSendIds[5];
    uint32_t Ext2Flags;
    uint16_t StringSlots[22];
};

struct VoPwmcBlock {
    uint32_t Given;      // BitMask[k] of every parameter k given
    int32_t Values[32];  // parameter k in Values[k]; 15..31 reserved
};

struct VoClientBlock {
    int32_t DebugMask;
    int32_t Tries;
    int32_t Timer;
    int32_t Pause;
    int32_t Wait;
    int32_t NameWait;
    int32_t Reserved24[3];
    int32_t Truncate;
    uint32_t ClientFlags;
    // NUL-separated hosts closed by an extra NUL; the two bytes past the
    // 1024 characters hold the closing NULs of a list of full length.
    char HostList[kHostListSize + 2];
    char Service[kServiceSize];
    char Reserved1102[70];
};

// Wire block sizes (the length words the server sees).
inline constexpr int kBaseHeaderSize = 186;
inline constexpr int kExtBlockSize = 68;
inline constexpr int kExt2BlockSize = 128;
inline constexpr int kPwmcBlockSize = 132;
inline constexpr int kClientBlockSize = 1172;
// Length word, BaseBlock with the whole pool, then three length words and blocks.
inline constexpr int kMaxMessageSize =
    2 + kBaseHeaderSize + kPoolSize + 2 + kExtBlockSize + 2 + kExt2BlockSize + 2 + kPwmcBlockSize;

static_assert(offsetof(VoBaseBlock, Flags1) == 4);
static_assert(offsetof(VoBaseBlock, MessageFlags) == 8);
static_assert(offsetof(VoBaseBlock, StringFlags) == 12);
static_assert(offsetof(VoBaseBlock, AckSendId) == 20);
static_assert(offsetof(VoBaseBlock, NakSendId) == 24);
static_assert(offsetof(VoBaseBlock, ClearSendId) == 28);
static_assert(offsetof(VoBaseBlock, ClearGroupId) == 32);
static_assert(offsetof(VoBaseBlock, ClearAlertId) == 36);
static_assert(offsetof(VoBaseBlock, ShowSendId) == 40);
static_assert(offsetof(VoBaseBlock, ShowGroupId) == 44);
static_assert(offsetof(VoBaseBlock, ShowAlertId) == 48);
static_assert(offsetof(VoBaseBlock, Priority) == 52);
static_assert(offsetof(VoBaseBlock, AckWait) == 56);
static_assert(offsetof(VoBaseBlock, AlterSendId) == 60);
static_assert(offsetof(VoBaseBlock, OnDutyWait) == 64);
static_assert(offsetof(VoBaseBlock, ReleaseSendId) == 68);
static_assert(offsetof(VoBaseBlock, Delay) == 72);
static_assert(offsetof(VoBaseBlock, Flags2) == 76);
static_assert(offsetof(VoBaseBlock, StringSlots) == 80);
static_assert(offsetof(VoBaseBlock, PoolUsed) == 184);
static_assert(offsetof(VoBaseBlock, Pool) == kBaseHeaderSize);
static_assert(sizeof(VoBaseBlock) == kBaseHeaderSize + kPoolSize);

static_assert(offsetof(VoExtBlock, ReleaseWait) == 4);
static_assert(offsetof(VoExtBlock, Affirm) == 8);
static_assert(offsetof(VoExtBlock, SectionBits) == 12);
static_assert(offsetof(VoExtBlock, AlertCommand) == 16);
static_assert(offsetof(VoExtBlock, AlertId) == 20);
static_assert(offsetof(VoExtBlock, ListLength) == 24);
static_assert(offsetof(VoExtBlock, AccessKeyLength) == 28);
static_assert(offsetof(VoExtBlock, TagsLength) == 32);
static_assert(offsetof(VoExtBlock, ThruSendId) == 36);
static_assert(offsetof(VoExtBlock, ExtFlags) == 40);
static_assert(offsetof(VoExtBlock, StringSlots) == 44);
static_assert(sizeof(VoExtBlock) == kExtBlockSize);

static_assert(offsetof(VoExt2Block, ChangeValue) == 8);
static_assert(offsetof(VoExt2Block, TypeBits) == 12);
static_assert(offsetof(VoExt2Block, ReleaseAlertId) == 16);
static_assert(offsetof(VoExt2Block, TestOp) == 20);
static_assert(offsetof(VoExt2Block, Time) == 24);
static_assert(offsetof(VoExt2Block, ModelBits) == 32);
static_assert(offsetof(VoExt2Block, AndSendIds) == 60);
static_assert(offsetof(VoExt2Block, Ext2Flags) == 80);
static_assert(offsetof(VoExt2Block, StringSlots) == 84);
static_assert(sizeof(VoExt2Block) == kExt2BlockSize);

static_assert(sizeof(VoPwmcBlock) == kPwmcBlockSize);

static_assert(offsetof(VoClientBlock, Tries) == 4);
static_assert(offsetof(VoClientBlock, Timer) == 8);
static_assert(offsetof(VoClientBlock, Pause) == 12);
static_assert(offsetof(VoClientBlock, Wait) == 16);
static_assert(offsetof(VoClientBlock, NameWait) == 20);
static_assert(offsetof(VoClientBlock, Truncate) == 36);
static_assert(offsetof(VoClientBlock, ClientFlags) == 40);
static_assert(offsetof(VoClientBlock, HostList) == 44);
static_assert(offsetof(VoClientBlock, Service) == 1070);
static_assert(sizeof(VoClientBlock) == kClientBlockSize);

struct VocaroClient {
    VocaroOutput Output;     // null: no output
    int32_t Status;          // result code of the last call
    int32_t Socket;          // -1 when not connected
    uint32_t MoreLines;      // set while the server may send further lines
    uint32_t Cancelling;     // set while a cancel request runs
    uint32_t LocalHost;      // 1 when the chosen server host is this machine
    uint32_t HeldOpen;       // 1 while a connection is kept for reuse
    int32_t Attempts;        // connection attempts made
    int32_t Action;          // 0 nothing to send, 2 send, 3 wait on the held connection
    uint32_t KeepAlive;      // copy of the keepalive option for the exchange
    uint32_t Initialised;    // set by ClearOption, cleared when a request is sent
    uint32_t Answered;       // set once a server line has been read
    uint32_t ProtocolLevel;  // low 6 bits go into RequestWord
    int32_t LastErrno;       // system error of the last failing call
    uint32_t ServerAddress;  // IPv4, network order
    uint16_t ServerPort;     // network order
    char* CurrentHost;       // inside ClientBlock.HostList
    char* OwnedTexts[kOwnedTexts];
    char PeerText[kPeerTextSize];
    char LastLine[kLastLineSize];
    char WorkBuffer[kWorkBufferSize];
    int32_t SendLength;      // bytes of the assembled message in SendBuffer
    uint16_t MessageLength;  // first field of the message: BaseBlock part length
    VoBaseBlock BaseBlock;
    VoExtBlock ExtBlock;
    VoExt2Block Ext2Block;
    VoClientBlock ClientBlock;
    VoPwmcBlock PwmcBlock;
    // The assembled message, apart from the blocks so that assembly never
    // disturbs them.
    unsigned char SendBuffer[kMaxMessageSize];
};

extern VocaroClient gClientConnection;
extern VocaroClient* const ClientConnection;

// Host-order 32-bit field at a byte offset inside a block.
inline uint32_t GetBlockWord(const void* block, int offset) {
    uint32_t v;
    std::memcpy(&v, static_cast<const char*>(block) + offset, sizeof v);
    return v;
}
inline void SetBlockWord(void* block, int offset, uint32_t value) {
    std::memcpy(static_cast<char*>(block) + offset, &value, sizeof value);
}
inline void OrBlockWord(void* block, int offset, uint32_t bits) {
    SetBlockWord(block, offset, GetBlockWord(block, offset) | bits);
}

#endif  // VOCAROREC_H
