/*
 * Builds usage text from a table instead of fixed strings: each row pairs a printf-like format
 * with a list of fills naming the keyword, argument word, number or program name for each
 * conversion. Keyword indexes are resolved while compiling, and a static assertion walks the whole
 * table, so a misspelt option or a mismatched format stops the build. At run time FormatUsageLine
 * expands one row through Append, which cuts the text at the buffer's end. DisplayUsage sends the
 * version text and then runs over the rows, reusing the record's work buffer for each.
 */
#include "vocahelp.h"

#include <cstdio>
#include <cstring>

#include "hostopt.h"
#include "sockclient.h"
#include "vocaclog_keywords.h"

namespace {

// What fills one conversion of a usage line's format.
struct Fill {
    // None must stay first, with value zero: fills left out of a row's braces are zero-initialised
    // and so read as None, which marks the end of the list.
    enum Kind : unsigned char { None, Keyword, ArgWord, Number, Program } kind;
    int value;  // keyword index or number
};

// Prints the option's own spelling. The table is constexpr, so CLAIndex runs while compiling, and
// an unknown option leaves kCLANotKeyword here for FillsMatchFormat to reject.
constexpr Fill K(const char* keyword) {
    return {Fill::Keyword, CLAIndex(keyword)};
}
// Looks up the same index as K, but the kind makes FormatUsageLine print the argWord of that entry
// instead of its keyword.
constexpr Fill A(const char* keyword) {
    return {Fill::ArgWord, CLAIndex(keyword)};
}
// Needs %d in the format, where the other kinds need %s; the ranges such as 0-20160 are printed
// this way.
constexpr Fill N(int number) {
    return {Fill::Number, number};
}
// The value is a placeholder, since the program name comes from the caller at run time.
constexpr Fill P{Fill::Program, 0};

// The -ackwait row is the longest with 11 fills, so each row still ends in at least one None. A
// thirteenth initialiser would not compile, so raise this before adding a longer row.
constexpr int kMaxFills = 12;

struct UsageLine {
    const char* format;
    Fill fills[kMaxFills];
};

// clang-format off
constexpr UsageLine kUsage[kUsageLineCount] = {
    {"usage: %s options", {P}},
    {"Note: specify recipient (one option only)", {}},
    {"  %s %s | %s %s | %s %s | %s %s |",
     {K("-i"), A("-i"), K("-l"), A("-l"), K("-g"), A("-g"), K("-c"), A("-c")}},
    {"  %s %s", {K("-cpl"), A("-cpl")}},
    {"Note: recipient name for %s, %s and %s", {K("-l"), K("-c"), K("-cpl")}},
    {"  %s %s", {K("-name"), A("-name")}},
    {"Note: specify message contents, use %s or multiple %s* options", {K("-mi"), K("-m")}},
    {"  %s %s [0-9 strings] | %s %s |", {K("-mi"), A("-mi"), K("-mr"), A("-mr")}},
    {"  %s | %s | %s | %s | %s | %s |",
     {K("-m"), K("-mc"), K("-md"), K("-ms"), K("-me"), K("-mD")}},
    {"  %s | %s | %s | %s | %s | %s | %s %s",
     {K("-mp"), K("-mP"), K("-mT"), K("-mv"), K("-mV"), K("-mm"), K("-mM"), A("-m")}},
    {"      %s: predefined message with parameter strings", {K("-mi")}},
    {"      %s: relay, %s: default, %s: command, %s: display, %s: speaker",
     {K("-mr"), K("-m"), K("-mc"), K("-md"), K("-ms")}},
    {"      %s: email, %s: device", {K("-me"), K("-mD")}},
    {"      %s: numeric pager, %s: text pager, %s: interactive text pager",
     {K("-mp"), K("-mP"), K("-mT")}},
    {"      %s: voice, %s: interactive voice, %s: modem, %s: interactive modem",
     {K("-mv"), K("-mV"), K("-mm"), K("-mM")}},
    {"  %s %s | %s %s", {K("-response"), A("-response"), K("-replies"), A("-replies")}},
    {"  %s [%s]", {K("-truncate"), A("-truncate")}},
    {"Note: specify ticket, source, remark, priority, delay, waits, holds", {}},
    {"  %s %s  %s %s  %s %s  %s %s",
     {K("-ticket"), A("-ticket"), K("-ticketmask"), A("-ticketmask"), K("-source"),
      A("-source"), K("-remark"), A("-remark")}},
    {"  %s %s", {K("-nodeaddr"), A("-nodeaddr")}},
    {"  %s %d-%d  %s %d-%d  %s %d-%d  %s",
     {K("-priority"), N(1), N(100), K("-delay"), N(0), N(20160), K("-affirm"), N(0), N(100),
      K("-delayrefresh")}},
    {"  %s %d-%d  %s %d-%d  %s %d-%d  %s %s",
     {K("-ackwait"), N(0), N(20160), K("-ondutywait"), N(0), N(20160), K("-releasewait"), N(0),
      N(20160), K("-pwmc"), A("-pwmc")}},
    {"  %s  %s  %s", {K("-hold"), K("-holdifsent"), K("-holdrefresh")}},
    {"Note: specify duplicate/IP checks, tags, security password and access key", {}},
    {"  %s %s  %s %s  %s %s  %s %s",
     {K("-check"), A("-check"), K("-ipcheck"), A("-ipcheck"), K("-cancel"), A("-cancel"),
      K("-cancelnc"), A("-cancelnc")}},
    {"  %s %s  %s %s", {K("-tags"), A("-tags"), K("-filterschedule"), A("-filterschedule")}},
    {"  %s %s  %s %s", {K("-security"), A("-security"), K("-accesskey"), A("-accesskey")}},
    {"Note: specify Vocaro server host, service and connection options", {}},
    {"  %s %s  %s %s  %s %s",
     {K("-host"), A("-host"), K("-service"), A("-service"), K("-connect"), A("-connect")}},
    {"Note: specify user and destination options", {}},
    {"  %s %s  %s %s", {K("-user"), A("-user"), K("-password"), A("-password")}},
    {"  %s %s  %s %s  %s %s  %s %s",
     {K("-n"), A("-n"), K("-an"), A("-an"), K("-ext"), A("-ext"), K("-altext"), A("-altext")}},
    {"  %s %s  %s %s", {K("-hs"), A("-hs"), K("-ahs"), A("-ahs")}},
    {"  %s %s  %s %s  %s %s",
     {K("-pin"), A("-pin"), K("-mailbox"), A("-mailbox"), K("-terminator"), A("-terminator")}},
    {"  %s %s  %s %s  %s %s",
     {K("-command"), A("-command"), K("-port"), A("-port"), K("-relay"), A("-relay")}},
    {"  %s %s  %s %s  %s %s",
     {K("-replyto"), A("-replyto"), K("-to"), A("-to"), K("-subject"), A("-subject")}},
    {"  %s %s  %s %s",
     {K("-notification"), A("-notification"), K("-notificationlog"), A("-notificationlog")}},
    {"  %s %s  %s %s",
     {K("-notificationreply"), A("-notificationreply"), K("-notificationtrap"),
      A("-notificationtrap")}},
    {"  %s %s  %s %s  %s %s",
     {K("-schedule"), A("-schedule"), K("-alternateschedule"), A("-alternateschedule"),
      K("-filter"), A("-filter")}},
    {"  %s %s  %s %s  %s %s",
     {K("-menu"), A("-menu"), K("-strategy"), A("-strategy"), K("-remote"), A("-remote")}},
    {"Note: control/display active alerts/sends", {}},
    {"  %s [%s]  %s [%s]  %s [%s]",
     {K("-ack"), A("-ack"), K("-nak"), A("-nak"), K("-alter"), A("-alter")}},
    {"  %s [%s]  %s %s", {K("-release"), A("-release"), K("-releasealert"), A("-releasealert")}},
    {"  %s [%s]  %s %s  %s %s",
     {K("-clear"), A("-clear"), K("-cleargroup"), A("-cleargroup"), K("-clearalert"),
      A("-clearalert")}},
    {"  %s [%s]  %s [%s]  %s [%s]",
     {K("-show"), A("-show"), K("-showgroup"), A("-showgroup"), K("-showalert"),
      A("-showalert")}},
    {"  %s %s  %s %s  %s %s",
     {K("-thru"), A("-thru"), K("-and"), A("-and"), K("-state"), A("-state")}},
    {"  %s %s  %s %d-%d", {K("-test"), A("-test"), K("-time"), N(0), N(20160)}},
    {"  %s %s", {K("-reply"), A("-reply")}},
    {"Note: write to trail file, obtain status, current values, help and versions", {}},
    {"  %s %s", {K("-writetrail"), A("-writetrail")}},
    {"  %s  %s  %s  %s %s",
     {K("-status"), K("-totals"), K("-update"), K("-terse"), A("-terse")}},
    {"  %s %s", {K("-list"), A("-list")}},
    {"  %s %s  %s %s", {K("-model"), A("-model"), K("-type"), A("-type")}},
    {"  %s  %s", {K("-aliasesonly"), K("-value")}},
    {"  %s %s  %s %s  %s %s  %s %s  %s  %s",
     {K("-port"), A("-port"), K("-analog"), A("-analog"), K("-sensor"), A("-sensor"),
      K("-relay"), A("-relay"), K("-power"), K("-battery")}},
    {"  %s  %s  %s", {K("-help"), K("-version"), K("-versionserver")}},
};
// clang-format on

// Every conversion of a format has a fill of the matching type, every fill a
// conversion, and every keyword exists.
constexpr bool FillsMatchFormat(const UsageLine& line) {
    // Number of fills used so far, which is also the index of the next one.
    int next = 0;
    for (const char* p = line.format; *p != '\0'; ++p) {
        if (*p != '%') {
            continue;
        }
        // Moves to the letter after the percent sign. A format ending in a lone percent sign stops
        // at the NUL here, which matches neither letter below, so the loop does not run past the
        // end.
        ++p;
        // Must come before the indexing below: a thirteenth conversion is refused rather than read
        // beyond the array.
        if (next == kMaxFills) {
            return false;
        }
        const Fill& fill = line.fills[next++];
        bool text =
            fill.kind == Fill::Keyword || fill.kind == Fill::ArgWord || fill.kind == Fill::Program;
        // Only plain %s and %d pass. Widths, flags and a doubled percent sign are refused, because
        // FormatUsageLine skips exactly one character after the sign.
        if (!((*p == 's' && text) || (*p == 'd' && fill.kind == Fill::Number))) {
            return false;
        }
        // Tested only for the two keyword kinds, as a Number may hold any value, including the one
        // that means no keyword.
        if ((fill.kind == Fill::Keyword || fill.kind == Fill::ArgWord) &&
            fill.value == kCLANotKeyword) {
            return false;
        }
    }
    // A fill left over means the format has too few conversions. Looking at the next one is
    // enough, because fills are listed without gaps: after 11 conversions, fills[11] has to be
    // None.
    return next == kMaxFills || line.fills[next].kind == Fill::None;
}

constexpr bool AllLinesMatch() {
    for (const UsageLine& line : kUsage) {
        if (!FillsMatchFormat(line)) {
            return false;
        }
    }
    return true;
}
// FormatUsageLine repeats none of these checks and indexes the fills and CLAKeywords directly, so
// it depends on this assertion.
static_assert(AllLinesMatch());

// Appends text to buffer[*len], keeping room for the terminating NUL.
void Append(char* buffer, size_t size, size_t* len, const char* text, size_t n) {
    // Needs size of at least 1 and *len of at most size - 1, or the unsigned subtraction wraps.
    // With size 10 and *len 7 the room is 2, so a text of 5 adds 2 characters and leaves byte 9
    // for the NUL.
    size_t room = size - 1 - *len;
    size_t take = n < room ? n : room;
    std::memcpy(buffer + *len, text, take);
    *len += take;
}

}  // namespace

