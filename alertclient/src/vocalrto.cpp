// The option setter interface: a request built option by option, each value
// checked as the command line checks it.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hostopt.h"
#include "netutil.h"
#include "sockclient.h"
#include "vocaclog.h"
#include "vocalrta.h"

namespace {

// These four are positions in SOptions that SetStringOption treats specially, so they must move
// with the table if its rows are reordered.
constexpr int kListRow = 35;
constexpr int kTypeRow = 45;
constexpr int kModelRow = 53;
constexpr int kStateRow = 27;
constexpr int kMessageParmMax = 960;
// Parameters are numbered 1 to 9 by the caller and stored in slots 0 to 8.
constexpr int kMessageParms = 9;
// Bounds on the character codes of a state text, not on its length.
constexpr int kStateMin = 20;
constexpr int kStateMax = 99;
// Compared after conversion to upper case, so small letters are accepted too.
constexpr const char* kReplyTypes = "ANHRU";

VocaroClient* Rec() {
    return ClientConnection;
}

// The helpers below all write their message here, and SaveSetError reads it from the same place.
char* Err() {
    return Rec()->WorkBuffer;
}

// Status and last line from the message in the work buffer; nothing is output.
int SaveSetError(int code) {
    // The message must already be in the work buffer. LastLine becomes the error line's
    // identifier, an asterisk and the message, cut to what is left of the array.
    VocaroClient* r = Rec();
    r->Status = code;
    size_t type = std::strlen(SktLineIDs[VO_LINE_ERROR]);
    std::memcpy(r->LastLine, SktLineIDs[VO_LINE_ERROR], type);
    r->LastLine[type] = '*';
    CopyTruncated(r->LastLine + type + 1, sizeof r->LastLine - type - 1, r->WorkBuffer);
    return code;
}

int Saved(int code) {
    // Ends a setter: a nonzero code is recorded together with the message, while success returns
    // the status, which CheckSetParms had set to 0.
    return code != 0 ? SaveSetError(code) : Rec()->Status;
}

// The common start of every setter; 0 when the call may go on. Rows run from
// first to first + rows - 1.
int CheckSetParms(int row, int rows, bool needsText, const void* text, int first = 0) {
    VocaroClient* r = Rec();
    // Comes first, so a null text changes no options, even on a record that is not yet prepared.
    if (needsText && text == nullptr) {
        FormatVoMessage(Err(), 4);
        return SaveSetError(4);
    }
    // Lets a program call setters without an explicit ClearOptions; on a prepared record the
    // options set so far are kept and the new one adds to them.
    if (!r->Initialised) {
        ClearOption(r);
    }
    // With first 1 and rows 9 the accepted values are 1 to 9. Setters index their tables straight
    // after this, so it is their only bounds check.
    if (row < first || row >= first + rows) {
        FormatVoMessage(Err(), 27, std::to_string(row).c_str());
        return SaveSetError(27);
    }
    r->Status = 0;
    r->LastLine[0] = '\0';
    return 0;
}

bool Is(const char* keyword, const char* name) {
    return std::strcmp(keyword, name) == 0;
}

// What FormatVoMessage returns is passed on as the status code; this holds for the length helpers
// below as well.
int RangeError(const OptionRow& row, int value) {
    return FormatVoMessage(Err(), 26, row.Keyword, row.ArgWord, value, row.Min, row.Max);
}

int TooShort(const char* keyword, const char* argWord, const std::string& text, int min) {
    return FormatVoMessage(Err(), 23, keyword, argWord, text.c_str(), min);
}

int TooLong(const char* keyword, const char* argWord, const std::string& text, int max) {
    // The message takes both the first length that is too long and the limit: for a message
    // parameter, 961 and 960.
    return FormatVoMessage(Err(), 25, keyword, argWord, max + 1, text.c_str(), max);
}

// Both limits are inclusive. Row limits are cast to size_t, so a negative one would turn into a
// huge number.
int LengthCheck(const OptionRow& row, const std::string& text) {
    if (text.size() < static_cast<size_t>(row.Min)) {
        return TooShort(row.Keyword, row.ArgWord, text, row.Min);
    }
    if (text.size() > static_cast<size_t>(row.Max)) {
        return TooLong(row.Keyword, row.ArgWord, text, row.Max);
    }
    return 0;
}

// The record-level forms of the family setters.
template <typename F>
int OnBlocks(F&& setter) {
    // Supplies the record's five blocks and the error buffer in the fixed order the Set functions
    // expect. Callers take them as a parameter pack and put their own arguments in front, so a
    // change of order here affects each of them.
    VocaroClient* r = Rec();
    return setter(&r->BaseBlock, &r->ExtBlock, &r->Ext2Block, &r->PwmcBlock, &r->ClientBlock,
                  r->WorkBuffer);
}

int StoreInteger(const OptionRow& row, int value) {
    // A value of -1 asks for the row's default, except in rows marked kRequired, where it is
    // checked like any other number.
    if (value == -1 && row.Default != kRequired) {
        value = row.Default;
    }
    bool in_range = value >= row.Min && value <= row.Max;
    // A default may lie outside Min to Max, for example as a marker for not set, and is accepted
    // all the same; a required row has no such exception.
    if (!in_range && (row.Default == kRequired || value != row.Default)) {
        return RangeError(row, value);
    }
    return OnBlocks([&](auto... b) { return SetIOption(row, value, b...); });
}

int StoreString(const OptionRow& row, const std::string& text) {
    return OnBlocks([&](auto... b) {
        return SetSOption(row, text.data(), static_cast<int>(text.size()), b...);
    });
}

bool ValidHostService(const std::string& text) {
    size_t colon = text.find(':');
    // Needs text on both sides of the first colon: "a:b" passes, ":b" fails with the colon at 0,
    // and "a:" fails because 1 + 1 is not below the size of 2.
    return colon != std::string::npos && colon > 0 && colon + 1 < text.size();
}

int StateCheck(const OptionRow& row, const std::string& text) {
    // Read as unsigned so that bytes above 127 count as large codes, not negative ones. 'A' is 65
    // and passes, 'd' is 100 and is refused with its code in the message.
    for (unsigned char c : text) {
        if (c < kStateMin || c > kStateMax) {
            return FormatVoMessage(Err(), 26, row.Keyword, row.ArgWord, c, kStateMin, kStateMax);
        }
    }
    return 0;
}

// Items as a list of NUL-closed texts, checked against the row's limits.
int CheckList(const ListOptionRow& row, const std::string& shown, const std::string& items,
              const std::vector<size_t>& starts) {
    bool replies = Is(row.Keyword, "-replies");
    long total = 0;
    int count = 0;
    for (size_t start : starts) {
        std::string item = items.c_str() + start;
        // An offset in items fits shown as well, since each comma stands where a NUL is stored.
        // Length errors therefore quote the list from the faulty item onward.
        std::string rest = shown.substr(std::min(shown.size(), start));
        if (item.size() < static_cast<size_t>(row.MinItem)) {
            return TooShort(row.Keyword, row.ArgWord, rest, row.MinItem);
        }
        if (item.size() > static_cast<size_t>(row.MaxItem)) {
            return TooLong(row.Keyword, row.ArgWord, rest, row.MaxItem);
        }
        // A reply item is a type letter, a colon and its text. The size test must come first:
        // strchr also finds the closing NUL, so an empty item could pass for a known type.
        if (replies &&
            (item.size() < 2 || item[1] != ':' ||
             std::strchr(kReplyTypes, std::toupper(static_cast<unsigned char>(item[0]))) ==
                 nullptr)) {
            return FormatVoMessage(Err(), 59, row.Keyword, row.ArgWord, item.c_str(), kReplyTypes);
        }
        // Replies count without their two-character prefix, other items with their closing NUL:
        // "a:yes" adds 3 in a reply list and "yes" adds 4 elsewhere.
        total += replies ? static_cast<long>(item.size()) - 2 : static_cast<long>(item.size()) + 1;
        if (row.MaxTotal != 0 && total > row.MaxTotal) {
            return FormatVoMessage(Err(), 35, row.Keyword, row.ArgWord, shown.c_str(),
                                   row.MaxTotal);
        }
        // A zero limit means unlimited, and the count is then not kept, which is why the minimum
        // below uses the number of starts.
        if (row.MaxCount != 0 && ++count > row.MaxCount) {
            return FormatVoMessage(Err(), 34, row.Keyword, row.ArgWord, shown.c_str(),
                                   row.MaxCount);
        }
    }
    // Also the check that decides on an empty list, for which the loop above does not run.
    if (static_cast<int>(starts.size()) < row.MinCount) {
        return FormatVoMessage(Err(), 49, row.Keyword, row.ArgWord, shown.c_str(), row.MinCount);
    }
    return 0;
}

// items: each item closed by a NUL, as stored; shown: the list as the caller
// wrote it, with commas.
int StoreList(int row, const std::string& items, const std::string& shown) {
    const ListOptionRow& r = SLOptions[row];
    std::vector<size_t> starts;
    // Each step passes one item and its NUL. For "a", "" and "b" stored as five bytes the starts
    // are 0, 2 and 3, so empty items are kept and judged by MinItem.
    for (size_t at = 0; at < items.size(); at += std::strlen(items.c_str() + at) + 1) {
        starts.push_back(at);
    }
    // The entire list is checked before anything is stored, so a bad item leaves the option as it
    // was.
    if (int rc = CheckList(r, shown, items, starts)) {
        return rc;
    }
    return OnBlocks([&](auto... b) {
        return SetSLOption(r, items.data(), static_cast<int>(items.size()), b..., nullptr);
    });
}

}  // namespace

