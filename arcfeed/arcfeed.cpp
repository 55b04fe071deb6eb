// arcfeed: puts every event of the hypocentre archive files named on standard
// input onto a transport ring as one TYPE_HYP2000ARC message.
//
//   arcfeed <ring_name> <module_id>   < list of file names

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "ewconfig.h"
#include "transport.h"

namespace {

// A message is complete once it reaches this many bytes, even without its
// closing line.
constexpr std::size_t kMessageLimit = 56699;
// Longest line kept; the rest of a longer line is cut off and reported.
constexpr std::size_t kLineMax = 4096;
// Longest file name accepted; longer names are reported and skipped.
constexpr std::size_t kNameMax = 4095;

// Reads one line without its line end (LF, or CR LF) into line. False at the
// end of the file with nothing read. *cut tells whether the line was longer
// than kLineMax.
bool ReadLine(std::FILE* f, std::string* line, bool* cut) {
    line->clear();
    *cut = false;
    int c = std::getc(f);
    if (c == EOF)
        return false;
    for (; c != EOF && c != '\n'; c = std::getc(f)) {
        if (line->size() < kLineMax) {
            line->push_back(static_cast<char>(c));
        } else {
            *cut = true;
        }
    }
    if (!*cut && !line->empty() && line->back() == '\r')
        line->pop_back();
    return true;
}

// Reads the next blank-separated word; false at the end of input. *too_long
// tells whether it exceeded kNameMax (then only its start is kept).
bool ReadWord(std::string* word, bool* too_long) {
    word->clear();
    *too_long = false;
    int c;
    while ((c = std::getchar()) != EOF && std::isspace(c)) {
    }
    if (c == EOF)
        return false;
    for (; c != EOF && !std::isspace(c); c = std::getchar()) {
        if (word->size() < kNameMax) {
            word->push_back(static_cast<char>(c));
        } else {
            *too_long = true;
        }
    }
    return true;
}

// Closes an event: a short line beginning with "$", at least the third line.
bool EndsEvent(const std::string& line, int line_count) {
    return line.size() < 75 && !line.empty() && line[0] == '$' && line_count >= 3;
}

// What became of the names read from standard input.
struct Tally {
    int files = 0;         // names read
    int events = 0;        // messages put
    int unopened = 0;      // files that could not be opened
    int unread = 0;        // files that opened but could not be read
    int unput = 0;         // messages the ring refused
    int overlong = 0;      // names too long to open
    int empty = 0;         // files that held no complete event
    int unterminated = 0;  // last events dropped for want of their "$" line

    bool Failed() const { return unopened + unread + unput + overlong > 0; }
};

// "1 file", "3 files".
std::string Count(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// One line: what was read and put, then each kind of trouble that happened.
std::string Summary(const Tally& t) {
    std::string line = "arcfeed: " + Count(t.files, "file", "files") + ", " +
                       Count(t.events, "event", "events") + " put";
    auto add = [&line](int n, const char* one, const char* many, const char* what) {
        if (n > 0) {
            line += ", " + Count(n, one, many) + " " + what;
        }
    };
    add(t.unopened, "file", "files", "could not be opened");
    add(t.unread, "file", "files", "could not be read");
    add(t.overlong, "name", "names", "too long skipped");
    add(t.unput, "event", "events", "could not be put");
    add(t.empty, "file", "files", "held no event");
    add(t.unterminated, "unterminated event", "unterminated events", "dropped");
    return line;
}

void FeedFile(std::FILE* f, const char* name, SHM_INFO* region, const MSG_LOGO* logo,
              Tally* tally) {
    std::string msg;
    std::string line;
    msg.reserve(kMessageLimit + kLineMax + 1);
    int messages = 0;
    int read_errno = 0;
    for (bool at_end = false; !at_end;) {
        msg.clear();
        int line_count = 0;
        bool complete = false;
        while (msg.size() < kMessageLimit) {
            bool cut = false;
            if (!ReadLine(f, &line, &cut)) {
                read_errno = errno;
                at_end = true;
                break;
            }
            if (cut) {
                std::printf("arcfeed: line longer than %zu characters cut in <%s>\n", kLineMax,
                            name);
            }
            msg += line;
            msg += '\n';
            if (EndsEvent(line, ++line_count)) {
                complete = true;
                break;
            }
        }
        if (at_end && !complete) {
            // An unterminated last event is dropped; say so when it had lines.
            if (line_count > 0) {
                std::printf("arcfeed: unterminated last event dropped in <%s>\n", name);
                ++tally->unterminated;
            }
            break;
        }
        ++messages;
        if (tport_putmsg(region, logo, static_cast<long>(msg.size()), msg.data()) != PUT_OK) {
            std::printf("arcfeed: Error writing msg to transport ring.\n");
            ++tally->unput;
        } else {
            ++tally->events;
        }
        std::fflush(stdout);
        sleep_ew(100);
    }
    if (std::ferror(f)) {
        // A folder, for one, opens but cannot be read.
        std::printf("arcfeed: error reading file <%s>: %s\n", name, std::strerror(read_errno));
        ++tally->unread;
    } else if (messages == 0) {
        std::printf("arcfeed: no event in <%s>\n", name);
        ++tally->empty;
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "Usage:   arcfeed <ring_name> <module_id>\n");
        std::fprintf(stderr, "Example: arcfeed HYPO_RING MOD_EQPROC\n");
        return 0;
    }
    long key = GetKey(argv[1]);
    if (key == -1) {
        std::fprintf(stderr, "arcfeed: Invalid ring name: %s; exiting!\n", argv[1]);
        return -1;
    }
    MSG_LOGO logo;
    if (GetLocalInst(&logo.instid) != 0) {
        std::fprintf(stderr, "arcfeed: error getting local installation id; exiting!\n");
        return -1;
    }
    if (GetModId(argv[2], &logo.mod) != 0) {
        std::fprintf(stderr, "arcfeed: Invalid module name: %s; exiting!\n", argv[2]);
        return -1;
    }
    if (GetType("TYPE_HYP2000ARC", &logo.type) != 0) {
        std::fprintf(stderr, "arcfeed: Invalid message type <TYPE_HYP2000ARC>; exiting!\n");
        return -1;
    }
    SHM_INFO region{};
    if (tport_attach(&region, key) != 0) {
        std::fprintf(stderr, "arcfeed: cannot attach to ring %s: %s; exiting!\n", argv[1],
                     tport_error());
        return -1;
    }

    std::string name;
    bool too_long = false;
    Tally tally;
    while (ReadWord(&name, &too_long)) {
        ++tally.files;
        if (too_long) {
            std::printf("arcfeed: file name longer than %zu characters skipped <%.64s...>\n",
                        kNameMax, name.c_str());
            ++tally.overlong;
            continue;
        }
        std::FILE* f = std::fopen(name.c_str(), "r");
        if (f == nullptr) {
            std::printf("arcfeed: error opening file <%s>\n", name.c_str());
            std::fflush(stdout);
            ++tally.unopened;
            continue;
        }
        FeedFile(f, name.c_str(), &region, &logo, &tally);
        std::fclose(f);
    }
    tport_detach(&region);
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", Summary(tally).c_str());
    return tally.Failed() ? 1 : 0;
}
