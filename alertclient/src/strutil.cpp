// Text, number and unit conversions, the bit masks, line types and system
// call names of the alert client.
#include <cstring>

#include "binsearch.h"
#include "vocaro_helpers.h"

extern "C" {

// Provides lookup tables indexed by bit, line type and call number, plus C-callable helpers for
// case folding, comparison, number parsing and line recognition. The conversions build on the
// small ASCII helpers in the unnamed namespace: CvtFloat and the decimal branch of ConvertUnits go
// through ScaledDecimal, calculate in 128 bits and clamp to int as the last step. GetSktLineID
// searches SktLineIDs, so the order of that table matters as well as its text. Nothing here keeps
// mutable state between calls. In BitMask, index 0 is the highest bit and index 31 the lowest, so
// BitMask[i] equals 0x80000000 >> i.
const uint32_t BitMask[32] = {
    0x80000000, 0x40000000, 0x20000000, 0x10000000, 0x08000000, 0x04000000, 0x02000000, 0x01000000,
    0x00800000, 0x00400000, 0x00200000, 0x00100000, 0x00080000, 0x00040000, 0x00020000, 0x00010000,
    0x00008000, 0x00004000, 0x00002000, 0x00001000, 0x00000800, 0x00000400, 0x00000200, 0x00000100,
    0x00000080, 0x00000040, 0x00000020, 0x00000010, 0x00000008, 0x00000004, 0x00000002, 0x00000001};

// Must stay in ascending byte order, because GetSktLineID does a binary search here and the index
// found is the line type. Each entry is exactly five characters, padded with spaces where needed,
// since five bytes are compared. The order is that of ASCII: "EOT  " precedes "Error" because 'O'
// sorts before 'r', and "Exec " precedes "Execf" because a space sorts before 'f'.
const char* const SktLineIDs[VO_LINE_TYPES] = {
    "!! No", "#Date", "Cmnd ", "Debug", "EOT  ", "Error", "Event", "Exec ", "Execf",
    "Exit ", "IDL  ", "Menu ", "Note ", "Start", "Swtch", "Value", "Versn", "Warn "};

// Position is the key: each string has to sit at the index of the VO_CALL_ constant named beside
// it. Inserting or removing an entry here without the same change to the constants shifts every
// later name.
const char* const VO_CallNames[VO_CALL_COUNT] = {
    "",                           // VO_CALL_NONE
    "accept",                     // VO_CALL_ACCEPT
    "bind",                       // VO_CALL_BIND
    "calloc",                     // VO_CALL_CALLOC
    "cfisetspeed",                // VO_CALL_CFISETSPEED
    "cfosetspeed",                // VO_CALL_CFOSETSPEED
    "close",                      // VO_CALL_CLOSE
    "connect",                    // VO_CALL_CONNECT
    "dup2",                       // VO_CALL_DUP2
    "select/exception",           // VO_CALL_SELECT_EXCEPTION
    "execv",                      // VO_CALL_EXECV
    "fclose",                     // VO_CALL_FCLOSE
    "fcntl(F_GETFL)",             // VO_CALL_FCNTL_GETFL
    "fcntl(F_SETFD,FD_CLOEXEC)",  // VO_CALL_FCNTL_SETFD_CLOEXEC
    "fcntl(F_SETFL)",             // VO_CALL_FCNTL_SETFL
    "fcntl(F_SETLK,F_UNLCK)",     // VO_CALL_FCNTL_SETLK_UNLCK
    "fcntl(F_SETLK,F_WRLCK)",     // VO_CALL_FCNTL_SETLK_WRLCK
    "fcntl(F_GETLK,F_WRLCK)",     // VO_CALL_FCNTL_GETLK_WRLCK
    "fcontrol",                   // VO_CALL_FCONTROL
    "fdevicecontrol",             // VO_CALL_FDEVICECONTROL
    "fdopen",                     // VO_CALL_FDOPEN
    "fgets",                      // VO_CALL_FGETS
    "fopen",                      // VO_CALL_FOPEN
    "fork",                       // VO_CALL_FORK
    "fpathconf(_PC_MAX_CANON)",   // VO_CALL_FPATHCONF_MAX_CANON
    "fpathconf(_PC_VDISABLE)",    // VO_CALL_FPATHCONF_VDISABLE
    "fprintf",                    // VO_CALL_FPRINTF
    "fputs",                      // VO_CALL_FPUTS
    "freopen(stdin)",             // VO_CALL_FREOPEN_STDIN
    "freopen(stdout)",            // VO_CALL_FREOPEN_STDOUT
    "freopen(stderr)",            // VO_CALL_FREOPEN_STDERR
    "fscanf",                     // VO_CALL_FSCANF
    "fseek",                      // VO_CALL_FSEEK
    "fsync",                      // VO_CALL_FSYNC
    "ftell",                      // VO_CALL_FTELL
    "ftruncate",                  // VO_CALL_FTRUNCATE
    "fwrite",                     // VO_CALL_FWRITE
    "getpeername",                // VO_CALL_GETPEERNAME
    "getsockname",                // VO_CALL_GETSOCKNAME
    "ioctl(TCFLSH,TCIFLUSH)",     // VO_CALL_IOCTL_TCFLSH
    "ioctl(TCGETA)",              // VO_CALL_IOCTL_TCGETA
    "ioctl(TCGETX)",              // VO_CALL_IOCTL_TCGETX
    "ioctl(MCGETA)",              // VO_CALL_IOCTL_MCGETA
    "ioctl(TIOCMGET)",            // VO_CALL_IOCTL_TIOCMGET
    "ioctl(UIOCTTSTAT)",          // VO_CALL_IOCTL_UIOCTTSTAT
    "ioctl(TCSETA)",              // VO_CALL_IOCTL_TCSETA
    "ioctl(TCSETX)",              // VO_CALL_IOCTL_TCSETX
    "ioctl(MCSETA)",              // VO_CALL_IOCTL_MCSETA
    "ioctl(TIOCMSET)",            // VO_CALL_IOCTL_TIOCMSET
    "ioctl(TCCLRDTR)",            // VO_CALL_IOCTL_TCCLRDTR
    "ioctl(TCSETDTR)",            // VO_CALL_IOCTL_TCSETDTR
    "ioctl(TCXONC)",              // VO_CALL_IOCTL_TCXONC
    "ioctl(UIOCNOMODEM)",         // VO_CALL_IOCTL_UIOCNOMODEM
    "ioctl(UIOCMODEM)",           // VO_CALL_IOCTL_UIOCMODEM
    "ioctl(UIOCEMODEM)",          // VO_CALL_IOCTL_UIOCEMODEM
    "ioctl(UIOCDTRFLOW)",         // VO_CALL_IOCTL_UIOCDTRFLOW
    "ioctl(UIOCNOFLOW)",          // VO_CALL_IOCTL_UIOCNOFLOW
    "ioctl(UIOCFLOW)",            // VO_CALL_IOCTL_UIOCFLOW
    "kill",                       // VO_CALL_KILL
    "listen",                     // VO_CALL_LISTEN
    "lockf(F_TLOCK)",             // VO_CALL_LOCKF_TLOCK
    "lockf(F_ULOCK)",             // VO_CALL_LOCKF_ULOCK
    "lseek",                      // VO_CALL_LSEEK
    "malloc",                     // VO_CALL_MALLOC
    "mkfifo",                     // VO_CALL_MKFIFO
    "mmap",                       // VO_CALL_MMAP
    "munmap",                     // VO_CALL_MUNMAP
    "open",                       // VO_CALL_OPEN
    "opendir",                    // VO_CALL_OPENDIR
    "pipe",                       // VO_CALL_PIPE
    "read",                       // VO_CALL_READ
    "readdir",                    // VO_CALL_READDIR
    "realloc",                    // VO_CALL_REALLOC
    "recv",                       // VO_CALL_RECV
    "rename",                     // VO_CALL_RENAME
    "select",                     // VO_CALL_SELECT
    "send",                       // VO_CALL_SEND
    "setsid",                     // VO_CALL_SETSID
    "setsockopt(SO_DEBUG)",       // VO_CALL_SETSOCKOPT_SO_DEBUG
    "setsockopt(SO_RCVTIMEO)",    // VO_CALL_SETSOCKOPT_SO_RCVTIMEO
    "setsockopt(SO_REUSEADDR)",   // VO_CALL_SETSOCKOPT_SO_REUSEADDR
    "setsockopt(TCP_NODELAY)",    // VO_CALL_SETSOCKOPT_TCP_NODELAY
    "shutdown",                   // VO_CALL_SHUTDOWN
    "sigaction",                  // VO_CALL_SIGACTION
    "signal",                     // VO_CALL_SIGNAL
    "socket",                     // VO_CALL_SOCKET
    "stat",                       // VO_CALL_STAT
    "tcdrain",                    // VO_CALL_TCDRAIN
    "tcflow(TCOON)",              // VO_CALL_TCFLOW_TCOON
    "tcflush(TCIFLUSH)",          // VO_CALL_TCFLUSH_TCIFLUSH
    "tcgetattr",                  // VO_CALL_TCGETATTR
    "tcsetattr",                  // VO_CALL_TCSETATTR
    "unlink",                     // VO_CALL_UNLINK
    "write",                      // VO_CALL_WRITE
};

}  // extern "C"

