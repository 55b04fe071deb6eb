/*
 * Reads a command line and environment variables into one VocaroClient record, then checks that
 * the chosen options fit together. GetCLParms takes the environment first, looks up each keyword
 * in a sorted table and lets HandleKeyword read its value words through the Make functions and
 * store them through the Set functions. The word index is shared by pointer: a reader moves it
 * onto the last word it used, so the main loop goes on at the next keyword. Parsing steps return 0
 * or an error code and format the message into the record's WorkBuffer; the first error ends the
 * parse.
 */
#include "vocaclog.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostopt.h"
#include "vo_errno.h"

namespace {

// Runs at compile time over neighbouring rows. Equal neighbours fail too, so the table can't hold
// a keyword twice.
constexpr bool KeywordsInStrcmpOrder() {
    for (int i = 1; i < kCLAKeywordCount; ++i) {
        if (CLAStrcmp(CLAKeywords[i - 1].keyword, CLAKeywords[i].keyword) >= 0) {
            return false;
        }
    }
    return true;
}

// HasValueA and HasValueB look only at words beginning with "-" as possible keywords; a keyword
// without the dash would be swallowed as a value of the option before it. A bare "-" is refused as
// a row.
constexpr bool KeywordsStartWithDash() {
    for (const CLAKeyword& row : CLAKeywords) {
        if (row.keyword[0] != '-' || row.keyword[1] == '\0') {
            return false;
        }
    }
    return true;
}

constexpr int CountKind(CLKind kind) {
    int count = 0;
    for (const CLAKeyword& row : CLAKeywords) {
        count += CLAKind(row) == kind ? 1 : 0;
    }
    return count;
}

static_assert(KeywordsInStrcmpOrder(), "the binary search needs strcmp order");
static_assert(KeywordsStartWithDash());
// These counts tie the table to the switch in HandleKeyword. Adding a keyword or changing its kind
// stops the build here until the matching count is changed as well.
static_assert(CountKind(CLKind::Flag) == 21 && CountKind(CLKind::Int) == 18 &&
              CountKind(CLKind::String) == 50 && CountKind(CLKind::MessageText) == 14 &&
              CountKind(CLKind::List) == 6 && CountKind(CLKind::Wait) == 5 &&
              CountKind(CLKind::KeywordBits) == 2);
static_assert(CountKind(CLKind::Connect) == 1 && CountKind(CLKind::ClientInt) == 1 &&
              CountKind(CLKind::Debug) == 1 && CountKind(CLKind::SectionList) == 1 &&
              CountKind(CLKind::Predefined) == 1 && CountKind(CLKind::Reply) == 1 &&
              CountKind(CLKind::State) == 1 && CountKind(CLKind::Pwmc) == 1);
static_assert(CountKind(CLKind::Rejected1) == 24 && CountKind(CLKind::Rejected3) == 4 &&
              CountKind(CLKind::Rejected9) == 4 && CountKind(CLKind::Rejected21) == 2 &&
              CountKind(CLKind::Rejected23) == 2 && CountKind(CLKind::Rejected26) == 1 &&
              CountKind(CLKind::Rejected30) == 1);
// Kinds 4, 6 and 32 carry the keyword's own index as their family row.
static_assert(CLAFamily(CLAKeywords[CLAKw("-connect")]) == CLAKw("-connect") &&
              CLAFamily(CLAKeywords[CLAKw("-debug")]) == CLAKw("-debug") &&
              CLAFamily(CLAKeywords[CLAKw("-pwmc")]) == CLAKw("-pwmc"));

// Table indexes found at compile time, so the readers can single out a few keywords by comparing
// numbers instead of text.
constexpr int kKwMr = CLAKw("-mr");
constexpr int kKwHs = CLAKw("-hs");
constexpr int kKwAhs = CLAKw("-ahs");
constexpr int kKwPwmc = CLAKw("-pwmc");
constexpr int kKwTest = CLAKw("-test");
constexpr int kKwReplies = CLAKw("-replies");

// A value word equal to this is replaced by one line of standard input, where the keyword allows
// it.
constexpr const char* kStdinWord = "~stdin";
// Longer number words are cut to this many characters before they are parsed or shown in a
// message. No int32_t needs so many digits unless it has leading zeros.
constexpr size_t kMaxNumberWord = 63;
constexpr int kMaxMiParameters = 9;
constexpr int kMiNameMax = 80;
constexpr int kMiParameterMax = 960;
constexpr const char* kReplyTypes = "ANHRU";

// BOptions row of the -terse flag, applied when the environment asks for it.
constexpr int kTerseBRow = 19;
// CIOptions rows of the five connection numbers.
constexpr int kConnectRows = 5;
// SOptions rows used by name.
constexpr int kSRowMi = 3;
// Lets GetCLClientEnv store the source text through the same setter a keyword uses.
constexpr int kSRowSource = 8;

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsQuote(char c) {
    return c == '\'' || c == '"' || c == '`';
}

const char* Keyword(int kw) {
    return CLAKeywords[kw].keyword;
}
const char* ArgWord(int kw) {
    return CLAKeywords[kw].argWord;
}

// The setters on the blocks of one record.
int SetBOption(const OptionRow& row, VocaroClient* r, char* err) {
    // The leading :: selects the global setter of the same name. These wrappers only spread the
    // record into its blocks, so that callers pass one pointer.
    return ::SetBOption(row, &r->BaseBlock, &r->ExtBlock, &r->Ext2Block, &r->PwmcBlock,
                        &r->ClientBlock, err);
}
int SetIOption(const OptionRow& row, int32_t value, VocaroClient* r, char* err) {
    return ::SetIOption(row, value, &r->BaseBlock, &r->ExtBlock, &r->Ext2Block, &r->PwmcBlock,
                        &r->ClientBlock, err);
}
int SetROption(const ReplyOptionRow& row, int32_t sendId, const char* text, size_t length,
               VocaroClient* r, char* err) {
    return ::SetROption(row, sendId, text, static_cast<int>(length), &r->BaseBlock, &r->ExtBlock,
                        &r->Ext2Block, &r->PwmcBlock, &r->ClientBlock, err);
}
int SetSOption(const OptionRow& row, const char* text, size_t length, VocaroClient* r, char* err) {
    return ::SetSOption(row, text, static_cast<int>(length), &r->BaseBlock, &r->ExtBlock,
                        &r->Ext2Block, &r->PwmcBlock, &r->ClientBlock, err);
}
int SetSLOption(const ListOptionRow& row, const char* list, size_t length, VocaroClient* r,
                char* err) {
    return ::SetSLOption(row, list, static_cast<int>(length), &r->BaseBlock, &r->ExtBlock,
                         &r->Ext2Block, &r->PwmcBlock, &r->ClientBlock, err, nullptr);
}
int SetSectListOption(const OptionRow& row, const char* name, size_t length, bool bracketed,
                      VocaroClient* r, char* err) {
    return ::SetSectListOption(row, name, static_cast<int>(length), bracketed, &r->BaseBlock,
                               &r->ExtBlock, &r->Ext2Block, &r->PwmcBlock, &r->ClientBlock, err);
}
int SetKeywordBitsOption(const OptionRow& row, const char* name, size_t length, VocaroClient* r,
                         char* err) {
    return ::SetKeywordBitsOption(row, name, static_cast<int>(length), &r->BaseBlock, &r->ExtBlock,
                                  &r->Ext2Block, &r->PwmcBlock, &r->ClientBlock, err);
}

// Rule A: the next word is a value when it exists and does not begin with "-".
bool HasValueA(int index, int argc, char* const argv[]) {
    // Because the dash alone decides, "-5" is not taken as a number. The option then falls back to
    // its default, or fails if it has none, and "-5" is next looked up as a keyword.
    int next = index + 1;
    return next < argc && argv[next] != nullptr && argv[next][0] != '-';
}

// Rule B: also a word beginning with "-" that is not a keyword.
bool HasValueB(int index, int argc, char* const argv[]) {
    // Text options use this rule, so "-5" or "-abc" can be part of a text. A word that is a
    // keyword ends the text; GetCLAKeyword also counts "--help" as one.
    int next = index + 1;
    return next < argc && argv[next] != nullptr &&
           (argv[next][0] != '-' || GetCLAKeyword(argv[next]) == kCLANotKeyword);
}

// Decimal value of a digit string, saturated at INT32_MAX.
int32_t DecimalValue(const std::string& digits) {
    // Expects digits only, which callers check first with DecDigitsOnly. Returning as soon as the
    // limit is passed keeps the 64-bit sum from overflowing however long the word is;
    // "99999999999" gives INT32_MAX and then normally fails the range check.
    int64_t value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
        if (value > INT32_MAX) {
            return INT32_MAX;
        }
    }
    return static_cast<int32_t>(value);
}

