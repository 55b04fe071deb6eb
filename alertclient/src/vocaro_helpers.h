/* Name tables, text and number conversions, line types, system call names,
 * file and system-log helpers of the alert client library.
 *
 * The library's own objects and its tests use these; they are not part of the
 * installed interface (vocaro.h), and the shared library does not export them.
 *
 * Every function has C linkage. Texts are NUL-terminated 8-bit strings;
 * case-insensitive comparisons fold ASCII only. Functions that report a
 * failing system call take a call-name output (may be null) that is set to
 * VO_CallNames[VO_CALL_NONE] (the empty name) first and to the failing call's
 * name on failure.
 */
#ifndef VOCARO_HELPERS_H
#define VOCARO_HELPERS_H

#include <stdint.h>

#include "vocaro.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Name tables ------------------------------------------------------- */

#define VO_SECTION_ROWS 32
#define VO_SECTION_ALL 26
typedef struct {
    const char* Singular;
    const char* Plural;
} VoSectInfo;
/* Sections 0..26 (26 is "All"); rows 27..31 are empty. */
extern const VoSectInfo SectInfo[VO_SECTION_ROWS];
/* The 27 section numbers in the order of their plural names. */
extern const int16_t SortedNametables[27];

typedef struct {
    const char* Name;
    int32_t Code;
} VoTypeInfo;
#define VO_TYPE_ROWS 15
extern const VoTypeInfo TypeInfo[VO_TYPE_ROWS];
/* The 13 searchable device types (rows 13 "Default" and 14 "Unknown" are not). */
extern const int16_t SortedTypeNames[13];

typedef struct {
    const char* Name;
    const char* Description;
} VoModelInfo;
#define VO_MODEL_ROWS 11
extern const VoModelInfo ModelInfo[VO_MODEL_ROWS];
extern const int16_t SortedModelNames[VO_MODEL_ROWS];

#define VO_PWMC_COUNT 15
typedef struct {
    const char* Name;
    int16_t Row;  /* option row: WIOptions when Time is set, else IOptions */
    int16_t Time; /* 1 when the value is a time in minutes */
    int16_t Flag;
} VoPWMCInfo;
extern const VoPWMCInfo PWMCInfo[VO_PWMC_COUNT];
extern const int32_t DfltPWMC[VO_PWMC_COUNT];
extern const int16_t SortedPWMCNames[VO_PWMC_COUNT];

extern const char* const TestOpNames[8];
extern const char* const ParityNames[3];

typedef struct {
    const char* Name;
    int32_t Bit;
} VoSwitchOpInfo;
/* TRAIL, EVENT, LOG, then an empty row that ends the table. */
extern const VoSwitchOpInfo SwitchOpInfo[4];

#define VO_PROTOCOL_ROWS 25
typedef struct {
    const char* Name;
    const char* AltName;
} VoProtocolInfo;
extern const VoProtocolInfo ProtocolInfo[VO_PROTOCOL_ROWS];

#define VO_SEND_STATUS_COUNT 17
extern const char* const SendStatusNames[VO_SEND_STATUS_COUNT];
/* The first 16 send states in name order. */
extern const int16_t SortedSendStatusNames[16];

extern const int32_t ConfSpeeds[11];   /* closed by 0 */
extern const char AnalogUnitsChars[4]; /* 'C', 'F', '%', '?' (not a string) */
extern const char ValidDialCmdsChars[];

/* Lookups: the number for a name (case ignored), or -1 when not found. */
int SectionNumber(const char* name); /* plural, singular, or "Plural.entry" */
int ModelNumber(const char* name);
int TypeNumber(const char* name);
int PWMCNumber(const char* name);
int SendStatusNumber(const char* name);
int TestNumber(const char* name);
int ParityNumber(const char* name);
int SwitchNumber(const char* name);
/* Row first..last (inclusive, within 0..20) whose name or second name is
 * name; 0 when none matches. */
int ProtocolNumber(const char* name, int first, int last);

/* ---- Text and numbers -------------------------------------------------- */

/* BitMask[n] == 0x80000000 >> n. */
extern const uint32_t BitMask[32];

