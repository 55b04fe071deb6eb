// Name tables of the alert server's configuration and their lookups.
#include <cstring>

#include "binsearch.h"
#include "vocaro_helpers.h"

extern "C" {

// The lookups return row numbers, so a row's place is its identity and rows must not be moved. The
// unnamed rows at the end are absent from SortedNametables; a row that gets a name has to be
// entered there to be found.
const VoSectInfo SectInfo[VO_SECTION_ROWS] = {
    {"License", "License"},
    {"Port", "Ports"},
    {"File", "Files"},
    {"PhonePrefix", "PhonePrefixes"},
    {"Notification", "Notifications"},
    {"Heartbeat", "Heartbeat"},
    {"Menu", "Menus"},
    {"Configuration", "Configurations"},
    {"Schedule", "Schedules"},
    {"User", "Users"},
    {"Analog", "Analogs"},
    {"Sensor", "Sensors"},
    {"Relay", "Relays"},
    {"Power", "Power"},
    {"Battery", "Battery"},
    {"Destination", "Destinations"},
    {"Strategy", "Strategies"},
    {"Group", "Groups"},
    {"Message", "Messages"},
    {"Response", "Responses"},
    {"Access", "Access"},
    {"Modem", "Modem"},
    {"CallProgress", "CallProgress"},
    {"Limits", "Limits"},
    {"Filter", "Filters"},
    {"Owner", "Owners"},
    {"All", "All"},
    {"", ""},
    {"", ""},
    {"", ""},
    {"", ""},
    {"", ""},
};

// Rows 0 to 26 of SectInfo in the order of their plural names: Access (20), All (26), Analogs (10)
// and so on. A plural that is renamed has to move here as well, or the search steers past it.
const int16_t SortedNametables[27] = {20, 26, 10, 14, 22, 7, 15, 2,  24, 17, 5,  0,  23, 6,
                                      18, 21, 4,  25, 3,  1, 13, 12, 19, 8,  11, 16, 9};

// The second value equals the row number only up to row 10: "Device" is row 11 and holds 12.
const VoTypeInfo TypeInfo[VO_TYPE_ROWS] = {
    {"Speaker", 0},
    {"Display", 1},
    {"NumericPager", 2},
    {"TextPager", 3},
    {"Modem", 4},
    {"InteractiveModem", 5},
    {"Voice", 6},
    {"InteractiveVoice", 7},
    {"Email", 8},
    {"Relay", 9},
    {"Command", 10},
    {"Device", 12},
    {"InteractiveTextPager", 13},
    {"Default", 11},
    {"Unknown", 0},
};

// Rows 13 and 14 are not listed, so "Default" and "Unknown" cannot be found by name.
const int16_t SortedTypeNames[13] = {10, 11, 1, 8, 5, 12, 7, 4, 2, 9, 0, 3, 6};

const VoModelInfo ModelInfo[VO_MODEL_ROWS] = {
    {"Standard", "single server, all device types"},
    {"Compact", "single server, pagers and email only"},
    {"Enhanced", "single server with voice"},
    {"Professional", "single server with voice and interactive devices"},
    {"Enterprise", "several servers sharing one configuration"},
    {"Network", "network notification only"},
    {"Voice", "voice devices only"},
    {"Wireless", "wireless pagers and text devices"},
    {"Gateway", "relay of requests to other servers"},
    {"Cluster", "standby pair"},
    {"Basic", "one port, one device type"},
};

// The size follows VO_MODEL_ROWS. If that count grows and this list does not, the missing entries
// become 0, point at "Standard" and break the order the search relies on.
const int16_t SortedModelNames[VO_MODEL_ROWS] = {10, 9, 1, 2, 4, 8, 5, 3, 0, 6, 7};

const VoPWMCInfo PWMCInfo[VO_PWMC_COUNT] = {
    {"Priority", 23, 0, 0},
    {"AlternateSchedulePriority", 24, 0, 1},
    {"OverrideSchedulePriority", 25, 0, 1},
    {"MinFilterPriority", 26, 0, 1},
    {"MaxFilterPriority", 27, 0, 0},
    {"AcknowledgeWait", 5, 1, 0},
    {"ReleaseWait", 6, 1, 0},
    {"OnDutyWait", 7, 1, 0},
    {"MaxConnectCalls", 31, 0, 0},
    {"ConnectWait", 8, 1, 1},
    {"MaxFailCalls", 33, 0, 0},
    {"FailWait", 9, 1, 1},
    {"MaxRejectCalls", 35, 0, 0},
    {"RejectWait", 10, 1, 1},
    {"NoResourceWait", 11, 1, 1},
};

// The values go by row of PWMCInfo: row 3, MinFilterPriority, has 1 and row 9, ConnectWait, has
// 10.
const int32_t DfltPWMC[VO_PWMC_COUNT] = {50, 101, 101, 1, 100, 0, 0, 0, 1, 10, 10, 3, 10, 3, 5};

const int16_t SortedPWMCNames[VO_PWMC_COUNT] = {5, 1, 9, 11, 8, 10, 4, 12, 3, 14, 7, 2, 0, 13, 6};

// TestNumber returns the place in this list, so the order matters: "EQ" is 1 and "TRUE" is 7.
const char* const TestOpNames[8] = {"FALSE", "EQ", "GT", "GE", "LT", "LE", "NE", "TRUE"};

const char* const ParityNames[3] = {"Even", "None", "Odd"};

// The unnamed row ends the scan in SwitchNumber and has to stay last.
const VoSwitchOpInfo SwitchOpInfo[4] = {{"TRAIL", 1}, {"EVENT", 2}, {"LOG", 4}, {"", 0}};

// Row 0 must stay unnamed, as ProtocolNumber returns 0 for a name it does not find. "SNPP" stands
// in rows 4 and 17, and the range given to the lookup decides between them.
const VoProtocolInfo ProtocolInfo[VO_PROTOCOL_ROWS] = {
    {"", ""},
    {"TAP", ""},
    {"CHAT", ""},
    {"UCP", ""},
    {"SNPP", ""},
    {"ATAP", "TAPAIM"},
    {"ETAP", ""},
    {"", ""},
    {"", ""},
    {"", ""},
    {"SMTP", ""},
    {"WINPOP", ""},
    {"MAPI", ""},
    {"", ""},
    {"", ""},
    {"TMEX", ""},
    {"XTAP", "TAPAPE"},
    {"SNPP", ""},
    {"XSOCKETUDP", "XSOCKET"},
    {"XSOCKETTCP", ""},
    {"CIMD", ""},
    {"", ""},
    {"", ""},
    {"", ""},
    {"", ""},
};

const char* const SendStatusNames[VO_SEND_STATUS_COUNT] = {
    "Undefined",      "Undefined", "Pending",   "Delayed", "Active", "AckWait",
    "ReleaseWait",    "Held",      "Complete",  "OffDuty", "Check",  "Clearing",
    "Active(Remote)", "Undefined", "Undefined", "Polling", "Unknown"};

// Row 16, "Unknown", is left out. "Undefined" names rows 13, 14, 0 and 1, so which of them a
// lookup gives depends on where BinarySearch lands.
const int16_t SortedSendStatusNames[16] = {5, 4, 12, 10, 11, 8, 3, 7, 9, 2, 15, 6, 13, 14, 0, 1};

const int32_t ConfSpeeds[11] = {9, 30, 120, 240, 480, 960, 1920, 3840, 5760, 11520, 0};

// Four single characters with no closing NUL, so string functions cannot be used on this array.
const char AnalogUnitsChars[4] = {'C', 'F', '%', '?'};

// This one is a string: sizeof counts its NUL too, and strchr would also find '\0' in it.
const char ValidDialCmdsChars[] = "0123456789,/PpTtWw@!*#";

}  // extern "C"