namespace {

// Folds ASCII letters only and leaves other bytes as they are, so the result doesn't depend on the
// locale and negative char values need no cast.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
// The range from '\t' to '\r' covers tab, line feed, vertical tab, form feed and carriage return.
bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Large enough for any 32-bit result; inputs beyond it saturate.
constexpr __int128 kSaturation = static_cast<__int128>(1) << 80;

// Applied after each accumulation step so that the next multiplication still fits: 2^80 times the
// largest factor used here, 60 times an int scale, stays below 2^117, well inside a signed 128-bit
// value.
__int128 Saturate(__int128 v) {
    return v > kSaturation ? kSaturation : (v < -kSaturation ? -kSaturation : v);
}

// Values out of range stick at the nearest int limit instead of wrapping, so "99999999999" at
// scale 1 ends as 2147483647.
int ClampToInt(__int128 v) {
    if (v > INT32_MAX) {
        return INT32_MAX;
    }
    if (v < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int>(v);
}

// Result of CvtFloat before it is clamped to an int.
__int128 ScaledDecimal(const char* text, __int128 scale) {
    // Leading white space and one sign are accepted. Parsing then stops at the first character
    // that doesn't fit, so trailing text is ignored and text without digits yields 0.
    while (IsSpace(*text)) {
        ++text;
    }
    bool negative = false;
    if (*text == '-' || *text == '+') {
        negative = *text == '-';
        ++text;
    }
    __int128 whole = 0;
    for (; IsDigit(*text); ++text) {
        whole = Saturate(whole * 10 + (*text - '0'));
    }
    __int128 fraction = 0;
    __int128 denominator = 1;
    if (*text == '.') {
        // Digits past the 18th cannot change the rounded result of an int.
        for (++text; IsDigit(*text); ++text) {
            // The bound also keeps fraction below 10^18, so multiplying it by the scale can't
            // overflow. Later digits are still consumed but have no effect.
            if (denominator < static_cast<__int128>(1000000000000000000LL)) {
                fraction = fraction * 10 + (*text - '0');
                denominator *= 10;
            }
        }
    }
    // Adding half the denominator before dividing rounds the scaled fraction to nearest. The sign
    // is applied afterwards, so halves move away from zero for a scale that isn't negative:
    // "-1.25" at scale 10 gives 10 + (250 + 50) / 100 = 13, hence -13.
    __int128 result =
        Saturate(Saturate(whole * scale) + (fraction * scale + denominator / 2) / denominator);
    return negative ? -result : result;
}

}  // namespace

// Changes the caller's buffer in place and returns the same pointer, so calls can be nested; null
// comes back as null.
extern "C" char* strtolower(char* text) {
    for (char* p = text; p != nullptr && *p != '\0'; ++p) {
        *p = Lower(*p);
    }
    return text;
}

extern "C" char* strtoupper(char* text) {
    for (char* p = text; p != nullptr && *p != '\0'; ++p) {
        *p = Upper(*p);
    }
    return text;
}

// Compares at most count characters without regard to ASCII case and returns -1, 0 or 1. Null
// counts as an empty string, and a count of zero or less compares equal.
extern "C" int strncmpci(const char* a, const char* b, int count) {
    if (a == nullptr) {
        a = "";
    }
    if (b == nullptr) {
        b = "";
    }
    for (int i = 0; i < count; ++i) {
        // Going through unsigned char makes bytes above 0x7F sort after ASCII whether or not plain
        // char is signed.
        auto ca = static_cast<unsigned char>(Lower(a[i]));
        auto cb = static_cast<unsigned char>(Lower(b[i]));
        // Stops at the end of a, so neither string is read past its NUL. If b ends first, the
        // inequality test below returns 1.
        if (ca == '\0') {
            return cb == '\0' ? 0 : -1;
        }
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
    }
    return 0;
}

// The huge count leaves the terminating NUL as the practical end of the comparison.
extern "C" int strcmpci(const char* a, const char* b) {
    return strncmpci(a, b, INT32_MAX);
}

// strspn yields the index of the first character that isn't a digit, and the text passes if that
// is its NUL. An empty string therefore passes, while null, signs and spaces fail.
extern "C" int DecDigitsOnly(const char* text) {
    return text != nullptr && text[std::strspn(text, "0123456789")] == '\0';
}

// Checks the character set, not the shape: the number and position of dots don't matter, so
// "1.2.3" passes.
extern "C" int DotDecDigitsOnly(const char* text) {
    return text != nullptr && text[std::strspn(text, "0123456789.")] == '\0';
}

// Returns the number times scale, rounded to nearest and clamped; "2.5" with scale 100 gives 250.
extern "C" int CvtFloat(const char* text, int scale) {
    return text == nullptr ? 0 : ClampToInt(ScaledDecimal(text, scale));
}

// Converts a duration and returns 1, or returns 0 and leaves *result untouched when the text is
// refused. The mode sets the unit of the result: '(' gives seconds times scale, ')' seconds and
// '*' minutes. A number without a unit is already in the result's unit. Spaces are dropped first,
// so "1 H 30 M" reads like "1H30M", and empty text gives 0 in these modes.
extern "C" int ConvertUnits(const char* text, int* result, int scale, char mode) {
    if (text == nullptr || result == nullptr) {
        return 0;
    }
    char value[64];
    int length = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (IsSpace(*p)) {
            continue;
        }
        // Leaves the last of the 64 bytes for the NUL; text with more than 63 characters besides
        // white space is refused, not cut.
        if (length == 63) {
            return 0;
        }
        value[length++] = *p;
    }
    value[length] = '\0';