// Result of reading one line of standard input.
enum class LineRead { Ok, Cut, TooLong, End, Error };

// Reads one line of at most `room` characters into *out without its line feed
// (a CR before it is dropped too). A longer line is TooLong when cutting is
// not allowed, else it is cut and the rest of it discarded.
LineRead ReadStdinLine(size_t room, bool cut, std::string* out, int* error) {
    std::FILE* in = stdin;
    out->clear();
    bool any = false;
    for (;;) {
        int c = std::fgetc(in);
        if (c == EOF) {
            // Clearing the stream's error state lets a later read try again. errno is saved first
            // because clearing could change it.
            if (std::ferror(in)) {
                *error = errno;
                std::clearerr(in);
                return LineRead::Error;
            }
            // A last line without a line feed still counts as a line. End is reported only when
            // not a single character was read.
            return any ? LineRead::Ok : LineRead::End;
        }
        any = true;
        if (c == '\n') {
            if (!out->empty() && out->back() == '\r') {
                out->pop_back();
            }
            return LineRead::Ok;
        }
        // The test comes before the append, so a line of exactly `room` characters is accepted
        // when its line feed follows. With room 0, an empty line is still Ok.
        if (out->size() == room) {
            if (c == '\r') {
                // Might be the CR of a CR LF that ends a line of exactly room characters.
                int next = std::fgetc(in);
                if (next == '\n' || next == EOF) {
                    return LineRead::Ok;
                }
                // The CR was an ordinary character, so the one read after it goes back for the
                // code below.
                std::ungetc(next, in);
            }
            if (!cut) {
                // The first character that doesn't fit is kept so that the error message shows a
                // text that is really over the limit. The rest of the line stays unread, as the
                // parse ends here.
                out->push_back(static_cast<char>(c));
                return LineRead::TooLong;
            }
            // Discarding up to the line feed makes the next read start on a new line instead of in
            // the middle of this one.
            while (c != '\n' && c != EOF) {
                c = std::fgetc(in);
            }
            return LineRead::Cut;
        }
        out->push_back(static_cast<char>(c));
    }
}

// Maps a failed stdin read to its error; 0 when the line was read.
int StdinError(LineRead result, int kw, int error, char* errorBuffer) {
    if (result == LineRead::End) {
        return FormatVoMessage(errorBuffer, 44, Keyword(kw), ArgWord(kw));
    }
    if (result == LineRead::Error) {
        return FormatVoMessage(errorBuffer, 43, Keyword(kw), ArgWord(kw), error);
    }
    return 0;
}

// The keyword's argument word is a parameter because the -mi parameters are reported under a
// different word than the -mi name.
int TooLong(char* errorBuffer, int kw, const char* argWord, const std::string& text, int max) {
    return FormatVoMessage(errorBuffer, 25, Keyword(kw), argWord, max + 1, text.c_str(), max);
}

int TooShort(char* errorBuffer, int kw, const std::string& text, int min) {
    return FormatVoMessage(errorBuffer, 23, Keyword(kw), ArgWord(kw), text.c_str(), min);
}

// A list of NUL-closed items as shown in messages: items separated by commas.
std::string ShowList(const std::string& list) {
    std::string shown;
    for (char c : list) {
        shown.push_back(c == '\0' ? ',' : c);
    }
    // Each item ends in a NUL, so the last comma is one too many: "a\0b\0" is shown as "a,b".
    // Empty items stay visible as neighbouring commas.
    if (!shown.empty()) {
        shown.pop_back();
    }
    return shown;
}

// The first colon needs text on both sides: "a:b" passes, while "a:", ":b" and "a" fail.
bool ValidHostService(const std::string& text) {
    size_t colon = text.find(':');
    return colon != std::string::npos && colon > 0 && colon + 1 < text.size();
}

// MakeInt; `names` lets -pwmc and -test take a name in place of digits.
int ReadInt(int kw, bool names, char* err, int32_t* dest, int32_t min, int32_t max,
            int32_t defaultValue, int* index, int argc, char* const argv[]) {
    // With no value word the index stays where it is and the default is stored without a range
    // check. kRequired marks an option that has no default and must be given a value.
    if (!HasValueA(*index, argc, argv)) {
        if (defaultValue == kRequired) {
            return FormatVoMessage(err, 48, Keyword(kw), ArgWord(kw));
        }
        *dest = defaultValue;
        return 0;
    }
    const char* word = argv[++*index];
    size_t len = std::strlen(word);
    StripBlanks(&word, &len);
    std::string text(word, len < kMaxNumberWord ? len : kMaxNumberWord);
    if (DecDigitsOnly(text.c_str())) {
        int32_t value = DecimalValue(text);
        // The default may lie outside the range and may still be typed: with range 1 to 9 and
        // default 0, "0" is accepted and "10" is refused. The kRequired test keeps that marker
        // from being accepted as a typed value.
        if ((value < min || value > max) && (defaultValue == kRequired || value != defaultValue)) {
            return FormatVoMessage(err, 26, Keyword(kw), ArgWord(kw), value, min, max);
        }
        *dest = value;
        return 0;
    }
    int value = -1;
    // A word that isn't a number can still be a name, but only for these two keywords and only
    // when the caller allows names. The lookups report an unknown name as a negative number.
    if (names && kw == kKwPwmc) {
        value = PWMCNumber(text.c_str());
        if (value < 0) {
            return FormatVoMessage(err, 79, Keyword(kw), ArgWord(kw), text.c_str());
        }
    } else if (names && kw == kKwTest) {
        value = TestNumber(text.c_str());
        if (value < 0) {
            return FormatVoMessage(err, 75, Keyword(kw), ArgWord(kw), text.c_str());
        }
    } else {
        return FormatVoMessage(err, 24, Keyword(kw), ArgWord(kw), text.c_str());
    }
    *dest = value;
    return 0;
}

// Reads a wait time (minutes, with units) as the value of a WIOptions row.
int MakeWait(int kw, char* errorBuffer, const OptionRow& row, int32_t* dest, int* index, int argc,
             char* const argv[]) {
    if (!HasValueA(*index, argc, argv)) {
        if (row.Default == kRequired) {
            return FormatVoMessage(errorBuffer, 48, Keyword(kw), ArgWord(kw));
        }
        *dest = row.Default;
        return 0;
    }
    const char* word = argv[++*index];
    int value = 0;
    if (!ConvertUnits(word, &value, 1, '*')) {
        return FormatVoMessage(errorBuffer, 24, Keyword(kw), ArgWord(kw), word);
    }
    // The range applies after the units are converted, so the message shows the converted value
    // and not the word as typed. Unlike ReadInt, a default outside the range can't be typed here.
    if (value < row.Min || value > row.Max) {
        return FormatVoMessage(errorBuffer, 26, Keyword(kw), ArgWord(kw), value, row.Min, row.Max);
    }
    *dest = value;
    return 0;
}