extern "C" int ClearOptions(void) {
    ClearOption(Rec());
    return 0;
}

extern "C" int SetBooleanOption(int row) {
    // There is no text to require, hence the null pointer; the row number is the only argument to
    // check.
    if (int rc = CheckSetParms(row, kBOptionCount, false, nullptr)) {
        return rc;
    }
    return Saved(OnBlocks([&](auto... b) { return SetBOption(BOptions[row], b...); }));
}

extern "C" int SetIntegerOption(int row, int value) {
    if (int rc = CheckSetParms(row, kIOptionCount, false, nullptr)) {
        return rc;
    }
    return Saved(StoreInteger(IOptions[row], value));
}

extern "C" int SetClientIntegerOption(int row, int value) {
    // Same path as SetIntegerOption, but rows come from CIOptions, so equal row numbers mean
    // different options in the two calls.
    if (int rc = CheckSetParms(row, kCIOptionCount, false, nullptr)) {
        return rc;
    }
    return Saved(StoreInteger(CIOptions[row], value));
}

extern "C" int SetWaitOption(int row, const char* text) {
    if (int rc = CheckSetParms(row, kWIOptionCount, true, text)) {
        return rc;
    }
    const OptionRow& r = WIOptions[row];
    int minutes = 0;
    // Text that cannot be converted gives code 24, while a converted value outside the row's
    // limits gives the range error.
    if (!ConvertUnits(text, &minutes, 1, '*')) {
        FormatVoMessage(Err(), 24, r.Keyword, r.ArgWord, text);
        return SaveSetError(24);
    }
    // Unlike StoreInteger, this gives -1 no special meaning and does not let a default outside the
    // range through.
    if (minutes < r.Min || minutes > r.Max) {
        return SaveSetError(RangeError(r, minutes));
    }
    return Saved(OnBlocks([&](auto... b) { return SetIOption(r, minutes, b...); }));
}