    // A decimal point selects the form with one number and at most one unit letter at its end;
    // combinations such as "1H30M" are handled by the loop further down.
    if (std::strchr(value, '.') != nullptr) {
        char unit = '\0';
        if (length >= 2 && IsLetter(value[length - 1])) {
            unit = Upper(value[--length]);
            value[length] = '\0';
        }
        // With the unit letter removed, whatever remains has to be digits and dots, so signs and
        // inner letters are refused.
        if (!DotDecDigitsOnly(value)) {
            return 0;
        }
        __int128 factor;
        // The factor turns one of the given unit into result units. With mode '(' and scale 10,
        // "1.5M" uses 60 * 10 and gives 900.
        switch (mode) {
            case '(':
                if (unit == '\0') {
                    factor = 1;
                } else if (unit == 'S') {
                    factor = scale;
                } else if (unit == 'M') {
                    factor = static_cast<__int128>(60) * scale;
                } else {
                    return 0;
                }
                break;
            case ')':
                if (unit == '\0' || unit == 'S') {
                    factor = 1;
                } else if (unit == 'M') {
                    factor = 60;
                } else if (unit == 'H') {
                    factor = 3600;
                } else {
                    return 0;
                }
                break;
            case '*':
                // Seconds to minutes is a division, which an integer factor can't express. The
                // value is rounded to whole seconds first and then to minutes: "89.6S" becomes 90,
                // and (90 + 30) / 60 gives 2.
                if (unit == 'S') {
                    *result = ClampToInt((ScaledDecimal(value, 1) + 30) / 60);
                    return 1;
                } else if (unit == '\0' || unit == 'M') {
                    factor = 1;
                } else if (unit == 'H') {
                    factor = 60;
                } else if (unit == 'D') {
                    factor = 1440;
                } else {
                    return 0;
                }
                break;
            default:
                *result = 0;
                return 1;
        }
        *result = ClampToInt(ScaledDecimal(value, factor));
        return 1;
    }

