// Keyword vocabulary of the alert client's command line.
#pragma once

#include <cstdint>

// How the value of a keyword is read and stored.
enum class CLKind : uint16_t {
    // Being 0, this kind together with family 0 packs to a type of 0, which is the real row of
    // "-hold". A zero type therefore cannot serve as a mark for an empty or unknown row.
    Flag = 0,          // no value
    // Used only by "-connect". Its argWord gives the order Tries Timer Pause Wait NRWait, while
    // GetCLParms and GetCLClientEnv take pause before timer. All of these are plain ints, so the
    // compiler will not notice two of them being swapped.
    Connect = 4,       // the five connection numbers
    // Kept apart from Int so that the kind alone tells a value for the client itself from the
    // other integers; "-truncate" is its one row.
    ClientInt = 5,     // one client-only integer
    Debug = 6,         // debug mask
    // The family tells the rows of this kind apart, for example 0 for "-ack", 1 for "-alter" and 2
    // for "-clear". Two Int rows with the same family would have identical types.
    Int = 8,           // one integer
    // Only "-list" has this kind. Its family 35 is not used by a String row.
    SectionList = 10,  // section names
    // The keywords of this kind differ by a letter whose case matters: "-mD" is family 12 and
    // "-md" is family 1, so folding the case of a keyword would merge different options.
    MessageText = 12,  // message text, may span several words
    // Only "-mi" has this kind, which sets it apart from the free-text "-m" options even though
    // its name looks like one of them.
    Predefined = 14,   // predefined message name and its parameters
    // Takes two values after one keyword, as the argWord "SendID string" of "-reply" shows, so
    // neither Int nor String alone would describe it.
    Reply = 16,        // SendID and reply text
    State = 18,        // state values
    // The largest kind, with families running up to 55. The numbers 3, 5, 27, 35, 45 and 53 are
    // not taken by a String row; apart from 5, they belong to single rows of the kinds Predefined,
    // State, SectionList and KeywordBits.
    String = 20,       // one string, may span several words
    List = 22,         // list of items
    // Five rows share this kind, with families 0 to 4: "-ackwait", "-delay", "-ondutywait",
    // "-releasewait" and "-time".
    Wait = 24,         // wait time with units
    // Two rows have this kind, and the family decides which set of names applies: 53 for "-model"
    // and 45 for "-type".
    KeywordBits = 28,  // model or type names
    // Only "-pwmc" has this kind. Like Reply it takes two values after one keyword.
    Pwmc = 32,         // PWMC parameter index and value
    // Server-side keywords the client recognises but does not send.
    Rejected1 = 1,
    // These kinds keep a recognised server-side keyword distinct from a misspelt one: its lookup
    // still gives a table index, not kCLANotKeyword, and the kind then shows that it is not to be
    // sent.
    Rejected3 = 3,
    // Most rejected rows carry family 0, so several rows can have exactly the same type; "-change"
    // and "-switch" are both family 0 with this kind. Tell such keywords apart by index, not by
    // type.
    Rejected9 = 9,
    Rejected21 = 21,
    Rejected23 = 23,
    Rejected26 = 26,
    // Used only by "-read", whose argWord marks the second word as optional with brackets.
    Rejected30 = 30,
};

// One row of the keyword table. It holds only pointers to string literals and a number, so the
// whole table can be a compile-time constant; nothing in it is allocated or needs freeing.
struct CLAKeyword {
    // Compared byte by byte and in full, including the "-" and the case of the letters. It is also
    // the sort key of the table, so renaming a keyword can mean moving its row.
    const char* keyword;  // as typed, always beginning with "-"
    // Descriptive text only. An empty string does not prove that the option is a Flag: "-battery"
    // and "-power" are String rows and "-affirm" is an Int row, all with an empty argWord. Let the
    // kind decide whether a value is read.
    const char* argWord;  // name of the value, empty for options without one
    // Family numbers are reused between kinds, so a family means something only together with its
    // kind: 38 is "-connect" under Connect but "-filter" under String.
    uint32_t type;        // family row in the high half, kind in the low half
};