// Message name and up to nine parameters of -mi.
int HandlePredefined(VocaroClient* rec, int kw, bool allowStdin, int* index, int argc,
                     char* const argv[]) {
    char* err = rec->WorkBuffer;
    if (!HasValueA(*index, argc, argv)) {
        return FormatVoMessage(err, 48, Keyword(kw), ArgWord(kw));
    }
    const char* word = argv[++*index];
    size_t len = std::strlen(word);
    // Quotes go first, so blanks just inside them are removed too: ' abc ' in quotes becomes abc.
    StripQuotes(&word, &len);
    StripBlanks(&word, &len);
    std::string name(word, len);
    if (allowStdin && name == kStdinWord) {
        int error = 0;
        LineRead got = ReadStdinLine(kMiNameMax + 1, true, &name, &error);
        if (int code = StdinError(got, kw, error, err)) {
            return code;
        }
    }
    if (name.size() > static_cast<size_t>(kMiNameMax)) {
        return TooLong(err, kw, ArgWord(kw), name, kMiNameMax);
    }
    if (name.empty()) {
        return TooShort(err, kw, name, 1);
    }
    // The name is stored before the parameters are read, but the flag that marks -mi as given is
    // set only at the end.
    const OptionRow& row = SOptions[kSRowMi];
    if (int code = MemcpyOption(&rec->BaseBlock, &rec->BaseBlock.StringSlots[row.Value],
                                name.data(), static_cast<int>(name.size()), err)) {
        return code;
    }
    int count = 0;
    while (HasValueB(*index, argc, argv)) {
        const char* param = argv[++*index];
        // The word has already been taken from the list when the tenth parameter is refused, so
        // the message can show it.
        if (count == kMaxMiParameters) {
            return FormatVoMessage(err, 22, Keyword(kw), param, kMaxMiParameters);
        }
        size_t plen = std::strlen(param);
        // A comma outside the quotes has to go first, or the quotes would not be at both ends:
        // "x", becomes x. Blanks are kept, and an empty parameter still uses up one of the nine
        // places.
        StripCommas(&param, &plen);
        StripQuotes(&param, &plen);
        std::string text(param, plen);
        if (allowStdin && text == kStdinWord) {
            int error = 0;
            LineRead got = ReadStdinLine(kMiParameterMax + 1, true, &text, &error);
            if (int code = StdinError(got, kw, error, err)) {
                return code;
            }
        }
        if (text.size() > static_cast<size_t>(kMiParameterMax)) {
            return TooLong(err, kw, "strings", text, kMiParameterMax);
        }
        // Parameter number `count` goes to the base-block slot named by the MSOptions row of the
        // same number. Those rows also serve the message-text keywords, and CheckCLParms refuses a
        // message together with -mi when there is a recipient.
        if (int code =
                MemcpyOption(&rec->BaseBlock, &rec->BaseBlock.StringSlots[MSOptions[count].Value],
                             text.data(), static_cast<int>(text.size()), err)) {
            return code;
        }
        ++count;
    }
    // Set only after every parameter was accepted, so a failed -mi doesn't count as given.
    rec->BaseBlock.StringFlags |= row.Mask;
    return 0;
}

// Values 20..99 of -state, a trailing X standing for a whole decade.
int HandleState(VocaroClient* rec, int kw, const OptionRow& row, int* index, int argc,
                char* const argv[]) {
    char* err = rec->WorkBuffer;
    std::string bytes;
    bool any = false;
    while (HasValueA(*index, argc, argv)) {
        const char* word = argv[++*index];
        size_t len = std::strlen(word);
        StripCommas(&word, &len);
        StripBlanks(&word, &len);
        // A word of commas or blanks alone is skipped and doesn't count as a value, so -state
        // followed only by such words still fails below as missing.
        if (len == 0) {
            continue;
        }
        any = true;
        std::string value(word, len < kMaxNumberWord ? len : kMaxNumberWord);
        // The X is replaced by 0 and the word is then checked like any number: "3X" becomes 30 and
        // adds 30 to 39, while "X" alone becomes 0 and is out of range.
        bool decade = value.back() == 'X' || value.back() == 'x';
        if (decade) {
            value.back() = '0';
        }
        if (!DecDigitsOnly(value.c_str())) {
            return FormatVoMessage(err, 24, Keyword(kw), ArgWord(kw), value.c_str());
        }
        int32_t number = DecimalValue(value);
        if (number < 20 || number > 99) {
            return FormatVoMessage(err, 26, Keyword(kw), ArgWord(kw), number, 20, 99);
        }
        int last = decade ? number + 9 : number;
        // Each state is stored as one byte holding the number itself, not its digits. Repeats are
        // kept: "25 2X" stores 25 twice. The end of a decade can't pass 99, because the largest
        // accepted start is 90.
        for (int v = number; v <= last; ++v) {
            bytes.push_back(static_cast<char>(v));
        }
    }
    if (!any) {
        return FormatVoMessage(err, 48, Keyword(kw), ArgWord(kw));
    }
    return SetSOption(row, bytes.data(), bytes.size(), rec, err);
}

// Index and value of -pwmc; the parameter's row says whether it is a time.
int HandlePwmc(VocaroClient* rec, int kw, int* index, int argc, char* const argv[]) {
    char* err = rec->WorkBuffer;
    int32_t param = 0;
    // The index may be a number or a name, and it is required. The upper limit keeps a typed
    // number inside PWMCInfo.
    if (int code = MakeInt(kw, err, &param, 0, VO_PWMC_COUNT - 1, kRequired, index, argc, argv)) {
        return code;
    }
    const VoPWMCInfo& info = PWMCInfo[param];
    int32_t value = 0;
    // The row number means a row of WIOptions for a time and a row of IOptions otherwise, so this
    // test must come before the row is used.
    if (info.Time) {
        const OptionRow& row = WIOptions[info.Row];
        if (int code = MakeWait(kw, err, row, &value, index, argc, argv)) {
            return code;
        }
        return SetIOption(row, value, rec, err);
    }
    // The value is a number; only the index may be given by name.
    const OptionRow& row = IOptions[info.Row];
    if (int code =
            ReadInt(kw, false, err, &value, row.Min, row.Max, row.Default, index, argc, argv)) {
        return code;
    }
    return SetIOption(row, value, rec, err);
}

// The five connection numbers; a missing one takes the caller's default.
int HandleConnect(VocaroClient* rec, int kw, const int32_t defaults[kConnectRows], int* index,
                  int argc, char* const argv[]) {
    // Values are taken by position. When the words run out, the index stops moving and the
    // remaining rows take their defaults: "-connect 3" sets the first number to 3 and the other
    // four to the caller's values, whatever the environment gave.
    for (int r = 0; r < kConnectRows; ++r) {
        const OptionRow& row = CIOptions[r];
        int32_t value = 0;
        if (int code = MakeInt(kw, rec->WorkBuffer, &value, row.Min, row.Max, defaults[r], index,
                               argc, argv)) {
            return code;
        }
        if (int code = SetIOption(row, value, rec, rec->WorkBuffer)) {
            return code;
        }
    }
    return 0;
}

struct Defaults {
    int32_t connect[kConnectRows];  // tries, timer, pause, wait, name-resolution wait
};