namespace {

// Row number of name in a list of row numbers sorted by the rows' names.
template <typename NameOf>
int SortedLookup(const char* name, const int16_t* sorted, int count, NameOf name_of) {
    if (name == nullptr) {
        return -1;
    }
    // The search runs over places in the sorted list; each probe is turned into a table row before
    // its name is compared.
    int at = BinarySearch(count, [&](int probe) { return strcmpci(name, name_of(sorted[probe])); });
    // The place found is turned back into a row: "Basic" is at place 0 of SortedModelNames and
    // gives row 10.
    return at < 0 ? -1 : sorted[at];
}

// Returns the place of the first match, or -1. It suits short lists that are not sorted by name,
// such as TestOpNames.
int LinearLookup(const char* name, const char* const* names, int count) {
    if (name == nullptr) {
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        if (strcmpci(name, names[i]) == 0) {
            return i;
        }
    }
    return -1;
}

// Counts the closing NUL, so the longest name accepted has 97 characters.
constexpr size_t kMaxSectionName = 98;

}  // namespace

extern "C" int SectionNumber(const char* name) {
    // The whole name is measured, including what follows a period, so the copy into key always
    // fits.
    if (name == nullptr || std::strlen(name) >= kMaxSectionName) {
        return -1;
    }
    char key[kMaxSectionName];
    // Only the part before the first period is looked up: "Ports.x" is searched as "ports" and
    // gives row 1. A name without a period is taken whole.
    size_t length = std::strcspn(name, ".");
    std::memcpy(key, name, length);
    key[length] = '\0';
    strtolower(key);
    // The singular name is tried at each probe; the plural steers the search.
    return SortedLookup(key, SortedNametables, 27, [&key](int row) {
        // Handing back key itself makes the comparison come out equal, which ends the search on a
        // singular match. This needs each singular to sort next to its own plural, with no other
        // plural between them.
        return strcmpci(key, SectInfo[row].Singular) == 0 ? key : SectInfo[row].Plural;
    });
}