    // Groups of digits each with an optional unit; trailing digits without a
    // unit form the bare number.
    __int128 seconds = 0;
    // Holds the group being read until its unit arrives. What is left after the loop is the
    // trailing number without a unit.
    __int128 digits = 0;
    bool have_digits = false;
    for (const char* p = value; *p != '\0'; ++p) {
        if (IsDigit(*p)) {
            digits = Saturate(digits * 10 + (*p - '0'));
            have_digits = true;
            continue;
        }
        int unit_seconds;
        switch (Upper(*p)) {
            case 'D':
                unit_seconds = 86400;
                break;
            case 'H':
                unit_seconds = 3600;
                break;
            case 'M':
                unit_seconds = 60;
                break;
            case 'S':
                unit_seconds = 1;
                break;
            default:
                return 0;
        }
        // A unit needs its own digits, so "H" and "1HM" are refused.
        if (!have_digits) {
            return 0;
        }
        // Groups simply add up, in any order and with repeats: "1H30M" gives 3600 + 1800 = 5400.
        // Clearing digits afterwards keeps a group from being counted again as the trailing
        // number.
        seconds = Saturate(seconds + digits * unit_seconds);
        digits = 0;
        have_digits = false;
    }
    // The trailing number joins in the result's unit. "1M5" gives 60 * 10 + 5 = 605 for '(' with
    // scale 10, and 60 + 5 = 65 for ')'.
    switch (mode) {
        case '(':
            *result = ClampToInt(Saturate(seconds * scale) + digits);
            break;
        case ')':
            *result = ClampToInt(seconds + digits);
            break;
        // Trailing digits are minutes here, so they are raised to seconds before rounding to the
        // nearest minute: "1M5" gives (60 + 300 + 30) / 60 = 6.
        case '*':
            *result = ClampToInt((seconds + digits * 60 + 30) / 60);
            break;
        default:
            break;
    }
    return 1;
}