// Picks the reader by the keyword's kind and the limits by its family, which is a row number in
// the table for that kind. On entry *index is at the keyword itself; on return it is at the last
// value word used. Only message texts, -mi and replies pass on the permission to read standard
// input.
int HandleKeyword(VocaroClient* rec, int kw, bool allowStdin, const Defaults& defaults, int* index,
                  int argc, char* const argv[]) {
    char* err = rec->WorkBuffer;
    const CLAKeyword& entry = CLAKeywords[kw];
    unsigned family = CLAFamily(entry);
    uint32_t clientFlags = rec->ClientBlock.ClientFlags;
    // GetCLClientEnv sets this bit from the environment, which is why it has to run before the
    // keywords. It makes over-long option texts end at the limit instead of failing.
    bool cutOptions = (clientFlags & kClientCutOptions) != 0;
    switch (CLAKind(entry)) {
        case CLKind::Flag:
            return SetBOption(BOptions[family], rec, err);
        case CLKind::Connect:
            return HandleConnect(rec, kw, defaults.connect, index, argc, argv);
        case CLKind::ClientInt:
        case CLKind::Int: {
            const OptionRow& row =
                CLAKind(entry) == CLKind::Int ? IOptions[family] : CIOptions[family];
            int32_t value = 0;
            if (int code =
                    MakeInt(kw, err, &value, row.Min, row.Max, row.Default, index, argc, argv)) {
                return code;
            }
            return SetIOption(row, value, rec, err);
        }
        case CLKind::Debug:
            // This kind has no table row and no setter: the number goes straight into the record,
            // and a missing one stores 0.
            return MakeInt(kw, err, &rec->ClientBlock.DebugMask, 0, 524287, 0, index, argc, argv);
        case CLKind::SectionList: {
            const OptionRow& row = SOptions[family];
            // The setter is called once with an empty name before the words are read, so it runs
            // even when no section name follows.
            if (int code = SetSectListOption(row, "", 0, false, rec, err)) {
                return code;
            }
            // MakeString takes one word per call, so the loop condition is what guarantees that it
            // finds a word and the index moves on.
            while (HasValueB(*index, argc, argv)) {
                std::string name;
                bool bracketed = false;
                if (int code = MakeString(kw, err, &name, row.Min, row.Max, row.Strip != 0, "[]",
                                          &bracketed, index, argc, argv)) {
                    return code;
                }
                if (int code =
                        SetSectListOption(row, name.c_str(), name.size(), bracketed, rec, err)) {
                    return code;
                }
            }
            return 0;
        }
        case CLKind::MessageText: {
            const OptionRow& row = MSOptions[family];
            std::string text;
            // The length limit for messages comes from the record's Truncate value and not from
            // the flag for option texts, so the flag argument is false.
            if (int code =
                    MakeExtdString(kw, err, &text, row.Min, row.Max, row.Strip != 0, allowStdin,
                                   rec->ClientBlock.Truncate, false, index, argc, argv)) {
                return code;
            }
            return SetSOption(row, text.data(), text.size(), rec, err);
        }
        case CLKind::Predefined:
            return HandlePredefined(rec, kw, allowStdin, index, argc, argv);
        case CLKind::Reply: {
            const ReplyOptionRow& row = ROptions[family];
            int32_t sendId = 0;
            // The number comes first. If the next word isn't one, MakeInt reports an error instead
            // of leaving the word for the text, so a reply whose text starts right away is refused
            // unless that text is numeric.
            if (int code =
                    MakeInt(kw, err, &sendId, row.Min, row.Max, row.Default, index, argc, argv)) {
                return code;
            }
            std::string text;
            if (int code = MakeExtdString(kw, err, &text, row.TextMin, row.TextMax, true,
                                          allowStdin, 0, cutOptions, index, argc, argv)) {
                return code;
            }
            return SetROption(row, sendId, text.data(), text.size(), rec, err);
        }
        case CLKind::State:
            return HandleState(rec, kw, SOptions[family], index, argc, argv);
        case CLKind::String: {
            const OptionRow& row = SOptions[family];
            std::string text;
            // Standard input is not allowed here, so "~stdin" is stored as plain text.
            if (int code = MakeExtdString(kw, err, &text, row.Min, row.Max, row.Strip != 0, false,
                                          0, cutOptions, index, argc, argv)) {
                return code;
            }
            // -power and -battery take no value; the setter stores their section name.
            return SetSOption(row, text.data(), text.size(), rec, err);
        }
        case CLKind::List: {
            const ListOptionRow& row = SLOptions[family];
            CLListLimits limits{row.MinItem,  row.MaxItem,    row.MaxTotal,  row.MinCount,
                                row.MaxCount, row.Strip != 0, row.Split != 0};
            std::string list;
            if (int code = MakeStringList(kw, err, &list, limits, index, argc, argv)) {
                return code;
            }
            return SetSLOption(row, list.data(), list.size(), rec, err);
        }
        case CLKind::Wait: {
            const OptionRow& row = WIOptions[family];
            int32_t value = 0;
            if (int code = MakeWait(kw, err, row, &value, index, argc, argv)) {
                return code;
            }
            return SetIOption(row, value, rec, err);
        }
        case CLKind::KeywordBits: {
            const OptionRow& row = SOptions[family];
            // With no words after the keyword the setter is not called at all, and the option is
            // accepted without effect.
            while (HasValueB(*index, argc, argv)) {
                std::string name;
                if (int code = MakeString(kw, err, &name, row.Min, row.Max, row.Strip != 0, "",
                                          nullptr, index, argc, argv)) {
                    return code;
                }
                if (int code = SetKeywordBitsOption(row, name.c_str(), name.size(), rec, err)) {
                    return code;
                }
            }
            return 0;
        }
        case CLKind::Pwmc:
            return HandlePwmc(rec, kw, index, argc, argv);
        // The rejected kinds end up here: their keywords are known to the table, so they get this
        // message instead of the one for an unknown word.
        default:
            return FormatVoMessage(err, 28, Keyword(kw));
    }
}

// Rewrites a blank- or comma-separated host text in place as NUL-closed
// entries followed by one more NUL; `list` holds at least strlen + 2 bytes.
void SplitHostList(char* list) {
    // The copy is needed because the entries are written over the same memory. "a, b" becomes a,
    // NUL, b, NUL, NUL; a text without separators grows by the one extra NUL.
    std::string text(list);
    size_t out = 0;
    size_t pos = 0;
    auto separator = [](char c) { return c == ' ' || c == '\t' || c == ','; };
    while (pos < text.size()) {
        if (separator(text[pos])) {
            ++pos;
            continue;
        }
        while (pos < text.size() && !separator(text[pos])) {
            list[out++] = text[pos++];
        }
        list[out++] = '\0';
    }
    list[out] = '\0';
}

bool EnvFlag(const char* name) {
    // Text that doesn't start with a number counts as 0, so a variable set to "yes" leaves the
    // flag off and "1" turns it on.
    int32_t value = 0;
    GetEnvNumber(name, 0, &value);
    return value != 0;
}

}  // namespace

// Returns the keyword's row number, which the rest of the parser uses in place of the text. Only
// the full spelling matches, in the exact case. `text` must not be null.
int GetCLAKeyword(const char* text) {
    // "--help", the way most programs are asked for their usage, is -help.
    if (std::strcmp(text, "--help") == 0) {
        text = "-help";
    }
    // Halves the range on each step, which works only because the table is in strcmp order; the
    // static_assert above holds the table to that.
    int low = 0;
    int high = kCLAKeywordCount - 1;
    while (low <= high) {
        int probe = (low + high) / 2;
        int cmp = std::strcmp(text, CLAKeywords[probe].keyword);
        if (cmp == 0) {
            return probe;
        }
        if (cmp < 0) {
            high = probe - 1;
        } else {
            low = probe + 1;
        }
    }
    return kCLANotKeyword;
}

// Like the two functions below, it only moves the pointer and shortens the length. The word itself
// is not changed, so afterwards the text may no longer be NUL-terminated at its length.
void StripBlanks(const char** text, size_t* length) {
    while (*length > 0 && IsSpace(**text)) {
        ++*text;
        --*length;
    }
    while (*length > 0 && IsSpace((*text)[*length - 1])) {
        --*length;
    }
}