// Packs both parts into one number that can be compared or used as a case label. For "-schedule",
// family 12 and String (20) give 12 * 65536 + 20 = 786452. The family must fit in 16 bits, since
// higher bits are lost in the shift.
constexpr uint32_t CLAType(unsigned family, CLKind kind) {
    // The family is widened to 32 bits before the shift, and the kind is cast because a scoped
    // enum does not convert to an integer by itself. The kind's 16 bits cannot reach into the
    // family half.
    return (static_cast<uint32_t>(family) << 16) | static_cast<uint16_t>(kind);
}
// Undoes the upper half of CLAType. For "-filter" the type is 38 * 65536 + 20 = 2490388, and the
// shift gives back 38.
constexpr unsigned CLAFamily(const CLAKeyword& row) {
    // The type is unsigned, so zeros are shifted in and the kind bits fall away without a mask.
    return row.type >> 16;
}
// Undoes the lower half of CLAType. For "-priority" the type is 10 * 65536 + 8 = 655368, and the
// mask leaves 8, which is CLKind::Int.
constexpr CLKind CLAKind(const CLAKeyword& row) {
    // Without the mask the family bits would remain, and only rows of family 0 would give the
    // right kind. The enum's underlying type is fixed as uint16_t, so every masked value is valid
    // for the cast.
    return static_cast<CLKind>(row.type & 0xFFFF);
}

// Must equal the number of rows. One row too many does not compile, but one too few leaves a last
// row with a null keyword, which the string comparison would then read through. To add a keyword,
// insert it at its sorted position, raise this count and renumber the index comments after it.
inline constexpr int kCLAKeywordCount = 162;
// Index returned for a text that is not a keyword.
inline constexpr int kCLANotKeyword = kCLAKeywordCount;

