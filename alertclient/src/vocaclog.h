// Command-line reader of the alert client: the keyword vocabulary, the value
// readers, the environment and the consistency rules that turn a command line
// into the request record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "hostopt.h"
#include "vocaclog_keywords.h"
#include "vocarorec.h"

// Keyword index of the text by binary search, kCLANotKeyword when it is none.
int GetCLAKeyword(const char* text);

// Reads the options argv[1..argc-1] into the record. With `init` the record is
// cleared and the environment read first, and the result of CheckCLParms is
// returned; otherwise 0 after the last option. `allowStdin` lets "~stdin"
// stand for a line of standard input. Returns 0 or an error code whose
// message is in the record's work buffer.
int GetCLParms(int argc, char* const argv[], int init, int allowStdin, VocaroClient* record,
               const char* host, const char* service, const char* source, int tries, int pause,
               int timer, int wait, int nameWait);

// Splits a command string into words. `buffer` receives the words and must
// hold size + 1 bytes; `vector` must hold maxWords + 1 entries. vector[0] is
// "vocaroc" and the vector is closed by a null entry. Returns 0, 50 (command
// longer than size) or 51 (more than maxWords words, counting vector[0]).
int ParseCLParms(const char* command, char* buffer, size_t size, int maxWords, int* count,
                 char* vector[], VocaroClient* record);

// Consistency rules; sets the record's action (0 nothing to send, 2 send,
// 3 wait on the held connection). Returns 0 or an error code.
int CheckCLParms(VocaroClient* record);

// Reads the VOCARO* environment variables into the record. Returns 0, 21 or 42.
int GetCLClientEnv(VocaroClient* record, const char* host, const char* service, const char* source,
                   int tries, int pause, int timer, int wait, int nameWait);

// A present variable's decimal value replaces *field; when absent, *field
// takes the default only if it is 0.
void GetEnvNumber(const char* name, int32_t defaultValue, int32_t* field);

// Copies the variable, trimmed, into dest (maxLength + 1 bytes). When absent,
// text already in dest is kept, else the default is used. Returns 1, or 0 with
// error 21 in errorBuffer when the text is longer than maxLength.
int GetCLEnvString(const char* name, const char* defaultValue, size_t maxLength, char* dest,
                   char* errorBuffer);

// As GetCLEnvString into an allocated copy that replaces (and frees) *copy;
// when absent an existing copy is kept, else the default is copied. Returns 1,
// or 0 with error text 45 in errorBuffer when allocation fails.
int GetCLMallocEnvString(const char* name, const char* defaultValue, char** copy,
                         char* errorBuffer);

// Text helpers on a pointer and a length.
void StripBlanks(const char** text, size_t* length);
void StripCommas(const char** text, size_t* length);
void StripQuotes(const char** text, size_t* length);

// Value readers. Each looks at argv[*index + 1] onwards, advances *index past
// the words it consumes and returns 0 or an error code (message in
// errorBuffer, kWorkBufferSize bytes).
int MakeInt(int keyword, char* errorBuffer, int32_t* dest, int32_t min, int32_t max,
            int32_t defaultValue, int* index, int argc, char* const argv[]);
int MakeString(int keyword, char* errorBuffer, std::string* dest, int minLength, int maxLength,
               bool strip, const char* brackets, bool* bracketed, int* index, int argc,
               char* const argv[]);
int MakeExtdString(int keyword, char* errorBuffer, std::string* dest, int minLength, int maxLength,
                   bool strip, bool allowStdin, int truncateLength, bool truncateOptions,
                   int* index, int argc, char* const argv[]);

struct CLListLimits {
    int minItem;
    int maxItem;
    int maxTotal;  // 0: no limit
    int minCount;
    int maxCount;  // 0: no limit
    bool strip;
    bool split;  // split words at blanks, tabs and commas
};
// Builds items each closed by a NUL; *dest holds them without the closing NUL
// of the list.
int MakeStringList(int keyword, char* errorBuffer, std::string* dest, const CLListLimits& limits,
                   int* index, int argc, char* const argv[]);