// Takes at most one comma from each end: ",a,," becomes "a,". The length is tested again because
// the word may have been a single comma.
void StripCommas(const char** text, size_t* length) {
    if (*length > 0 && **text == ',') {
        ++*text;
        --*length;
    }
    if (*length > 0 && (*text)[*length - 1] == ',') {
        --*length;
    }
}

// Removes one pair, and only if both ends carry the same quote character. The length test stops a
// lone quote from being counted as both ends.
void StripQuotes(const char** text, size_t* length) {
    if (*length > 1 && IsQuote(**text) && (*text)[*length - 1] == **text) {
        ++*text;
        *length -= 2;
    }
}

// The usual entry to ReadInt, with names allowed; names still matter only for the two keywords
// ReadInt tests for.
int MakeInt(int kw, char* err, int32_t* dest, int32_t min, int32_t max, int32_t defaultValue,
            int* index, int argc, char* const argv[]) {
    return ReadInt(kw, true, err, dest, min, max, defaultValue, index, argc, argv);
}

// Takes at most one word. With no word to take it succeeds with an empty text and skips the
// minimum length, so a caller that needs a value must check for one first.
int MakeString(int kw, char* err, std::string* dest, int minLength, int maxLength, bool strip,
               const char* brackets, bool* bracketed, int* index, int argc, char* const argv[]) {
    dest->clear();
    if (bracketed != nullptr) {
        *bracketed = false;
    }
    if (!HasValueB(*index, argc, argv)) {
        return 0;
    }
    const char* word = argv[++*index];
    size_t len = std::strlen(word);
    StripQuotes(&word, &len);
    if (strip) {
        StripBlanks(&word, &len);
    }
    // Brackets are looked for after quotes and blanks are gone, and they don't count towards the
    // length: "[abc]" gives abc, length 3, with *bracketed set. Only a complete pair is removed.
    if (brackets != nullptr && brackets[0] != '\0' && len >= 2 && word[0] == brackets[0] &&
        word[len - 1] == brackets[1]) {
        ++word;
        len -= 2;
        if (bracketed != nullptr) {
            *bracketed = true;
        }
    }
    dest->assign(word, len);
    if (len > static_cast<size_t>(maxLength)) {
        return TooLong(err, kw, ArgWord(kw), *dest, maxLength);
    }
    if (len < static_cast<size_t>(minLength)) {
        return TooShort(err, kw, *dest, minLength);
    }
    return 0;
}

// Joins all following value words with single blanks into one text. A text over the limit is cut
// or refused, depending on the truncation arguments, and the index ends on the last word looked at
// even when that word was dropped.
int MakeExtdString(int kw, char* err, std::string* dest, int minLength, int maxLength, bool strip,
                   bool allowStdin, int truncateLength, bool truncateOptions, int* index, int argc,
                   char* const argv[]) {
    size_t limit = maxLength > 0 ? static_cast<size_t>(maxLength) : 0;
    bool cut = false;
    // A positive truncate length lowers the limit and turns cutting on, but it can't raise the
    // keyword's own maximum. -mr is exempt: it keeps its full limit and fails when over it.
    // Without such a length, `truncateOptions` decides.
    if (truncateLength > 0 && kw != kKwMr) {
        limit = std::min(limit, static_cast<size_t>(truncateLength));
        cut = true;
    } else if (truncateLength <= 0) {
        cut = truncateOptions;
    }
    std::string& text = *dest;
    text.clear();
    while (HasValueB(*index, argc, argv)) {
        const char* word = argv[++*index];
        size_t len = std::strlen(word);
        if (len == 0) {
            continue;
        }
        StripQuotes(&word, &len);
        if (len == 0) {
            continue;
        }
        if (strip) {
            StripBlanks(&word, &len);
        }
        // A word of blanks only, or an empty line below, adds nothing: its
        // blank would make a double blank, or end the text past its limit.
        if (len == 0) {
            continue;
        }
        // Room left for this word; the blank after a word may take one byte past it.
        size_t room = text.size() < limit ? limit - text.size() : 0;
        if (allowStdin && len == std::strlen(kStdinWord) &&
            std::memcmp(word, kStdinWord, len) == 0) {
            std::string line;
            int error = 0;
            LineRead got = ReadStdinLine(room, cut, &line, &error);
            if (int code = StdinError(got, kw, error, err)) {
                return code;
            }
            // The limit can only have been lowered when cutting is on, and TooLong is returned
            // only when it is off, so maxLength is the right number to show.
            if (got == LineRead::TooLong) {
                return TooLong(err, kw, ArgWord(kw), text + line, maxLength);
            }
            if (line.empty()) {
                continue;
            }
            text += line;
            text.push_back(' ');
            continue;
        }
        if (len <= room) {
            text.append(word, len);
            text.push_back(' ');
        } else if (cut) {
            // With limit 10, "hello" and "wonderful" give "hello wond": after "hello " four
            // characters are left. Later words then find no room and are read but dropped.
            if (room > 0) {
                text.append(word, room);
                text.push_back(' ');
            }
        } else {
            return TooLong(err, kw, ArgWord(kw), text + std::string(word, len), maxLength);
        }
    }
    // Every append left a blank behind it, so exactly one has to go.
    if (!text.empty()) {
        text.pop_back();
    }
    // Catches quotes that were split over several words: "two and words" arrive separately, are
    // joined, and lose the quotes only here. A single word inside two kinds of quotes loses the
    // second pair here as well.
    if (text.size() > 1 && IsQuote(text.front()) && text.back() == text.front()) {
        text = text.substr(1, text.size() - 2);
    }
    if (text.size() < static_cast<size_t>(minLength)) {
        return TooShort(err, kw, text, minLength);
    }
    // For these two keywords a lone colon stands for an empty value; any other text must have the
    // form host:service. An empty text that passed the minimum length is left alone.
    if ((kw == kKwHs || kw == kKwAhs) && !text.empty()) {
        if (text == ":") {
            text.clear();
        } else if (!ValidHostService(text)) {
            return FormatVoMessage(err, 70, Keyword(kw), ArgWord(kw), text.c_str());
        }
    }
    return 0;
}