// Returns 0 when the word is known and -1 otherwise, the reverse of the 1 and 0 from ConvertUnits.
// Case is ignored, but surrounding spaces are not. OPEN means 0 and CLOSE means 1. A null result
// pointer is allowed and just tests the word.
extern "C" int ConvertBoolean(const char* text, int* result) {
    // Index 0: the words for false, 1: the words for true.
    static const char* const kWords[2][8] = {
        {"0", "OFF", "FALSE", "NO", "OPEN", "OPENED", "DISABLE", "DISABLED"},
        {"1", "ON", "TRUE", "YES", "CLOSE", "CLOSED", "ENABLE", "ENABLED"}};
    // The longest known word has eight characters, so longer text can't match, and this limit is
    // what makes the copy into the nine-byte buffer fit.
    if (text == nullptr || std::strlen(text) >= 9) {
        return -1;
    }
    char word[9];
    std::strcpy(word, text);
    strtoupper(word);
    for (int value = 0; value < 2; ++value) {
        for (const char* candidate : kWords[value]) {
            if (std::strcmp(word, candidate) == 0) {
                if (result != nullptr) {
                    *result = value;
                }
                return 0;
            }
        }
    }
    return -1;
}

// Returns the code at once, without waiting for a key or printing anything.
extern "C" int PressAnyKeyToExit(int code) {
    return code;
}

// Identifies a line by its first five bytes, case included; what follows them is ignored.
extern "C" int GetSktLineID(const char* line) {
    // Makes sure five bytes exist before memcmp reads them; strnlen itself looks no further than
    // five.
    if (line == nullptr || strnlen(line, 5) < 5) {
        return -1;
    }
    // The sign of memcmp tells the search which side of the probed entry the line belongs on,
    // which holds only while the table is sorted by the same byte order.
    return BinarySearch(VO_LINE_TYPES,
                        [line](int probe) { return std::memcmp(line, SktLineIDs[probe], 5); });
}