// The keyword table, in strcmp order; a row's position is its keyword index.
inline constexpr CLAKeyword CLAKeywords[kCLAKeywordCount] = {
    {"-abort", "", CLAType(5, CLKind::Rejected3)},                                // 0
    {"-accept", "", CLAType(0, CLKind::Rejected21)},                              // 1
    {"-accesskey", "string", CLAType(0, CLKind::List)},                           // 2
    {"-ack", "SendID", CLAType(0, CLKind::Int)},                                  // 3
    {"-ackall", "", CLAType(0, CLKind::Rejected1)},                               // 4
    {"-ackwait", "value", CLAType(0, CLKind::Wait)},                              // 5
    {"-activate", "", CLAType(0, CLKind::Rejected1)},                             // 6
    {"-affirm", "", CLAType(15, CLKind::Int)},                                    // 7
    {"-ahs", "host:service", CLAType(44, CLKind::String)},                        // 8
    {"-alertbegin", "", CLAType(11, CLKind::Flag)},                               // 9
    {"-alertcancel", "", CLAType(15, CLKind::Flag)},                              // 10
    {"-alertdest", "", CLAType(12, CLKind::Flag)},                                // 11
    {"-alertdestesc", "", CLAType(13, CLKind::Flag)},                             // 12
    {"-alertend", "", CLAType(14, CLKind::Flag)},                                 // 13
    {"-alertgroup", "string", CLAType(36, CLKind::String)},                       // 14
    {"-alertid", "AlertID", CLAType(16, CLKind::Int)},                            // 15
    {"-aliasesonly", "", CLAType(21, CLKind::Flag)},                              // 16
    {"-alter", "SendID", CLAType(1, CLKind::Int)},                                // 17
    {"-alterall", "", CLAType(0, CLKind::Rejected1)},                             // 18
    {"-alternateschedule", "Schedule", CLAType(54, CLKind::String)},              // 19
    {"-altext", "string", CLAType(47, CLKind::String)},                           // 20
    {"-an", "string", CLAType(37, CLKind::String)},                               // 21
    {"-analog", "Analog", CLAType(22, CLKind::String)},                           // 22
    {"-and", "SendID", CLAType(17, CLKind::Int)},                                 // 23
    {"-battery", "", CLAType(26, CLKind::String)},                                // 24
    {"-c", "Configuration", CLAType(0, CLKind::String)},                          // 25
    {"-cancel", "string", CLAType(34, CLKind::String)},                           // 26
    {"-cancelnc", "string", CLAType(49, CLKind::String)},                         // 27
    {"-change", "SendID", CLAType(0, CLKind::Rejected9)},                         // 28
    {"-check", "string", CLAType(4, CLKind::String)},                             // 29
    {"-clear", "SendID", CLAType(2, CLKind::Int)},                                // 30
    {"-clearalert", "AlertID", CLAType(4, CLKind::Int)},                          // 31
    {"-clearall", "", CLAType(0, CLKind::Rejected1)},                             // 32
    {"-cleargroup", "GroupID", CLAType(3, CLKind::Int)},                          // 33
    {"-client", "", CLAType(0, CLKind::Rejected1)},                               // 34
    {"-command", "string", CLAType(20, CLKind::String)},                          // 35
    {"-compile", "", CLAType(0, CLKind::Rejected3)},                              // 36
    {"-confirm", "string", CLAType(0, CLKind::Rejected21)},                       // 37
    {"-connect", "Tries Timer Pause Wait NRWait", CLAType(38, CLKind::Connect)},  // 38
    {"-cpl", "conf pin list", CLAType(5, CLKind::List)},                          // 39
    {"-daemoninit", "", CLAType(0, CLKind::Rejected1)},                           // 40
    {"-deactivate", "", CLAType(0, CLKind::Rejected1)},                           // 41
    {"-debug", "mask", CLAType(42, CLKind::Debug)},                               // 42
    {"-debugprotocol", "0/1", CLAType(0, CLKind::Rejected9)},                     // 43
    {"-delay", "value", CLAType(1, CLKind::Wait)},                                // 44
    {"-delayrefresh", "", CLAType(17, CLKind::Flag)},                             // 45
    {"-delete", "", CLAType(0, CLKind::Rejected1)},                               // 46
    {"-disconnect", "connectid", CLAType(0, CLKind::Rejected9)},                  // 47
    {"-download", "", CLAType(0, CLKind::Rejected1)},                             // 48
    {"-ext", "string", CLAType(46, CLKind::String)},                              // 49
    {"-files", "", CLAType(0, CLKind::Rejected1)},                                // 50
    {"-filter", "Filter", CLAType(38, CLKind::String)},                           // 51
    {"-filterschedule", "Schedule", CLAType(50, CLKind::String)},                 // 52
    {"-g", "Group", CLAType(1, CLKind::String)},                                  // 53
    {"-heartbeat", "", CLAType(0, CLKind::Rejected1)},                            // 54
    {"-help", "", CLAType(6, CLKind::Flag)},                                      // 55
    {"-hold", "", CLAType(0, CLKind::Flag)},                                      // 56
    {"-holdifsent", "", CLAType(9, CLKind::Flag)},                                // 57
    {"-holdrefresh", "", CLAType(10, CLKind::Flag)},                              // 58
    {"-host", "IP address", CLAType(2, CLKind::List)},                            // 59
    {"-hs", "host:service", CLAType(43, CLKind::String)},                         // 60
    {"-i", "Destination", CLAType(2, CLKind::String)},                            // 61
    {"-init", "", CLAType(0, CLKind::Rejected1)},                                 // 62
    {"-insert", "", CLAType(0, CLKind::Rejected1)},                               // 63
    {"-ipcheck", "IP address", CLAType(30, CLKind::String)},                      // 64
    {"-keepalive", "", CLAType(4, CLKind::Rejected26)},                           // 65
    {"-l", "Destination", CLAType(1, CLKind::List)},                              // 66
    {"-list", "SectionNames", CLAType(35, CLKind::SectionList)},                  // 67
    {"-m", "strings", CLAType(11, CLKind::MessageText)},                          // 68
    {"-mD", "strings", CLAType(12, CLKind::MessageText)},                         // 69
    {"-mM", "strings", CLAType(5, CLKind::MessageText)},                          // 70
    {"-mP", "strings", CLAType(3, CLKind::MessageText)},                          // 71
    {"-mT", "strings", CLAType(13, CLKind::MessageText)},                         // 72
    {"-mV", "strings", CLAType(7, CLKind::MessageText)},                          // 73
    {"-mailbox", "string", CLAType(18, CLKind::String)},                          // 74
    {"-mc", "strings", CLAType(10, CLKind::MessageText)},                         // 75
    {"-md", "strings", CLAType(1, CLKind::MessageText)},                          // 76
    {"-me", "strings", CLAType(8, CLKind::MessageText)},                          // 77
    {"-menu", "Menu", CLAType(10, CLKind::String)},                               // 78
    {"-mi", "Message", CLAType(3, CLKind::Predefined)},                           // 79
    {"-mm", "strings", CLAType(4, CLKind::MessageText)},                          // 80
    {"-model", "ModelNames", CLAType(53, CLKind::KeywordBits)},                   // 81
    {"-modeminit", "", CLAType(0, CLKind::Rejected1)},                            // 82
    {"-monitor", "", CLAType(22, CLKind::Flag)},                                  // 83
    {"-mp", "strings", CLAType(2, CLKind::MessageText)},                          // 84
    {"-mr", "boolean time", CLAType(9, CLKind::MessageText)},                     // 85
    {"-ms", "strings", CLAType(0, CLKind::MessageText)},                          // 86
    {"-mv", "strings", CLAType(6, CLKind::MessageText)},                          // 87
    {"-n", "string", CLAType(17, CLKind::String)},                                // 88
    {"-nak", "SendID", CLAType(5, CLKind::Int)},                                  // 89
    {"-nakall", "", CLAType(0, CLKind::Rejected1)},                               // 90
    {"-name", "string", CLAType(31, CLKind::String)},                             // 91
    {"-nodeaddr", "IP address", CLAType(55, CLKind::String)},                     // 92
    {"-notification", "Notification", CLAType(11, CLKind::String)},               // 93
    {"-notificationlog", "Notification", CLAType(32, CLKind::String)},            // 94
    {"-notificationreply", "Notification", CLAType(33, CLKind::String)},          // 95
    {"-notificationtrap", "Notification", CLAType(52, CLKind::String)},           // 96
    {"-ondutywait", "value", CLAType(2, CLKind::Wait)},                           // 97
    {"-password", "string", CLAType(15, CLKind::String)},                         // 98
    {"-pause", "", CLAType(20, CLKind::Flag)},                                    // 99
    {"-pin", "string", CLAType(16, CLKind::String)},                              // 100
    {"-port", "Port", CLAType(21, CLKind::String)},                               // 101
    {"-power", "", CLAType(25, CLKind::String)},                                  // 102
    {"-priority", "value", CLAType(10, CLKind::Int)},                             // 103
    {"-pwmc", "Index Value", CLAType(104, CLKind::Pwmc)},                         // 104
    {"-quiet", "", CLAType(8, CLKind::Flag)},                                     // 105
    {"-read", "Section [Paragraph]", CLAType(0, CLKind::Rejected30)},             // 106
    {"-refuse", "", CLAType(0, CLKind::Rejected1)},                               // 107
    {"-relay", "Relay", CLAType(24, CLKind::String)},                             // 108
    {"-release", "SendID", CLAType(6, CLKind::Int)},                              // 109
    {"-releasealert", "AlertID", CLAType(19, CLKind::Int)},                       // 110
    {"-releaseall", "", CLAType(0, CLKind::Rejected1)},                           // 111
    {"-releasewait", "value", CLAType(3, CLKind::Wait)},                          // 112
    {"-reload", "", CLAType(0, CLKind::Rejected1)},                               // 113
    {"-remark", "string", CLAType(6, CLKind::String)},                            // 114
    {"-remote", "Port", CLAType(42, CLKind::String)},                             // 115
    {"-remoteservice", "string", CLAType(0, CLKind::Rejected23)},                 // 116
    {"-replies", "strings", CLAType(4, CLKind::List)},                            // 117
    {"-reply", "SendID string", CLAType(0, CLKind::Reply)},                       // 118
    {"-replyto", "Email Address", CLAType(39, CLKind::String)},                   // 119
    {"-reset", "", CLAType(0, CLKind::Rejected1)},                                // 120
    {"-response", "Response", CLAType(28, CLKind::String)},                       // 121
    {"-rotatefirstdest", "", CLAType(0, CLKind::Rejected1)},                      // 122
    {"-schedule", "Schedule", CLAType(12, CLKind::String)},                       // 123
    {"-security", "string", CLAType(7, CLKind::String)},                          // 124
    {"-sensor", "Sensor", CLAType(23, CLKind::String)},                           // 125
    {"-service", "string", CLAType(29, CLKind::String)},                          // 126
    {"-show", "SendID", CLAType(7, CLKind::Int)},                                 // 127
    {"-showalert", "AlertID", CLAType(9, CLKind::Int)},                           // 128
    {"-showgroup", "GroupID", CLAType(8, CLKind::Int)},                           // 129
    {"-sitemngrservice", "string", CLAType(0, CLKind::Rejected23)},               // 130
    {"-source", "string", CLAType(8, CLKind::String)},                            // 131
    {"-start", "", CLAType(0, CLKind::Rejected3)},                                // 132
    {"-state", "values", CLAType(27, CLKind::State)},                             // 133
    {"-status", "", CLAType(1, CLKind::Flag)},                                    // 134
    {"-stop", "", CLAType(0, CLKind::Rejected3)},                                 // 135
    {"-strategy", "Strategy", CLAType(13, CLKind::String)},                       // 136
    {"-subject", "string", CLAType(41, CLKind::String)},                          // 137
    {"-switch", "Trail | Event | Log", CLAType(0, CLKind::Rejected9)},            // 138
    {"-tags", "strings", CLAType(3, CLKind::List)},                               // 139
    {"-talkload", "", CLAType(0, CLKind::Rejected1)},                             // 140
    {"-terminator", "string", CLAType(19, CLKind::String)},                       // 141
    {"-terse", "0 | 1", CLAType(22, CLKind::Int)},                                // 142
    {"-test", "relop", CLAType(20, CLKind::Int)},                                 // 143
    {"-thru", "SendID", CLAType(18, CLKind::Int)},                                // 144
    {"-ticket", "string", CLAType(9, CLKind::String)},                            // 145
    {"-ticketmask", "string", CLAType(48, CLKind::String)},                       // 146
    {"-time", "value", CLAType(4, CLKind::Wait)},                                 // 147
    {"-timesync", "", CLAType(0, CLKind::Rejected1)},                             // 148
    {"-to", "Email Address", CLAType(40, CLKind::String)},                        // 149
    {"-totals", "", CLAType(16, CLKind::Flag)},                                   // 150
    {"-truncate", "value", CLAType(5, CLKind::ClientInt)},                        // 151
    {"-type", "TypeNames", CLAType(45, CLKind::KeywordBits)},                     // 152
    {"-update", "", CLAType(2, CLKind::Flag)},                                    // 153
    {"-user", "User", CLAType(14, CLKind::String)},                               // 154
    {"-value", "", CLAType(3, CLKind::Flag)},                                     // 155
    {"-verify", "", CLAType(0, CLKind::Rejected1)},                               // 156
    {"-verifyini", "", CLAType(5, CLKind::Flag)},                                 // 157
    {"-version", "", CLAType(7, CLKind::Flag)},                                   // 158
    {"-versionserver", "", CLAType(18, CLKind::Flag)},                            // 159
    {"-write", "", CLAType(0, CLKind::Rejected1)},                                // 160
    {"-writetrail", "string", CLAType(51, CLKind::String)},                       // 161
};