// Collects the following words as items, each closed by a NUL, so the result must be used with its
// size and not as a C string. The limits cover each item, the total and the number of items; a
// limit of 0 for total or count means none.
int MakeStringList(int kw, char* err, std::string* dest, const CLListLimits& limits, int* index,
                   int argc, char* const argv[]) {
    std::string& list = *dest;
    list.clear();
    int count = 0;
    long total = 0;
    bool replies = kw == kKwReplies;
    // Checks one item and appends it; 0 or an error code.
    auto addItem = [&](const std::string& item) -> int {
        if (item.size() < static_cast<size_t>(limits.minItem)) {
            return TooShort(err, kw, item, limits.minItem);
        }
        if (item.size() > static_cast<size_t>(limits.maxItem)) {
            return TooLong(err, kw, ArgWord(kw), item, limits.maxItem);
        }
        // A reply item starts with one of the type letters and a colon, as in "A:text". The letter
        // may be lower case; the item is stored as typed. The test for '\0' is needed because
        // strchr would find the terminator of the list.
        if (replies) {
            char type = item.empty() ? '\0' : item[0];
            if (type >= 'a' && type <= 'z') {
                type = static_cast<char>(type - 'a' + 'A');
            }
            if (type == '\0' || std::strchr(kReplyTypes, type) == nullptr || item.size() < 2 ||
                item[1] != ':') {
                return FormatVoMessage(err, 59, Keyword(kw), ArgWord(kw), item.c_str(),
                                       kReplyTypes);
            }
        }
        if (limits.maxTotal != 0) {
            // Replies are counted without their two-character prefix, other items with their
            // closing NUL: "abc" and "de" add 4 and 3, so 7. The check above guarantees that a
            // reply has at least two characters.
            long added =
                replies ? static_cast<long>(item.size()) - 2 : static_cast<long>(item.size()) + 1;
            if (total + added > limits.maxTotal) {
                std::string shown = ShowList(list);
                if (!shown.empty()) {
                    shown.push_back(',');
                }
                // The message shows the list with the item that broke the limit, cut to the
                // allowed total.
                size_t fit = static_cast<size_t>(limits.maxTotal);
                shown += item;
                if (shown.size() > fit) {
                    shown.resize(fit);
                }
                return FormatVoMessage(err, 35, Keyword(kw), ArgWord(kw), shown.c_str(),
                                       limits.maxTotal);
            }
            total += added;
        }
        // Tested before the append, so the item named in the message is the first one too many.
        if (limits.maxCount != 0 && count == limits.maxCount) {
            return FormatVoMessage(err, 34, Keyword(kw), ArgWord(kw), item.c_str(),
                                   limits.maxCount);
        }
        list += item;
        list.push_back('\0');
        ++count;
        return 0;
    };
    auto separator = [](char c) { return c == ' ' || c == '\t' || c == ','; };
    while (HasValueB(*index, argc, argv)) {
        const char* word = argv[++*index];
        size_t len = std::strlen(word);
        StripCommas(&word, &len);
        StripQuotes(&word, &len);
        if (limits.strip) {
            StripBlanks(&word, &len);
        }
        if (len == 0) {
            // An empty word, such as "," or a pair of quotes, becomes an item only where empty
            // items are allowed; otherwise it is skipped without an error.
            if (limits.minItem == 0) {
                if (int code = addItem(std::string())) {
                    return code;
                }
            }
            continue;
        }
        if (!limits.split) {
            if (int code = addItem(std::string(word, len))) {
                return code;
            }
            continue;
        }
        // A single word can hold several items: "a, b c" gives a, b and c. Repeated separators
        // yield no empty items here.
        size_t pos = 0;
        while (pos < len) {
            if (separator(word[pos])) {
                ++pos;
                continue;
            }
            size_t start = pos;
            while (pos < len && !separator(word[pos])) {
                ++pos;
            }
            if (int code = addItem(std::string(word + start, pos - start))) {
                return code;
            }
        }
    }
    // The minimum can be tested only once all words are read; the message shows what was
    // collected.
    if (count < limits.minCount) {
        return FormatVoMessage(err, 49, Keyword(kw), ArgWord(kw), ShowList(list).c_str(),
                               limits.minCount);
    }
    return 0;
}

// Returns 0 or the code of the first error, with its text in rec->WorkBuffer. Settings stored
// before the error stay in the record. `argv[0]` is skipped as the program name, and the list may
// also end early at a null pointer.
int GetCLParms(int argc, char* const argv[], int init, int allowStdin, VocaroClient* rec,
               const char* host, const char* service, const char* source, int tries, int pause,
               int timer, int wait, int nameWait) {
    // The environment goes in before the keywords, so the command line has the last word. With
    // `init` 0 the words are added to what the record already holds, and neither the environment
    // nor the final check runs.
    if (init) {
        ClearOption(rec);
        if (int code =
                GetCLClientEnv(rec, host, service, source, tries, pause, timer, wait, nameWait)) {
            return code;
        }
    }
    // The order differs from the parameter list: timer comes before pause, because HandleConnect
    // matches these values to the CIOptions rows by position.
    Defaults defaults{{tries, timer, pause, wait, nameWait}};
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        int kw = GetCLAKeyword(argv[i]);
        if (kw == kCLANotKeyword) {
            return FormatVoMessage(rec->WorkBuffer, 27, argv[i]);
        }
        // The handler moves i past the value words it used. A word left over after an option's
        // values is therefore looked up as a keyword, and fails as unknown.
        if (int code = HandleKeyword(rec, kw, allowStdin != 0, defaults, &i, argc, argv)) {
            return code;
        }
    }
    // Applies the wish that GetCLClientEnv noted from the environment, as if the flag had been
    // typed.
    if (rec->ClientBlock.ClientFlags & kClientTerseEnv) {
        if (int code = SetBOption(BOptions[kTerseBRow], rec, rec->WorkBuffer)) {
            return code;
        }
    }
    return init ? CheckCLParms(rec) : 0;
}

// Splits a command string into words for GetCLParms and puts a program name in front. The words
// point into `buffer`, which must outlive `vector`. `vector` needs room for maxWords entries and
// one closing null; maxWords includes the program name.
int ParseCLParms(const char* command, char* buffer, size_t size, int maxWords, int* count,
                 char* vector[], VocaroClient* rec) {
    static char programName[] = "vocaroc";
    *count = 0;
    if (maxWords < 1) {
        vector[0] = nullptr;
        return FormatVoMessage(rec->WorkBuffer, 51);
    }
    vector[0] = programName;
    vector[1] = nullptr;
    *count = 1;
    if (command == nullptr || command[0] == '\0') {
        return 0;
    }
    size_t length = std::strlen(command);
    // A command of exactly `size` characters is accepted, so the buffer needs one byte more than
    // `size`.
    if (length > size) {
        return FormatVoMessage(rec->WorkBuffer, 50);
    }
    // Every word takes at most its characters plus one NUL, which the
    // separator or quote that ends it pays for, so size + 1 bytes suffice.
    size_t out = 0;
    const char* p = command;
    for (;;) {
        while (IsSpace(*p)) {
            ++p;
        }
        if (*p == '\0') {
            break;
        }
        // Tested only when another word really follows, so blanks after the last allowed word do
        // no harm. The words found so far stay usable and closed by a null.
        if (*count == maxWords) {
            vector[*count] = nullptr;
            return FormatVoMessage(rec->WorkBuffer, 51);
        }
        vector[(*count)++] = buffer + out;
        // Only a quote at the start of a word has this meaning; inside an unquoted word it is a
        // normal character. The closing quote ends the word even without a blank, so "a"b gives
        // two words, and an empty pair gives an empty word. A missing closing quote takes the rest
        // of the command.
        if (IsQuote(*p)) {
            char quote = *p++;
            while (*p != '\0' && *p != quote) {
                // A backslash is dropped only in front of the quote character in use, as in
                // 'it\'s'. Any other backslash stays in the text.
                if (*p == '\\' && p[1] == quote) {
                    ++p;
                }
                buffer[out++] = *p++;
            }
            if (*p == quote) {
                ++p;
            }
        } else {
            while (*p != '\0' && !IsSpace(*p)) {
                buffer[out++] = *p++;
            }
        }
        buffer[out++] = '\0';
    }
    vector[*count] = nullptr;
    return 0;
}