extern "C" int SetMessageOption(int row, const char* text) {
    if (int rc = CheckSetParms(row, kMSOptionCount, true, text)) {
        return rc;
    }
    const OptionRow& r = MSOptions[row];
    int truncate = Rec()->ClientBlock.Truncate;
    int limit = r.Max;
    // A positive Truncate can only lower the row's limit: with Max 200, a Truncate of 100 gives
    // 100 and one of 500 gives 200. The -mr text keeps its full limit.
    if (truncate > 0 && !Is(r.Keyword, "-mr")) {
        limit = std::min(limit, truncate);
    }
    std::string value = text;
    if (value.size() < static_cast<size_t>(r.Min)) {
        return SaveSetError(TooShort(r.Keyword, r.ArgWord, value, r.Min));
    }
    if (value.size() > static_cast<size_t>(limit)) {
        // Only a Truncate of exactly 0 makes long text an error. Any other value cuts it, and a
        // negative one cuts at the row's own maximum. Set the truncation before the message, as it
        // is read at this moment.
        if (truncate == 0) {
            return SaveSetError(TooLong(r.Keyword, r.ArgWord, value, limit));
        }
        value.resize(limit);
    }
    return Saved(StoreString(r, value));
}

extern "C" int SetMessageParmOption(int parameter, const char* text) {
    if (int rc = CheckSetParms(parameter, kMessageParms, true, text, 1)) {
        return rc;
    }
    size_t length = std::strlen(text);
    // An empty string is allowed, as there is no lower limit here.
    if (length > static_cast<size_t>(kMessageParmMax)) {
        return SaveSetError(TooLong("-mi", "strings", text, kMessageParmMax));
    }
    VoBaseBlock* base = &Rec()->BaseBlock;
    // Bypasses the option tables and writes to the slot directly, so parameter 1 goes to
    // StringSlots[0].
    return Saved(MemcpyOption(base, &base->StringSlots[parameter - 1], text,
                              static_cast<int>(length), Err()));
}