/* Change text in place; return it (null stays null). */
char* strtolower(char* text);
char* strtoupper(char* text);
/* Case-insensitive comparison: -1, 0 or 1. */
int strcmpci(const char* a, const char* b);
int strncmpci(const char* a, const char* b, int count);
/* 1 when text holds only "0123456789" (DotDecDigitsOnly: also "."); the empty
 * text passes, a null text does not. */
int DecDigitsOnly(const char* text);
int DotDecDigitsOnly(const char* text);
/* Decimal text times scale, rounded to the nearest whole number. */
int CvtFloat(const char* text, int scale);
/* Reads a time value with units into *result. Modes: '(' scaled seconds,
 * ')' seconds, '*' minutes. 1 on success, 0 on bad input. */
int ConvertUnits(const char* text, int* result, int scale, char mode);
/* Yes/no words: *result 0 or 1 and the return 0; -1 when not a yes/no word. */
int ConvertBoolean(const char* text, int* result);
/* Returns code; nothing waits on this platform. */
int PressAnyKeyToExit(int code);

/* Line types: five-character prefixes of server and client lines. */
#define VO_LINE_TYPES 18
#define VO_LINE_ERROR 5
#define VO_LINE_EXIT 9
#define VO_LINE_WARN 17
extern const char* const SktLineIDs[VO_LINE_TYPES];
/* Index of the line's first five characters, -1 when not a line type. */
int GetSktLineID(const char* line);

/* System call names used in error lines. */
enum VoCallId {
    VO_CALL_NONE,
    VO_CALL_ACCEPT,
    VO_CALL_BIND,
    VO_CALL_CALLOC,
    VO_CALL_CFISETSPEED,
    VO_CALL_CFOSETSPEED,
    VO_CALL_CLOSE,
    VO_CALL_CONNECT,
    VO_CALL_DUP2,
    VO_CALL_SELECT_EXCEPTION,
    VO_CALL_EXECV,
    VO_CALL_FCLOSE,
    VO_CALL_FCNTL_GETFL,
    VO_CALL_FCNTL_SETFD_CLOEXEC,
    VO_CALL_FCNTL_SETFL,
    VO_CALL_FCNTL_SETLK_UNLCK,
    VO_CALL_FCNTL_SETLK_WRLCK,
    VO_CALL_FCNTL_GETLK_WRLCK,
    VO_CALL_FCONTROL,
    VO_CALL_FDEVICECONTROL,
    VO_CALL_FDOPEN,
    VO_CALL_FGETS,
    VO_CALL_FOPEN,
    VO_CALL_FORK,
    VO_CALL_FPATHCONF_MAX_CANON,
    VO_CALL_FPATHCONF_VDISABLE,
    VO_CALL_FPRINTF,
    VO_CALL_FPUTS,
    VO_CALL_FREOPEN_STDIN,
    VO_CALL_FREOPEN_STDOUT,
    VO_CALL_FREOPEN_STDERR,
    VO_CALL_FSCANF,
    VO_CALL_FSEEK,
    VO_CALL_FSYNC,
    VO_CALL_FTELL,
    VO_CALL_FTRUNCATE,
    VO_CALL_FWRITE,
    VO_CALL_GETPEERNAME,
    VO_CALL_GETSOCKNAME,
    VO_CALL_IOCTL_TCFLSH,
    VO_CALL_IOCTL_TCGETA,
    VO_CALL_IOCTL_TCGETX,
    VO_CALL_IOCTL_MCGETA,
    VO_CALL_IOCTL_TIOCMGET,
    VO_CALL_IOCTL_UIOCTTSTAT,
    VO_CALL_IOCTL_TCSETA,
    VO_CALL_IOCTL_TCSETX,
    VO_CALL_IOCTL_MCSETA,
    VO_CALL_IOCTL_TIOCMSET,
    VO_CALL_IOCTL_TCCLRDTR,
    VO_CALL_IOCTL_TCSETDTR,
    VO_CALL_IOCTL_TCXONC,
    VO_CALL_IOCTL_UIOCNOMODEM,
    VO_CALL_IOCTL_UIOCMODEM,
    VO_CALL_IOCTL_UIOCEMODEM,
    VO_CALL_IOCTL_UIOCDTRFLOW,
    VO_CALL_IOCTL_UIOCNOFLOW,
    VO_CALL_IOCTL_UIOCFLOW,
    VO_CALL_KILL,
    VO_CALL_LISTEN,
    VO_CALL_LOCKF_TLOCK,
    VO_CALL_LOCKF_ULOCK,
    VO_CALL_LSEEK,
    VO_CALL_MALLOC,
    VO_CALL_MKFIFO,
    VO_CALL_MMAP,
    VO_CALL_MUNMAP,
    VO_CALL_OPEN,
    VO_CALL_OPENDIR,
    VO_CALL_PIPE,
    VO_CALL_READ,
    VO_CALL_READDIR,
    VO_CALL_REALLOC,
    VO_CALL_RECV,
    VO_CALL_RENAME,
    VO_CALL_SELECT,
    VO_CALL_SEND,
    VO_CALL_SETSID,
    VO_CALL_SETSOCKOPT_SO_DEBUG,
    VO_CALL_SETSOCKOPT_SO_RCVTIMEO,
    VO_CALL_SETSOCKOPT_SO_REUSEADDR,
    VO_CALL_SETSOCKOPT_TCP_NODELAY,
    VO_CALL_SHUTDOWN,
    VO_CALL_SIGACTION,
    VO_CALL_SIGNAL,
    VO_CALL_SOCKET,
    VO_CALL_STAT,
    VO_CALL_TCDRAIN,
    VO_CALL_TCFLOW_TCOON,
    VO_CALL_TCFLUSH_TCIFLUSH,
    VO_CALL_TCGETATTR,
    VO_CALL_TCSETATTR,
    VO_CALL_UNLINK,
    VO_CALL_WRITE,
    VO_CALL_COUNT
};
extern const char* const VO_CallNames[VO_CALL_COUNT];