extern "C" int ModelNumber(const char* name) {
    return SortedLookup(name, SortedModelNames, VO_MODEL_ROWS,
                        [](int row) { return ModelInfo[row].Name; });
}

// The result is the row in TypeInfo, not the row's second value: "Device" gives 11.
extern "C" int TypeNumber(const char* name) {
    return SortedLookup(name, SortedTypeNames, 13, [](int row) { return TypeInfo[row].Name; });
}

extern "C" int PWMCNumber(const char* name) {
    return SortedLookup(name, SortedPWMCNames, VO_PWMC_COUNT,
                        [](int row) { return PWMCInfo[row].Name; });
}

extern "C" int SendStatusNumber(const char* name) {
    return SortedLookup(name, SortedSendStatusNames, 16,
                        [](int row) { return SendStatusNames[row]; });
}

extern "C" int TestNumber(const char* name) {
    return LinearLookup(name, TestOpNames, 8);
}

extern "C" int ParityNumber(const char* name) {
    return LinearLookup(name, ParityNames, 3);
}

// Returns the row, not the value beside the name: "LOG" gives 2, and its row holds 4.
extern "C" int SwitchNumber(const char* name) {
    if (name == nullptr) {
        return -1;
    }
    for (int row = 0; SwitchOpInfo[row].Name[0] != '\0'; ++row) {
        if (strcmpci(name, SwitchOpInfo[row].Name) == 0) {
            return row;
        }
    }
    return -1;
}

// Searches rows first to last, both included. "SNPP" gives 4 for the range 1 to 20 but 17 for 10
// to 20. A bad range gives the same 0 as an unknown name.
extern "C" int ProtocolNumber(const char* name, int first, int last) {
    if (name == nullptr || first < 0 || last > 20 || first > last) {
        return 0;
    }
    for (int row = first; row <= last; ++row) {
        // Unnamed rows and missing second names never match.
        const VoProtocolInfo& info = ProtocolInfo[row];
        if ((info.Name[0] != '\0' && strcmpci(name, info.Name) == 0) ||
            (info.AltName[0] != '\0' && strcmpci(name, info.AltName) == 0)) {
            return row;
        }
    }
    return 0;
}