int FormatUsageLine(int line, const char* program, char* buffer, size_t size) {
    if (line < 1 || line > kUsageLineCount) {
        return -1;
    }
    // Without this, size - 1 in Append would wrap to a huge room. The line number is checked
    // first, so a bad one gives -1 even for an empty buffer.
    if (size == 0) {
        return 0;
    }
    const UsageLine& usage = kUsage[line - 1];
    size_t len = 0;
    int next = 0;
    for (const char* p = usage.format; *p != '\0'; ++p) {
        if (*p != '%') {
            Append(buffer, size, &len, p, 1);
            continue;
        }
        // Skips the conversion letter without looking at it; the kind of the fill alone decides
        // what is printed.
        ++p;
        const Fill& fill = usage.fills[next++];
        const char* text = "";
        // A 32-bit int needs at most 11 characters and a NUL. The array lives for one pass of the
        // loop, so the text has to be appended before the pass ends.
        char number[16];
        switch (fill.kind) {
            case Fill::Keyword:
                text = CLAKeywords[fill.value].keyword;
                break;
            case Fill::ArgWord:
                text = CLAKeywords[fill.value].argWord;
                break;
            case Fill::Program:
                text = program != nullptr ? program : "";
                break;
            case Fill::Number:
                std::snprintf(number, sizeof number, "%d", fill.value);
                text = number;
                break;
            // Not reached for a checked table; it keeps the switch complete and would print
            // nothing.
            case Fill::None:
                break;
        }
        Append(buffer, size, &len, text, std::strlen(text));
    }
    // The line feed goes through Append as well, so a line that fills the buffer loses it.
    Append(buffer, size, &len, "\n", 1);
    buffer[len] = '\0';
    return static_cast<int>(len);
}

// The caller sets the record's Output beforehand. Whatever message the work buffer held is
// overwritten.
void DisplayUsage(const char* version, const char* program, VocaroClient* record) {
    WriteClientData(version, record);
    for (int line = 1; line <= kUsageLineCount; ++line) {
        // The result is not tested because the loop bounds keep the line number within 1 to
        // kUsageLineCount.
        FormatUsageLine(line, program, record->WorkBuffer, sizeof record->WorkBuffer);
        WriteClientData(record->WorkBuffer, record);
    }
}