// Compile-time counterpart of strcmp, which cannot be called in a constant expression. The result
// is negative, zero or positive in the same order the table is sorted by. Both arguments must be
// non-null and end with a NUL.
constexpr int CLAStrcmp(const char* a, const char* b) {
    // Testing only a for its end is enough: if b ends first, its NUL differs from the character in
    // a and the loop stops there, so neither text is read past its end.
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    // At equal ends this is 0 - 0 = 0. When one text is the start of the other, the shorter sorts
    // first: "-hold" against "-holdrefresh" gives 0 - 114 = -114. The casts make bytes above 127
    // compare as large values, as strcmp does, even where char is signed.
    return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

// Index of a keyword at compile time; kCLANotKeyword when the text is none.
constexpr int CLAIndex(const char* text) {
    // A linear search, so it finds a keyword even when a row is out of order. The binary search of
    // GetCLAKeyword relies on the order, so success here does not show that the table is sorted.
    // Were a keyword listed twice, the lower index would be returned.
    for (int i = 0; i < kCLAKeywordCount; ++i) {
        // Only the whole text matches. "-hold" skips the longer "-holdifsent" and "-holdrefresh"
        // and gives 56, while a shortened "-hol" or a differently cased "-Hold" matches no row.
        if (CLAStrcmp(CLAKeywords[i].keyword, text) == 0) {
            return i;
        }
    }
    // This value is 162, one past the last row, so a caller has to compare with it before using
    // the result as an index into CLAKeywords. An empty text also ends here, because every keyword
    // begins with "-".
    return kCLANotKeyword;
}

// Index of a keyword that must exist; fails to compile otherwise.
consteval int CLAKw(const char* text) {
    // As the function is consteval, this search runs entirely in the compiler and the call leaves
    // just a constant, which can be used as a case label or an array index.
    int index = CLAIndex(text);
    if (index == kCLANotKeyword) {
        // Never thrown at run time. Reaching a throw makes the evaluation no longer a constant
        // expression, so the call is a compile error: CLAKw("-ack") gives 3, but
        // CLAKw("-acknowledge") stops the build.
        throw "not a keyword";
    }
    // The result is always a valid row, 0 to 161. Inserting a keyword moves the index of every row
    // after it, so code that names keywords through this function follows the change, while a
    // number written by hand would point to another option.
    return index;
}