extern "C" int SetReplyOption(int row, int sendId, const char* text) {
    if (int rc = CheckSetParms(row, kROptionCount, true, text)) {
        return rc;
    }
    const ReplyOptionRow& r = ROptions[row];
    // As with integers, -1 selects the default, and the default is accepted even outside Min to
    // Max. The text has its own pair of limits.
    if (sendId == -1) {
        sendId = r.Default;
    }
    if (sendId != r.Default && (sendId < r.Min || sendId > r.Max)) {
        FormatVoMessage(Err(), 26, r.Keyword, r.ArgWord, sendId, r.Min, r.Max);
        return SaveSetError(26);
    }
    std::string value = text;
    if (value.size() < static_cast<size_t>(r.TextMin)) {
        return SaveSetError(TooShort(r.Keyword, r.ArgWord, value, r.TextMin));
    }
    if (value.size() > static_cast<size_t>(r.TextMax)) {
        return SaveSetError(TooLong(r.Keyword, r.ArgWord, value, r.TextMax));
    }
    return Saved(OnBlocks([&](auto... b) {
        return SetROption(r, sendId, value.data(), static_cast<int>(value.size()), b...);
    }));
}

extern "C" int SetStringOption(int row, const char* text) {
    if (int rc = CheckSetParms(row, kSOptionCount, true, text)) {
        return rc;
    }
    const OptionRow& r = SOptions[row];
    std::string value = text;
    if (row == kListRow) {
        // Two characters are needed so that a single bracket is not taken for both ends. "[]"
        // becomes an empty text, which then has to meet the row's minimum.
        bool bracketed = value.size() >= 2 && value.front() == '[' && value.back() == ']';
        if (bracketed) {
            value = value.substr(1, value.size() - 2);
        }
        // Measured after the brackets are gone, so they do not count toward the limit; that they
        // were there is passed on as a separate flag.
        if (int rc = LengthCheck(r, value)) {
            return SaveSetError(rc);
        }
        return Saved(OnBlocks([&](auto... b) {
            return SetSectListOption(r, value.data(), static_cast<int>(value.size()), bracketed,
                                     b...);
        }));
    }
    // Applies to each remaining row before its special treatment, including the power and battery
    // rows whose text is replaced later.
    if (int rc = LengthCheck(r, value)) {
        return SaveSetError(rc);
    }
    if (row == kTypeRow || row == kModelRow) {
        return Saved(OnBlocks([&](auto... b) {
            return SetKeywordBitsOption(r, value.data(), static_cast<int>(value.size()), b...);
        }));
    }
    if ((Is(r.Keyword, "-hs") || Is(r.Keyword, "-ahs")) && !ValidHostService(value)) {
        FormatVoMessage(Err(), 70, r.Keyword, r.ArgWord, value.c_str());
        return SaveSetError(70);
    }
    if (row == kStateRow) {
        if (int rc = StateCheck(r, value)) {
            return SaveSetError(rc);
        }
    }
    // For these rows the caller's text is not stored; a fixed word takes its place, but the
    // argument must still be non-null and within the length limits.
    if (r.Flags & kSpecialPower) {
        value = "Power";
    } else if (r.Flags & kSpecialBattery) {
        value = "Battery";
    }
    return Saved(StoreString(r, value));
}

