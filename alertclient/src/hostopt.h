// Option family tables, the setters that store options into the request
// record, and the assembly of the request message.
//
// Every setter takes the row, the value, the five blocks of the record and an
// error buffer of kWorkBufferSize characters (normally the record's work
// buffer). It returns 0, or an error code whose message (VO_Messages) it has
// formatted into the error buffer.
#ifndef HOSTOPT_H
#define HOSTOPT_H

#include <cstdint>

#include "vocarorec.h"

// Row Flags: which block takes the flag word (low 4 bits), the number
// (bits 4..11) and the string (bits 12..15), then specials.
inline constexpr uint32_t kFlagInBase = 0x1;
inline constexpr uint32_t kFlagInExt = 0x2;
inline constexpr uint32_t kFlagInExt2 = 0x4;
inline constexpr uint32_t kFlagInClient = 0x8;
inline constexpr uint32_t kNumberInBase = 0x10;
inline constexpr uint32_t kNumberInExt = 0x20;
inline constexpr uint32_t kNumberInExt2 = 0x40;
inline constexpr uint32_t kNumberInClient = 0x80;
inline constexpr uint32_t kNumberInPwmc = 0x100;
inline constexpr uint32_t kStringInBase = 0x1000;
inline constexpr uint32_t kStringInExt = 0x2000;
inline constexpr uint32_t kStringInExt2 = 0x4000;
inline constexpr uint32_t kStringInClient = 0x8000;
inline constexpr uint32_t kSpecialAlertCommand = 0x10000;
inline constexpr uint32_t kSpecialMinutes = 0x20000;
inline constexpr uint32_t kSpecialPower = 0x80000;
inline constexpr uint32_t kSpecialBattery = 0x100000;
inline constexpr uint32_t kSpecialStateList = 0x200000;
inline constexpr uint32_t kSpecialAndList = 0x400000;

// Default that marks a number as required.
inline constexpr int32_t kRequired = INT32_MIN;

// Presence and other bits the setters and the assembly rely on.
inline constexpr uint32_t kFlags2ExtFollows = 0x80000000;
inline constexpr uint32_t kFlags2KeepAlive = 0x40000000;
inline constexpr uint32_t kFlags2List = 0x400000;
inline constexpr uint32_t kFlags2AlertCommand = 0x800000;
inline constexpr uint32_t kExtFlagsExt2Follows = 0x80000000;
inline constexpr uint32_t kExtFlagsTerse = 0x100000;
inline constexpr uint32_t kExt2FlagsPwmcFollows = 0x10;
inline constexpr uint32_t kStringFlagsMi = 0x8;
inline constexpr uint32_t kStringFlagsUserName = 0x800000;
inline constexpr uint32_t kClientVersion = 0x1;
inline constexpr uint32_t kClientHelp = 0x2;
inline constexpr uint32_t kClientQuiet = 0x4;
inline constexpr uint32_t kClientPause = 0x10;
inline constexpr uint32_t kClientTerseEnv = 0x20;
inline constexpr uint32_t kClientCutOptions = 0x40;

// BaseBlock string slots of the message texts.
inline constexpr int kMessageSlots = 14;
inline constexpr int kRelaySlot = 9;  // -mr, never truncated
inline constexpr int kUserNameSlot = 44;
inline constexpr int kSectionEntrySlot = 4;  // Ext2Block
inline constexpr int kAndEntries = 5;

// One row of BOptions, IOptions, CIOptions, WIOptions, SOptions, MSOptions.
struct OptionRow {
    const char* Keyword;
    const char* ArgWord;  // name of the value in messages
    uint32_t Flags;
    int32_t FlagOffset;  // byte offset of the flag word in its block
    uint32_t Mask;
    int32_t Value;  // number offset, string slot, client text offset, bits offset or PWMC index
    int32_t Min;
    int32_t Max;
    int32_t Default;  // kRequired: a value must be given
    int32_t Strip;    // 1: leading and trailing blanks are removed
};

struct ListOptionRow {
    const char* Keyword;
    const char* ArgWord;
    uint32_t Flags;
    int32_t FlagOffset;
    uint32_t Mask;
    int32_t LengthOffset;  // byte offset of the list length, in the number block
    int32_t Slot;          // string slot, or ClientBlock byte offset
    int32_t MinItem;
    int32_t MaxItem;
    int32_t MaxTotal;  // 0: no limit
    int32_t MinCount;
    int32_t MaxCount;  // 0: no limit
    int32_t Strip;
    int32_t Split;
};

struct ReplyOptionRow {
    const char* Keyword;
    const char* ArgWord;
    uint32_t Flags;
    int32_t FlagOffset;
    uint32_t Mask;
    int32_t ValueOffset;
    int32_t Min;
    int32_t Max;
    int32_t Default;
    int32_t Slot;
    int32_t TextMin;
    int32_t TextMax;
};