/* ---- Files and system log ---------------------------------------------- */

/* VO_OpenFile options. */
#define VO_OPEN_STDIN 0x1    /* duplicate onto standard input */
#define VO_OPEN_STDOUT 0x2   /* ... standard output */
#define VO_OPEN_STDERR 0x4   /* ... standard error */
#define VO_OPEN_USE_STD 0x8  /* close the opened descriptor, use the standard one */
#define VO_OPEN_CLOEXEC 0x10 /* close on exec */
#define VO_OPEN_LOCK 0x20    /* whole-file write lock, no waiting */
#define VO_OPEN_SIZE 0x40    /* report the file size */
/* VO_CloseFile options. */
#define VO_CLOSE_UNLOCK 0x1

/* open(2) with the options above; the descriptor or -1. size may be null. */
int VO_OpenFile(const char* path, int flags, int mode, int options, long* size, const char** call);
/* Closes *fd (-1 is fine) and sets it to -1; 0 or -1. */
int VO_CloseFile(int* fd, int options, const char** call);
/* Bytes read; 0 when the read would block, -1 on failure. */
long VO_ReadFile(int fd, void* buffer, long count, const char** call);
/* Bytes written or -1. */
long VO_WriteFile(int fd, const void* buffer, long count, const char** call);
/* New offset or -1; origin is SEEK_SET, SEEK_CUR or SEEK_END. */
long VO_SeekFile(int fd, long offset, int origin, const char** call);
/* Cuts the file to length 0; 0 or -1. */
int VO_TruncateFile(int fd, const char** call);
/* Flushes the file to disk; 0 or -1. */
int VO_SyncFile(int fd, const char** call);
/* Removes path; a missing path counts as success. 0 or -1. */
int VO_DeleteFile(const char* path, const char** call);
/* Moves old_path to new_path, replacing new_path; 0 or -1. */
int VO_RenameFile(const char* old_path, const char* new_path, const char** call);
/* The file's mode bits (type and permissions), or -1 when it does not exist. */
int VO_FileExists(const char* path);

/* One system-log entry (facility daemon, with the process id) under identity:
 * LOG_ERR for line type VO_LINE_ERROR, LOG_WARNING for VO_LINE_WARN, else
 * LOG_INFO; the entry is the line type text, a blank and text, or text alone
 * for line type -1. The first argument is not used. */
void WriteSyslog(void* unused, const char* identity, int line_type, const char* text);

#ifdef __cplusplus
}
#endif

#endif /* VOCARO_HELPERS_H */