extern "C" int SetStringListOption(int row, const char* list) {
    if (int rc = CheckSetParms(row, kSLOptionCount, true, list)) {
        return rc;
    }
    // An item ends at the next comma or the end; a trailing comma ends the list.
    std::string shown = list;
    std::string items;
    size_t at = 0;
    // "a,b," gives the items a and b, since the last step lands on the end of the text. "a,,b"
    // gives an empty item in the middle, and an empty string gives none.
    while (at < shown.size()) {
        size_t comma = shown.find(',', at);
        size_t end = comma == std::string::npos ? shown.size() : comma;
        items.append(shown, at, end - at);
        items.push_back('\0');
        at = end + 1;
    }
    return Saved(StoreList(row, items, shown));
}

extern "C" int SetStringZListOption(int row, const char* list) {
    if (int rc = CheckSetParms(row, kSLOptionCount, true, list)) {
        return rc;
    }
    std::string items;
    // The caller's list must end with an additional NUL after the last item's own. An empty item
    // cannot be expressed in this form, as it would be taken for that end.
    for (const char* item = list; *item != '\0'; item += std::strlen(item) + 1) {
        items.append(item);
        items.push_back('\0');
    }
    std::string shown = items;
    // Rebuilds the comma form for messages: a and b, each closed by a NUL, turn into "a,b," and
    // the last comma is then removed. Lengths still match, so CheckList can use the same offsets
    // for both.
    for (char& c : shown) {
        c = c == '\0' ? ',' : c;
    }
    if (!shown.empty()) {
        shown.pop_back();
    }
    return Saved(StoreList(row, items, shown));
}

extern "C" int SetCLOptions(const char* command) {
    // Row 0 of 1 always passes, so this serves only for the null check, the preparation of the
    // record and the reset of the status.
    if (int rc = CheckSetParms(0, 1, true, command)) {
        return rc;
    }
    VocaroClient* r = Rec();
    char buffer[kCommandBufferSize + 1];
    char* words[kCommandMaxWords + 1];
    int count = 0;
    if (int rc =
            ParseCLParms(command, buffer, kCommandBufferSize, kCommandMaxWords, &count, words, r)) {
        return SaveSetError(rc);
    }
    // Options are only stored; no exchange takes place. An error is recorded for VocaroError but
    // not output, unlike in VocaroCL.
    return Saved(GetCLParms(count, words, 0, 1, r, kDefaultHost, kDefaultService, "", kDefaultTries,
                            kDefaultPause, kDefaultTimer, kDefaultWait, kDefaultNameWait));
}