// A section name and its number, for other components that name one section
// entry: the name goes to Ext2Block slot NameSlot, the section number (as a
// 16-bit value) to slot NumberSlot; ExtraSlot is cleared with them.
struct NametableRow {
    const char* Keyword;
    const char* ArgWord;
    uint32_t Flags;
    int32_t FlagOffset;
    uint32_t Mask;
    int32_t NumberSlot;
    int32_t NameSlot;
    int32_t ExtraSlot;
};

inline constexpr int kBOptionCount = 23;
inline constexpr int kIOptionCount = 38;
inline constexpr int kCIOptionCount = 6;
inline constexpr int kWIOptionCount = 12;
inline constexpr int kROptionCount = 1;
inline constexpr int kSOptionCount = 56;
inline constexpr int kMSOptionCount = 14;
inline constexpr int kSLOptionCount = 6;

extern const OptionRow BOptions[kBOptionCount];
extern const OptionRow IOptions[kIOptionCount];
extern const OptionRow CIOptions[kCIOptionCount];
extern const OptionRow WIOptions[kWIOptionCount];
extern const ReplyOptionRow ROptions[kROptionCount];
extern const OptionRow SOptions[kSOptionCount];
extern const OptionRow MSOptions[kMSOptionCount];
extern const ListOptionRow SLOptions[kSLOptionCount];

// Formats VO_Messages[code] with the arguments into buffer (kWorkBufferSize
// characters); returns code. Codes outside the table give an empty text.
int FormatVoMessage(char* buffer, int code, ...);

// Zeroes the BaseBlock header and the first pool byte, ExtBlock, Ext2Block,
// PwmcBlock and ClientBlock, and sets the initialised flag.
void ClearOption(VocaroClient* record);

// Stores length bytes of text (and a NUL) in the pool and its offset in
// *slot; error 42 when the NUL would lie past kPoolLimit (slot unchanged).
int MemcpyOption(VoBaseBlock* base, uint16_t* slot, const char* text, int length, char* err);
// The same without copying: length zero bytes and a NUL.
int ReserveOption(VoBaseBlock* base, uint16_t* slot, int length, char* err);

int SetBOption(const OptionRow& row, VoBaseBlock* base, VoExtBlock* ext, VoExt2Block* ext2,
               VoPwmcBlock* pwmc, VoClientBlock* client, char* err);
int SetIOption(const OptionRow& row, int32_t value, VoBaseBlock* base, VoExtBlock* ext,
               VoExt2Block* ext2, VoPwmcBlock* pwmc, VoClientBlock* client, char* err);
int SetROption(const ReplyOptionRow& row, int32_t send_id, const char* text, int length,
               VoBaseBlock* base, VoExtBlock* ext, VoExt2Block* ext2, VoPwmcBlock* pwmc,
               VoClientBlock* client, char* err);
int SetSOption(const OptionRow& row, const char* text, int length, VoBaseBlock* base,
               VoExtBlock* ext, VoExt2Block* ext2, VoPwmcBlock* pwmc, VoClientBlock* client,
               char* err);
// list: items each followed by a NUL; length counts them, not the closing NUL
// that the store adds. *stored (may be null) receives the stored copy.
int SetSLOption(const ListOptionRow& row, const char* list, int length, VoBaseBlock* base,
                VoExtBlock* ext, VoExt2Block* ext2, VoPwmcBlock* pwmc, VoClientBlock* client,
                char* err, char** stored);
int SetSectListOption(const OptionRow& row, const char* name, int length, bool bracketed,
                      VoBaseBlock* base, VoExtBlock* ext, VoExt2Block* ext2, VoPwmcBlock* pwmc,
                      VoClientBlock* client, char* err);
int SetKeywordBitsOption(const OptionRow& row, const char* name, int length, VoBaseBlock* base,
                         VoExtBlock* ext, VoExt2Block* ext2, VoPwmcBlock* pwmc,
                         VoClientBlock* client, char* err);
int SetNametableOption(const NametableRow& row, const char* name, int length, VoBaseBlock* base,
                       VoExtBlock* ext, VoExt2Block* ext2, int* number, char* err);
void UnsetNametableOption(const NametableRow& row, VoBaseBlock* base, VoExtBlock* ext,
                          VoExt2Block* ext2);
// The caller's login name into BaseBlock slot 44 (StringFlags 0x800000).
int SetClientUserName(const char* name, VoBaseBlock* base, char* err);

// Writes RequestWord and assembles the message into record->SendBuffer
// (record->SendLength bytes); returns 0.
int HostToNetOption(VocaroClient* record, uint32_t request_word);

#endif  // HOSTOPT_H