namespace {

// Flag bits used by the consistency rules.
constexpr uint32_t kSfI = 0x1, kSfG = 0x2, kSfC = 0x4, kSfL = 0x1000000;
constexpr uint32_t kSfCheck = 0x20000000, kSfResponse = 0x80000000;
constexpr uint32_t kF1Alter = 0x4000, kF1Ack = 0x20000, kF1Nak = 0x40000, kF1Clear = 0x80000;
constexpr uint32_t kF1Priority = 0x2000000, kF1AckWait = 0x4000000;
// Together with the matching mask for the extended flags, these options let a recipient be named
// without any message text.
constexpr uint32_t kF1NoMessageNeeded = 0x39CEC818;
constexpr uint32_t kF2Release = 0x4, kF2ReleaseAny = 0xC, kF2Reply = 0x40;
constexpr uint32_t kF2Affirm = 0x20000, kF2AlertId = 0x1000000;
// Any one of these bits is enough for CheckCLParms to choose action 2; the mask for the extended
// flags works the same way.
constexpr uint32_t kF2Send = 0xC5E1CC;
constexpr uint32_t kExtCpl = 0x800, kExtReplies = 0x200, kExtChange = 0x4000;
constexpr uint32_t kExtTime = 0x800000, kExtNoMessageNeeded = 0x40004000;
constexpr uint32_t kExtSend = 0x5B084D08;
constexpr uint32_t kExt2Monitor = 0x8;
constexpr uint32_t kClientReserved = 0x8;

enum AlertCommand { kAlertBegin = 0, kAlertDest, kAlertDestEsc, kAlertEnd, kAlertCancel };

// SOptions rows of the qualifiers, in the order they are checked.
constexpr int kQualifierRows[] = {2, 0, 1, 14, 16, 27, 41, 45, 9, 8, 6, 4, 30, 55, 17, 37, 43, 44};
// This row keeps its value in TypeBits and not in a string slot, so CheckQualifiers has to treat
// it apart.
constexpr int kSRowType = 45;
// -change accepts only the first 14 rows of the list above; the options that name a send id accept
// all 18. Moving a row across that border changes what -change accepts.
constexpr int kShortQualifiers = 14;
constexpr int kAllQualifiers = 18;

template <typename T>
T Clamp(T value, T low, T high) {
    return value < low ? low : (value > high ? high : value);
}

// This group of bits in the row's flags names the block that holds the string slots. A row without
// one of the three gives null, which RowStringSet reports as no string.
const uint16_t* SlotsOf(const VocaroClient* rec, uint32_t flags) {
    switch (flags & 0xF000) {
        case 0x1000:
            return rec->BaseBlock.StringSlots;
        case 0x2000:
            return rec->ExtBlock.StringSlots;
        case 0x4000:
            return rec->Ext2Block.StringSlots;
        default:
            return nullptr;
    }
}

// The lowest four bits name the block that holds the row's flag word; any other value means the
// client block. These bits are separate from those SlotsOf reads, so a row's flag and its string
// may live in different blocks.
const void* FlagBlockOf(const VocaroClient* rec, uint32_t flags) {
    switch (flags & 0xF) {
        case 0x1:
            return &rec->BaseBlock;
        case 0x2:
            return &rec->ExtBlock;
        case 0x4:
            return &rec->Ext2Block;
        default:
            return &rec->ClientBlock;
    }
}

bool RowFlagSet(const VocaroClient* rec, const OptionRow& row) {
    return (GetBlockWord(FlagBlockOf(rec, row.Flags), row.FlagOffset) & row.Mask) != 0;
}

// True when the row's string slot holds a non-empty string.
bool RowStringSet(const VocaroClient* rec, const OptionRow& row) {
    const uint16_t* slots = SlotsOf(rec, row.Flags);
    if (slots == nullptr) {
        return false;
    }
    // Slots hold offsets into the one pool in the base block, whichever block the slot is in.
    // Offset 0 means no string, and the bound is tested before the pool is read.
    uint16_t offset = slots[row.Value];
    return offset != 0 && offset < kPoolSize && rec->BaseBlock.Pool[offset] != '\0';
}

// True when at least one option narrows down what a command applies to. The four settings tested
// first count by their flag alone; the listed rows also need a value, so an option given with an
// empty text doesn't qualify.
bool CheckQualifiers(const VocaroClient* rec, int count) {
    if ((rec->BaseBlock.Flags1 & kF1Priority) || (rec->PwmcBlock.Given & BitMask[0]) ||
        (rec->BaseBlock.Flags2 & kF2AlertId) || (rec->ExtBlock.ExtFlags & kExtTime)) {
        return true;
    }
    for (int q = 0; q < count; ++q) {
        const OptionRow& row = SOptions[kQualifierRows[q]];
        if (!RowFlagSet(rec, row)) {
            continue;
        }
        bool value =
            kQualifierRows[q] == kSRowType ? rec->Ext2Block.TypeBits != 0 : RowStringSet(rec, row);
        if (value) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Tests the finished record against rules that span several options. The first broken rule is the
// one reported, so the order decides which message appears. Numbers for the connection are pulled
// into range instead of being refused.
int CheckCLParms(VocaroClient* rec) {
    char* err = rec->WorkBuffer;
    VoClientBlock& client = rec->ClientBlock;
    const VoBaseBlock& base = rec->BaseBlock;
    const VoExtBlock& ext = rec->ExtBlock;
    // Set before the first rule so that a failed check leaves no action from an earlier parse.
    // Success can store 0 too, so the return code must be read first.
    rec->Action = 0;
    // Values from the environment and from the caller arrive here without a range check: 500 tries
    // become 20, and 0 becomes 1.
    client.Tries = Clamp(client.Tries, 1, 20);
    client.Timer = Clamp(client.Timer, 1, 120);
    client.Pause = Clamp(client.Pause, 1, 60);
    client.Wait = Clamp(client.Wait, 0, 120);
    client.NameWait = Clamp(client.NameWait, 0, 60);
    client.Truncate = Clamp(client.Truncate, 0, 960);

    uint32_t sf = base.StringFlags;
    bool message = base.MessageFlags != 0;
    bool mi = (sf & kStringFlagsMi) != 0;
    bool alert = (base.Flags2 & kFlags2AlertCommand) != 0;
    int command = alert ? ext.AlertCommand : -1;
    bool cpl = (ext.ExtFlags & kExtCpl) != 0;
    // Counts kinds of recipient, not recipients. The -cpl form is kept apart because it lifts the
    // rule against mixing kinds.
    int single = ((sf & kSfI) ? 1 : 0) + ((sf & kSfL) ? 1 : 0) + ((sf & kSfG) ? 1 : 0) +
                 ((sf & kSfC) ? 1 : 0);
    bool recipient = single > 0 || cpl;

    if (alert) {
        bool alertId = (base.Flags2 & kF2AlertId) != 0;
        // Begin needs a message but refuses both an alert id and a recipient. The other alert
        // commands need the id.
        if (command == kAlertBegin) {
            if (alertId) {
                return FormatVoMessage(err, 39, "-alertid", "AlertID", "-alertbegin");
            }
            if (recipient) {
                return FormatVoMessage(err, 38, "-i", "-l", "-g", "-c", "-cpl", "-alertbegin");
            }
            if (!message && !mi) {
                return FormatVoMessage(err, 30);
            }
        } else if (!alertId) {
            return FormatVoMessage(err, 40, "-alertdest", "-alertdestesc", "-alertend",
                                   "-alertcancel", "-alertid", "AlertID");
        }
    }

    // Begin was settled above, and end and cancel take no part in the recipient rules. What
    // remains is an alert destination or no alert command at all, which has the value -1.
    if (command != kAlertBegin && command != kAlertEnd && command != kAlertCancel) {
        if (!recipient) {
            if (message || mi) {
                return FormatVoMessage(err, 32, "-i", "-l", "-g", "-c", "-cpl");
            }
        } else {
            if (single >= 2 && !cpl) {
                return FormatVoMessage(err, 29, "-i", "-l", "-g", "-c", "-cpl");
            }
            if (message && mi) {
                return FormatVoMessage(err, 31, "-mi", "-m");
            }
            if (!message && !mi) {
                // These options make sense for a recipient without a message. The exception
                // doesn't hold for an alert destination, which needs a message as soon as a
                // recipient is given.
                bool noMessageNeeded = (base.Flags1 & kF1NoMessageNeeded) ||
                                       (base.Flags2 & kF2ReleaseAny) ||
                                       (ext.ExtFlags & kExtNoMessageNeeded);
                if (alert || !noMessageNeeded) {
                    return FormatVoMessage(err, 30);
                }
            }
        }
    }

    bool check = (sf & kSfCheck) && RowStringSet(rec, SOptions[4]);
    // A positive affirm value needs a delay when the tested text is present: affirm 2 with delay 0
    // fails, and any other delay passes.
    if (check && (base.Flags2 & kF2Affirm) && ext.Affirm > 0 && base.Delay == 0) {
        return FormatVoMessage(err, 41, "-affirm", ext.Affirm, "-delay");
    }

    if ((sf & kSfResponse) && (ext.ExtFlags & kExtReplies)) {
        return FormatVoMessage(err, 58, "-response", "-replies");
    }

    int required = 0;
    const char* requiredBy = nullptr;
    // A zero value means that no particular target was given, so a qualifier has to narrow it
    // down. Whatever satisfies this short list also satisfies the full one, so the send ids
    // needn't be looked at in this case.
    if ((ext.ExtFlags & kExtChange) && rec->Ext2Block.ChangeValue == 0) {
        required = kShortQualifiers;
        requiredBy = "-change";
    } else if ((base.Flags1 & (kF1Alter | kF1Ack | kF1Nak | kF1Clear)) ||
               (base.Flags2 & (kF2Release | kF2Reply))) {
        struct SendIdOption {
            bool given;
            int32_t sendId;
            const char* keyword;
        };
        const SendIdOption options[] = {
            {(base.Flags1 & kF1Clear) != 0, base.ClearSendId, "-clear"},
            {(base.Flags1 & kF1Ack) != 0, base.AckSendId, "-ack"},
            {(base.Flags1 & kF1Nak) != 0, base.NakSendId, "-nak"},
            {(base.Flags1 & kF1Alter) != 0, base.AlterSendId, "-alter"},
            {(base.Flags2 & kF2Release) != 0, base.ReleaseSendId, "-release"},
        };
        // The table order decides which keyword the message names. Stopping at the first zero id
        // is enough, because every option here needs the same list.
        for (const SendIdOption& option : options) {
            if (option.given && option.sendId == 0) {
                required = kAllQualifiers;
                requiredBy = option.keyword;
                break;
            }
        }
    }
    if (requiredBy != nullptr && !CheckQualifiers(rec, required)) {
        return FormatVoMessage(err, 71, requiredBy);
    }

    int action = -1;
    // Priority and ack wait are masked out because they only modify a request; given alone they
    // don't make one.
    if ((base.Flags1 & ~(kF1Priority | kF1AckWait)) || (base.Flags2 & kF2Send) || single > 0 ||
        (ext.ExtFlags & kExtSend) || (rec->Ext2Block.Ext2Flags & kExt2Monitor) || message || mi) {
        action = 2;
    } else if (rec->HeldOpen) {
        action = (base.Flags2 & kFlags2KeepAlive) ? 3 : 2;
    } else if (client.ClientFlags & (kClientHelp | kClientVersion | kClientReserved)) {
        action = 0;
    } else {
        return FormatVoMessage(err, 33);
    }
    rec->Action = action;
    // On success the buffer holds an empty text, so no older message can be mistaken for a new
    // one.
    err[0] = '\0';
    return 0;
}

// Fills in the values that hold when the command line is silent. A variable that is set wins;
// otherwise a host list or number already in the record stays, and only an empty or zero one takes
// the caller's default.
int GetCLClientEnv(VocaroClient* rec, const char* host, const char* service, const char* source,
                   int tries, int pause, int timer, int wait, int nameWait) {
    char* err = rec->WorkBuffer;
    VoClientBlock& client = rec->ClientBlock;
    if (!GetCLEnvString("VOCAROHOST", host, kHostListSize, client.HostList, err)) {
        // The helper reports only success or failure, so the code of its message is returned here.
        return 21;
    }
    SplitHostList(client.HostList);
    char serviceText[kServiceSize + 1] = "";
    if (!GetCLEnvString("VOCAROSERVICE", service, kServiceSize, serviceText, err)) {
        return 21;
    }
    // Copies the full width from a zero-filled buffer, so a short name is padded with NULs and
    // nothing of a previous one remains. A name of the maximum length fills the field without a
    // closing NUL.
    std::memcpy(client.Service, serviceText, kServiceSize);
    char sourceText[81] = "";
    if (!GetCLEnvString("VOCAROSOURCE", source, 80, sourceText, err)) {
        return 21;
    }
    if (sourceText[0] != '\0') {
        if (int code =
                SetSOption(SOptions[kSRowSource], sourceText, std::strlen(sourceText), rec, err)) {
            return code;
        }
    }
    // Out-of-range numbers are stored as they are; CheckCLParms limits them after the keywords are
    // read.
    GetEnvNumber("VOCAROCONNECTTRIES", tries, &client.Tries);
    GetEnvNumber("VOCAROCONNECTTIMER", timer, &client.Timer);
    GetEnvNumber("VOCAROCONNECTPAUSE", pause, &client.Pause);
    GetEnvNumber("VOCAROCONNECTWAIT", wait, &client.Wait);
    GetEnvNumber("VOCARONAMERESOLUTIONWAIT", nameWait, &client.NameWait);
    if (EnvFlag("VOCAROTERSE")) {
        client.ClientFlags |= kClientTerseEnv;
    }
    // 0 means no cutting. It has to be known before the keywords, since MakeExtdString applies it
    // while reading messages.
    GetEnvNumber("VOCAROTRUNCATE", 0, &client.Truncate);
    if (EnvFlag("VOCAROTRUNCATEOPTS")) {
        client.ClientFlags |= kClientCutOptions;
    }
    return 0;
}

// A variable that is set always overwrites the field, even with 0, which is also what text without
// a leading number gives. Otherwise 0 in the field means "not set yet" and takes the default.
void GetEnvNumber(const char* name, int32_t defaultValue, int32_t* field) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        if (*field == 0) {
            *field = defaultValue;
        }
        return;
    }
    long number = std::strtol(value, nullptr, 10);
    *field = static_cast<int32_t>(Clamp<long>(number, INT32_MIN, INT32_MAX));
}

namespace {

// The variable's value or the default, trimmed; false when neither is set.
bool EnvText(const char* name, const char* defaultValue, const char** text, size_t* length) {
    // A variable that is set but empty still counts as set, so it hides the default.
    const char* value = std::getenv(name);
    if (value == nullptr) {
        value = defaultValue;
    }
    if (value == nullptr) {
        return false;
    }
    *text = value;
    *length = std::strlen(value);
    StripBlanks(text, length);
    return true;
}

}  // namespace

// Returns 1 on success and 0 on failure, the reverse of the parser functions. `dest` needs
// maxLength + 1 bytes and must hold a valid string on entry, because a text already there is kept
// when the variable isn't set.
int GetCLEnvString(const char* name, const char* defaultValue, size_t maxLength, char* dest,
                   char* err) {
    if (std::getenv(name) == nullptr && dest[0] != '\0') {
        return 1;
    }
    const char* text = "";
    size_t length = 0;
    EnvText(name, defaultValue, &text, &length);
    // Measured after trimming, so blanks around the value don't count. On failure `dest` keeps its
    // old content.
    if (length > maxLength) {
        FormatVoMessage(err, 21, name, static_cast<int>(maxLength));
        return 0;
    }
    std::memcpy(dest, text, length);
    dest[length] = '\0';
    return 1;
}

// Like GetCLEnvString, but with no length limit and with a copy on the heap. *copy must be null or
// come from malloc, and the caller owns the result. It may still be null after a return of 1, when
// neither a variable nor a default exists.
int GetCLMallocEnvString(const char* name, const char* defaultValue, char** copy, char* err) {
    bool present = std::getenv(name) != nullptr;
    if (!present && *copy != nullptr) {
        return 1;
    }
    const char* text = nullptr;
    size_t length = 0;
    if (!EnvText(name, defaultValue, &text, &length)) {
        return 1;
    }
    char* fresh = static_cast<char*>(std::malloc(length + 1));
    if (fresh == nullptr) {
        int error = errno;
        FormatVoMessage(err, 45, VO_Errno(error), VO_Strerror(error));
        return 0;
    }
    std::memcpy(fresh, text, length);
    fresh[length] = '\0';
    // The old copy is freed only once the new one is complete, so a failed allocation leaves *copy
    // as it was.
    std::free(*copy);
    *copy = fresh;
    return 1;
}
