// ringtool: the operator's way into the rings. See Usage() for the commands.

#include <signal.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <boost/beast/core/detail/base64.hpp>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ewconfig.h"
#include "foundations/dtkBasicUtilities.h"
#include "installation/RingPermission.h"
#include "transport.h"

namespace {

// Goes to standard output when help is asked for. On a command line mistake, Usage() puts it after
// the reason instead, and main prints both on standard error.
constexpr const char* kUsage =
    "usage: ringtool create RING SIZE_KB\n"
    "       ringtool create --startstop FILE\n"
    "       ringtool create --flag-ring [--layout counted|sorted]\n"
    "       ringtool list\n"
    "       ringtool put RING --inst I --mod M --type T [TEXT]\n"
    "       ringtool sniff RING [--inst I] [--mod M] [--type T] [--count N]\n"
    "                           [--timeout SECONDS] [--json]\n"
    "       ringtool flush RING\n"
    "       ringtool terminate RING [--clear]\n"
    "       ringtool remove RING | --all\n"
    "RING is a ring name from the installation's name files (EW_PARAMS) or a key number;\n"
    "I, M and T are names or numbers 0-255; a relative FILE is in EW_PARAMS.\n"
    "Rings are in the format KV_RING_FORMAT names: earthworm (the default) or own.\n"
    "The flag ring is made in Earthworm 7.10's counted layout unless --layout or\n"
    "KV_FLAG_LAYOUT says sorted.\n";

// The division rounds down, so the byte size CreateRing works out from an accepted number of
// kilobytes cannot exceed TPORT_MAX_SIZE.
constexpr long kMaxSizeKb = TPORT_MAX_SIZE / 1024;

// A failure that ends the command: one line on standard error.
struct Error {
    std::string text;
    // Becomes the exit status of the program: 1 for a command that failed, 2 when Usage() finds
    // fault with the command line.
    int status = 1;
};

// Throws instead of calling exit, so the destructors of the caller's objects still run. Because it
// never returns, callers may use a value straight after the check that led here.
[[noreturn]] void Usage(const std::string& why) {
    throw Error{why + "\n" + kUsage, 2};
}

// A whole decimal number within [lo, hi], or nothing.
std::optional<long> Number(const std::string& text, long lo, long hi) {
    // Only digits pass, so "-1", "+5" and " 5" give nothing, while "007" gives 7. The limit of 18
    // digits keeps the value inside a 64-bit long, so strtol below cannot overflow and needs no
    // errno check.
    if (text.empty() || text.size() > 18 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    long value = std::strtol(text.c_str(), nullptr, 10);
    if (value < lo || value > hi)
        return std::nullopt;
    return value;
}

// A number is tried before a name: "1000" is key 1000 without any lookup. Digits above INT_MAX are
// not taken as a key and go on to the name lookup. A negative answer from GetKey means the name is
// unknown.
long RingKey(const std::string& ring) {
    if (std::optional<long> key = Number(ring, 0, INT_MAX))
        return *key;
    long key = GetKey(ring.c_str());
    if (key < 0)
        throw Error{"unknown ring name: " + ring};
    return key;
}

// A key may have no name in the name files; the table in List then shows "-" so that its columns
// stay filled.
std::string RingLabel(long key) {
    const char* name = GetKeyName(key);
    return name != nullptr ? name : "-";
}

// A logo part by name or number.
unsigned char LogoPart(const std::string& text, const char* kind,
                       int (*lookup)(const char*, unsigned char*)) {
    // Numbers win over names here too. "300" is outside 0-255, so it is looked up as a name and
    // normally ends in the error below, which uses kind only for its wording.
    if (std::optional<long> n = Number(text, 0, 255))
        return static_cast<unsigned char>(*n);
    unsigned char id = 0;
    if (lookup(text.c_str(), &id) != 0)
        throw Error{std::string("unknown ") + kind + ": " + text};
    return id;
}

// Holds a ring for the length of one command. If the constructor throws, the destructor does not
// run, so a failed attach is not followed by a detach. On a later throw the error text is already
// built when the destructor makes its ring calls, so they cannot change the message.
struct Attachment {
    SHM_INFO region{};
    std::string ring;
    Attachment(long key, const std::string& label) : ring(label) {
        if (tport_attach(&region, key) != 0)
            throw Error{"ring " + ring + ": " + tport_error()};
    }
    ~Attachment() {
        tport_detach(&region);
        tport_flag_forget(static_cast<int>(getpid()));  // a look at a ring is no module
    }
    // A copy would detach the same region a second time.
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;
};

// Options after the positional words: --name VALUE or --flag.
struct Options {
    // Positional words in the order given; options may stand before, between or after them.
    std::vector<std::string> words;
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<std::string> flags;

    // Sorts the arguments from index first on into the three lists. The callers pass 2, which
    // skips the program name and the command. An option in neither list of names ends the command
    // through Usage().
    Options(int argc, char** argv, int first, const std::vector<std::string>& with_value,
            const std::vector<std::string>& without_value) {
        for (int i = first; i < argc; ++i) {
            std::string a = argv[i];
            // A bare "--" and anything with a single dash count as positional words. There is no
            // "--name=value" form: "--inst=5" is looked up under the name "inst=5" and refused.
            if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
                std::string name = a.substr(2);
                if (std::find(with_value.begin(), with_value.end(), name) != with_value.end()) {
                    if (i + 1 >= argc)
                        Usage("option " + a + " needs a value");
                    // The next argument is taken as the value whatever it looks like, so "--mod
                    // --type" gives mod the value "--type". The increment keeps the loop from
                    // reading it again.
                    values.emplace_back(name, argv[++i]);
                } else if (std::find(without_value.begin(), without_value.end(), name) !=
                           without_value.end()) {
                    flags.push_back(name);
                } else {
                    Usage("unknown option " + a);
                }
            } else {
                words.push_back(a);
            }
        }
    }
    // When an option is repeated the first one counts: "--inst 1 --inst 2" gives "1".
    std::optional<std::string> Value(const std::string& name) const {
        for (const auto& [n, v] : values) {
            if (n == name)
                return v;
        }
        return std::nullopt;
    }
    bool Flag(const std::string& name) const {
        return std::find(flags.begin(), flags.end(), name) != flags.end();
    }
    // Both bounds are inclusive. The text in what is the reason shown above the usage lines.
    void ExpectWords(std::size_t lo, std::size_t hi, const char* what) const {
        if (words.size() < lo || words.size() > hi)
            Usage(what);
    }
};

void CreateRing(long key, const std::string& label, long size_kb) {
    SHM_INFO region{};
    if (tport_create(&region, size_kb * 1024, key) != 0) {
        throw Error{"ring " + label + ": " + tport_error()};
    }
    // Only this program's hold on the ring is given up; the ring itself has to outlast the
    // command.
    tport_detach(&region);
    std::printf("created ring %s (key %ld, %ld KB)\n", label.c_str(), key, size_kb);
}

long SizeKb(const std::string& text) {
    // Zero is refused as well as anything above kMaxSizeKb, so CreateRing gets a size of at least
    // 1024 bytes from here.
    std::optional<long> kb = Number(text, 1, kMaxSizeKb);
    if (!kb)
        throw Error{"bad ring size: " + text + " (whole kilobytes, 1 to " +
                    std::to_string(kMaxSizeKb) + ")"};
    return *kb;
}

// Every "Ring NAME SIZE_KB" line of a startstop file, named as the installation names its
// files: relative to EW_PARAMS, an absolute name as written.
int CreateFromStartstop(const std::string& name) {
    const char* params = std::getenv("EW_PARAMS");
    const std::string path =
        std::filesystem::absolute(korvane::ParamsPath(params != nullptr ? params : "", name))
            .lexically_normal();
    std::ifstream in(path);
    if (!in) {
        // Saved first, because building the message may itself change errno.
        const int error = errno;
        throw Error{"cannot read startstop file " + path + ": " + std::strerror(error)};
    }
    int created = 0;
    int failed = 0;
    std::string line;
    while (std::getline(in, line)) {
        // Without a "#", find returns npos and substr keeps the whole line. A "#" cuts the line
        // wherever it stands, even between quotes.
        line = line.substr(0, line.find('#'));
        // The three fields are indexed without a size check, so this relies on SplitFields giving
        // back three entries even for a blank or short line.
        std::vector<std::string> f = korvane::SplitFields(line, 3);
        // The length test makes this a match of the whole word in any case: "RING" passes, "nRing"
        // does not.
        if (f[0].size() != 4 || strncasecmp(f[0].c_str(), "ring", 4) != 0)
            continue;
        try {
            // The name and the size are both checked before CreateRing is entered, so a bad line
            // creates nothing.
            CreateRing(RingKey(f[1]), f[1], SizeKb(f[2]));
            ++created;
        } catch (const Error& e) {
            // A bad line is reported and counted here, and the loop goes on, so one mistake does
            // not keep the other rings from being made. The exit status still becomes 1 at the
            // end.
            std::fprintf(stderr, "ringtool: %s\n", e.text.c_str());
            ++failed;
        }
    }
    // A file that names no ring is treated as a failure, so that a wrong file does not pass for
    // success.
    if (created + failed == 0)
        throw Error{"no Ring lines in " + path};
    return failed == 0 ? 0 : 1;
}

// The flag ring of the name files (FLAG_RING, else 9999), replacing an old one.
int CreateFlagRing(const Options& o) {
    o.ExpectWords(0, 0, "create --flag-ring takes no other arguments");
    std::optional<std::string> layout = o.Value("layout");
    int rc = 0;
    // Without --layout the choice is left to the ring layer; an explicit layout is passed on as
    // given.
    if (!layout) {
        rc = tport_create_flag();
    } else if (*layout == "counted" || *layout == "sorted") {
        rc = tport_create_flag_layout(*layout == "sorted" ? TPORT_FLAG_SORTED : TPORT_FLAG_COUNTED);
    } else {
        Usage("--layout is counted or sorted, not " + *layout);
    }
    if (rc != 0)
        throw Error{std::string("flag ring: ") + tport_error()};
    TPORT_FLAG_INFO info{};
    // The ring exists by now, so a failure to read it back only drops the message and does not
    // fail the command.
    if (tport_flag_info(&info) == 0) {
        std::printf("created the flag ring (key %ld, %s layout)\n", info.key,
                    info.layout == TPORT_FLAG_SORTED ? "sorted" : "counted");
    }
    return 0;
}

int Create(int argc, char** argv) {
    Options o(argc, argv, 2, {"startstop", "layout"}, {"flag-ring"});
    // Tested first, so the --layout check below is reached only when no flag ring was asked for.
    if (o.Flag("flag-ring"))
        return CreateFlagRing(o);
    if (o.Value("layout"))
        Usage("--layout goes with --flag-ring");
    if (std::optional<std::string> file = o.Value("startstop")) {
        o.ExpectWords(0, 0, "create --startstop takes no other arguments");
        return CreateFromStartstop(*file);
    }
    o.ExpectWords(2, 2, "create needs RING SIZE_KB");
    long key = RingKey(o.words[0]);
    CreateRing(key, o.words[0], SizeKb(o.words[1]));
    return 0;
}

int List(int argc, char** argv) {
    Options o(argc, argv, 2, {}, {});
    o.ExpectWords(0, 0, "list takes no arguments");
    // The first call only asks how many rings there are; the second fills a vector of that size.
    int n = tport_list(nullptr, 0);
    if (n < 0)
        throw Error{tport_error()};
    std::vector<long> keys(n);
    // Rings can come and go between the two calls. With 5 counted and 7 reported, only the 5 that
    // fit are used; with 3 reported, the vector shrinks to 3.
    n = std::min<int>(n, tport_list(keys.data(), n));
    keys.resize(n);
    TPORT_FLAG_INFO flags{};
    bool flag_ring = tport_format() == TPORT_FORMAT_EARTHWORM && tport_flag_info(&flags) == 0;
    // A ring of the name files that another user made and this one may not look into is not
    // listed by the ring layer: it is shown with its owner.
    if (tport_format() == TPORT_FORMAT_EARTHWORM) {
        for (long key : korvane::DeniedSegmentKeys()) {
            // Denied segments are kept only if their key has a name or is the flag ring's, since
            // shared memory of unrelated programs can turn up among them.
            if (GetKeyName(key) != nullptr || key == GetKey("FLAG_RING")) {
                // Inserts in key order, given that the keys are ascending already: 1005 goes
                // between 1000 and 1010.
                keys.insert(std::upper_bound(keys.begin(), keys.end(), key), key);
            }
        }
        // The table loop runs to n, so it has to take in the keys just added.
        n = static_cast<int>(keys.size());
    }
    std::printf("%-10s %-20s %10s %10s %5s %s\n", "KEY", "NAME", "SIZE_KB", "WAITING", "FILL",
                "TERMINATE");
    for (int i = 0; i < n; ++i) {
        SHM_INFO region{};
        TPORT_INFO info{};
        std::string label = flag_ring && keys[i] == flags.key ? "(flag ring)" : RingLabel(keys[i]);
        // Checked before attaching, so a ring this user may not open gets its own explanation
        // instead of the attach error.
        if (std::string denied = korvane::RingPermissionProblem(keys[i]); !denied.empty()) {
            std::printf("%-10ld %-20s %s\n", keys[i], label.c_str(), denied.c_str());
        } else if (tport_attach(&region, keys[i]) != 0 || tport_info(&region, &info) != 0) {
            std::printf("%-10ld %-20s %s\n", keys[i], label.c_str(), tport_error());
        } else {
            // The flag word holds TERMINATE, 0, or the id of one process that is asked to end.
            std::string flag = info.flag == TERMINATE ? "yes"
                               : info.flag == 0       ? "no"
                                                      : "pid " + std::to_string(info.flag);
            // Rounded down: 512000 bytes used of 1048536 gives 48. The test keeps an empty space
            // from dividing by zero. The size below rounds up instead: 1048536 + 1023 is 1049559,
            // which gives 1024 KB.
            long fill = info.nbytes > 0 ? info.used * 100 / info.nbytes : 0;
            // The size it was created with: the Earthworm format keeps 40 bytes of the
            // segment for its header, so its message space falls short of a whole kilobyte.
            long size_kb = (info.nbytes + 1023) / 1024;
            std::printf("%-10ld %-20s %10ld %10ld %4ld%% %s\n", keys[i], label.c_str(), size_kb,
                        info.nmsg, fill, flag.c_str());
        }
        // Runs on all three paths above; on the denied one region is still all zeros.
        tport_detach(&region);
    }
    if (flag_ring) {
        // Taken again: listing entered this program.
        tport_flag_forget(static_cast<int>(getpid()));
        // Reads the list afresh, as the copy taken before the table is out of date once the rings
        // have been attached.
        tport_flag_info(&flags);
        std::string pids;
        // The processes told to end come first in pids. With ndying 1 and the ids 40, 41 and 42
        // the text is " 40* 41 42".
        for (int i = 0; i < flags.npids; ++i) {
            // Characters, not short literals: GCC 12 warns falsely of -Wrestrict for those.
            pids.push_back(' ');
            pids += std::to_string(flags.pids[i]);
            if (i < flags.ndying)
                pids.push_back('*');
        }
        if (flags.layout == TPORT_FLAG_UNKNOWN) {
            std::printf("flag ring %ld: layout not recognised, left untouched\n", flags.key);
        } else {
            std::printf(
                "flag ring %ld (%s layout): TERMINATE %s; %d processes (* told to end):%s\n",
                flags.key, flags.layout == TPORT_FLAG_SORTED ? "sorted" : "counted",
                flags.terminate ? "yes" : "no", flags.npids, pids.c_str());
        }
    }
    return 0;
}

int Put(int argc, char** argv) {
    Options o(argc, argv, 2, {"inst", "mod", "type"}, {});
    o.ExpectWords(1, 2, "put needs RING --inst I --mod M --type T [TEXT]");
    std::optional<std::string> inst = o.Value("inst"), mod = o.Value("mod"), type = o.Value("type");
    if (!inst || !mod || !type)
        Usage("put needs --inst, --mod and --type");
    // Every name is resolved before standard input is read and before the ring is attached, so a
    // misspelt name fails at once and the ring is not held while input is awaited.
    MSG_LOGO logo;
    logo.instid = LogoPart(*inst, "installation", GetInst);
    logo.mod = LogoPart(*mod, "module", GetModId);
    logo.type = LogoPart(*type, "message type", GetType);
    long key = RingKey(o.words[0]);
    std::string text;
    if (o.words.size() == 2) {
        text = o.words[1];
    } else {
        // Reads to the end of input and keeps every byte, a final line feed included. Text given
        // as an argument is sent without one added.
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    }
    Attachment ring(key, o.words[0]);
    // The length is the byte count alone; the string's closing zero is not sent.
    int rc = tport_putmsg(&ring.region, &logo, static_cast<long>(text.size()), text.data());
    if (rc != PUT_OK)
        throw Error{"ring " + ring.ring + ": " + tport_error()};
    return 0;
}

// Written by the signal handler and polled by the loop in Sniff. volatile sig_atomic_t is the type
// a handler may write without a data race against the code it interrupts.
volatile sig_atomic_t g_stop = 0;
void OnSignal(int) {
    g_stop = 1;
}

std::string Base64(const std::string& bytes) {
    namespace b64 = boost::beast::detail::base64;
    // Room for the padded form, 4 characters for each 3 bytes begun: 4 bytes need 8. encode
    // returns the number written, and the string is cut to that.
    std::string out(b64::encoded_size(bytes.size()), '\0');
    out.resize(b64::encode(out.data(), bytes.data(), bytes.size()));
    return out;
}

// Local wall-clock time for display only; Sniff measures its timeout on the steady clock, which
// clock changes do not move.
std::string Now() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm;
    localtime_r(&ts.tv_sec, &tm);
    char text[64];
    std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    // Appends at the position strftime reached. Milliseconds are cut, not rounded: 987654321 ns
    // prints as .987.
    std::snprintf(text + n, sizeof text - n, ".%03ld", ts.tv_nsec / 1000000);
    return text;
}

// The name lookups give null for an id without a name; the number stands in for it.
std::string NameOr(const char* name, unsigned n) {
    return name != nullptr ? name : std::to_string(n);
}

// Text for a terminal: printable bytes, line feeds and tabs as they are,
// everything else as \xNN.
std::string Printable(const std::string& text) {
    std::string out;
    // Unsigned matters: as a negative char, a byte above 127 would be widened to an int that
    // prints as ffffffxx.
    for (unsigned char c : text) {
        if ((c >= 32 && c < 127) || c == '\n' || c == '\t') {
            out += static_cast<char>(c);
        } else {
            // Backslash, x, two digits and the closing zero: byte 27 becomes \x1b.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    // The output always ends in a line feed, so the next message's heading starts on its own line;
    // an empty message prints a blank line.
    if (out.empty() || out.back() != '\n')
        out += '\n';
    return out;
}

// Null means there is nothing to report before the message. "not tracked" shows up only in the
// plain output; the JSON field "missed" is true for the other two alone.
const char* MissText(int status) {
    switch (status) {
        case GET_MISS_LAPPED:
            return "lapped";
        case GET_MISS_SEQGAP:
            return "sequence gap";
        case GET_NOTRACK:
            return "not tracked";
        default:
            return nullptr;
    }
}

int Sniff(int argc, char** argv) {
    Options o(argc, argv, 2, {"inst", "mod", "type", "count", "timeout"}, {"json"});
    o.ExpectWords(1, 1, "sniff needs RING");
    // Each part starts as a wildcard, and an option narrows just its own part.
    MSG_LOGO filter{WILD, WILD, WILD};
    if (auto v = o.Value("inst"))
        filter.instid = LogoPart(*v, "installation", GetInst);
    if (auto v = o.Value("mod"))
        filter.mod = LogoPart(*v, "module", GetModId);
    if (auto v = o.Value("type"))
        filter.type = LogoPart(*v, "message type", GetType);
    // Negative means no limit; a given count must be at least 1.
    long count = -1;
    if (auto v = o.Value("count")) {
        std::optional<long> n = Number(*v, 1, LONG_MAX);
        if (!n)
            throw Error{"bad count: " + *v};
        count = *n;
    }
    // Negative means wait for ever. A timeout of 0 is allowed and ends the command at the first
    // pass that finds no message.
    double timeout = -1;
    if (auto v = o.Value("timeout")) {
        char* end = nullptr;
        errno = 0;
        timeout = std::strtod(v->c_str(), &end);
        // "5s" fails because strtod stops at the "s". Writing the range as a negated test also
        // refuses NaN, for which every comparison is false.
        if (v->empty() || *end != '\0' || errno != 0 || !(timeout >= 0 && timeout < 1e9)) {
            throw Error{"bad timeout: " + *v};
        }
    }
    bool json = o.Flag("json");
    long key = RingKey(o.words[0]);
    Attachment ring(key, o.words[0]);

    // With these handlers a signal ends the loop instead of the process, so the Attachment
    // destructor still runs. SIGPIPE is among them so that a reader which closes the pipe stops
    // the command the same way.
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGPIPE, &sa, nullptr);

    TPORT_INFO info{};
    if (tport_info(&ring.region, &info) != 0)
        throw Error{"ring " + ring.ring + ": " + tport_error()};
    // Room for the largest message the ring can hold; left uninitialised, so
    // only the pages that messages use are ever touched.
    const std::size_t room = static_cast<std::size_t>(info.nbytes);
    std::unique_ptr<char[]> buffer(new char[room]);
    // Silence is counted from here until the first message arrives.
    auto last = std::chrono::steady_clock::now();
    for (long got = 0; (count < 0 || got < count) && !g_stop;) {
        MSG_LOGO logo;
        long length = 0;
        unsigned char seq = 0;
        int rc = tport_getmsg(&ring.region, &filter, 1, &logo, &length, buffer.get(),
                              static_cast<long>(room), &seq);
        // A message too big for the buffer is reported, but it neither counts towards --count nor
        // restarts the silence.
        if (rc == GET_NONE || rc == GET_TOOBIG) {
            if (rc == GET_TOOBIG)
                std::fprintf(stderr, "ringtool: skipped a message of %ld bytes\n", length);
            // The timeout measures the time since the last message shown, not the whole run: on a
            // busy ring, --timeout 5 may run for hours.
            std::chrono::duration<double> idle = std::chrono::steady_clock::now() - last;
            if (timeout >= 0 && idle.count() >= timeout)
                break;
            // Sleeps only when there was nothing to show, so waiting messages are drained without
            // a pause.
            sleep_ew(10);
            continue;
        }
        if (rc == GET_ERROR)
            throw Error{"ring " + ring.ring + ": " + tport_error()};
        last = std::chrono::steady_clock::now();
        ++got;
        // Built with an explicit length, so zero bytes inside the message are kept.
        std::string text(buffer.get(), static_cast<std::size_t>(length));
        const char* miss = MissText(rc);
        if (json) {
            // One object per line. The text goes out in base64 because a message may hold any
            // bytes, and dump() throws on strings that are not valid UTF-8.
            nlohmann::json j = {{"time", Now()},
                                {"inst", logo.instid},
                                {"mod", logo.mod},
                                {"type", logo.type},
                                {"inst_name", NameOr(GetInstName(logo.instid), logo.instid)},
                                {"mod_name", NameOr(GetModIdName(logo.mod), logo.mod)},
                                {"type_name", NameOr(GetTypeName(logo.type), logo.type)},
                                {"seq", seq},
                                {"length", length},
                                {"missed", rc == GET_MISS_LAPPED || rc == GET_MISS_SEQGAP},
                                {"text_b64", Base64(text)}};
            std::printf("%s\n", j.dump().c_str());
        } else {
            if (miss != nullptr)
                std::printf("-- missed messages before this one (%s)\n", miss);
            std::printf("%s %s %s %s seq %u length %ld\n%s", Now().c_str(),
                        NameOr(GetInstName(logo.instid), logo.instid).c_str(),
                        NameOr(GetModIdName(logo.mod), logo.mod).c_str(),
                        NameOr(GetTypeName(logo.type), logo.type).c_str(), seq, length,
                        Printable(text).c_str());
        }
        // Flushed for each message, so a reader on a pipe sees it at once instead of when the
        // buffer fills.
        std::fflush(stdout);
    }
    return 0;
}

int Flush(int argc, char** argv) {
    Options o(argc, argv, 2, {}, {});
    o.ExpectWords(1, 1, "flush needs RING");
    Attachment ring(RingKey(o.words[0]), o.words[0]);
    // The result is the number of messages dropped, or negative on failure.
    long n = tport_flush(&ring.region);
    if (n < 0)
        throw Error{"ring " + ring.ring + ": " + tport_error()};
    std::printf("flushed %ld messages from ring %s\n", n, ring.ring.c_str());
    return 0;
}

int Terminate(int argc, char** argv) {
    Options o(argc, argv, 2, {}, {"clear"});
    o.ExpectWords(1, 1, "terminate needs RING");
    Attachment ring(RingKey(o.words[0]), o.words[0]);
    // Sets the flag that List shows as "yes"; --clear writes 0, which List shows as "no".
    tport_putflag(&ring.region, o.Flag("clear") ? 0 : TERMINATE);
    return 0;
}

int Remove(int argc, char** argv) {
    Options o(argc, argv, 2, {}, {"all"});
    if (o.Flag("all")) {
        o.ExpectWords(0, 0, "remove --all takes no ring");
        // Counts, then fills, as in List. Only rings that tport_list reports are removed; the
        // denied segments List adds are not looked up here.
        int n = tport_list(nullptr, 0);
        if (n < 0)
            throw Error{tport_error()};
        std::vector<long> keys(n);
        n = std::min<int>(n, tport_list(keys.data(), n));
        int status = 0;
        for (int i = 0; i < n; ++i) {
            // A ring that cannot be removed does not stop the others; the exit status records that
            // at least one failed.
            if (tport_remove(keys[i]) != 0) {
                std::fprintf(stderr, "ringtool: %s\n", tport_error());
                status = 1;
            }
        }
        return status;
    }
    o.ExpectWords(1, 1, "remove needs RING or --all");
    if (tport_remove(RingKey(o.words[0])) != 0)
        throw Error{"ring " + o.words[0] + ": " + tport_error()};
    return 0;
}

}  // namespace

// Hands over to the command named by the first argument and returns its result as the exit status.
// The commands report failure by throwing Error, and this is where it is turned into a line on
// standard error and a status.
int main(int argc, char** argv) {
    try {
        if (argc < 2)
            Usage("no command given");
        std::string cmd = argv[1];
        if (cmd == "create")
            return Create(argc, argv);
        if (cmd == "list")
            return List(argc, argv);
        if (cmd == "put")
            return Put(argc, argv);
        if (cmd == "sniff")
            return Sniff(argc, argv);
        if (cmd == "flush")
            return Flush(argc, argv);
        if (cmd == "terminate")
            return Terminate(argc, argv);
        if (cmd == "remove")
            return Remove(argc, argv);
        if (cmd == "--help" || cmd == "-h" || cmd == "help") {
            // Help that was asked for is a success: standard output and status 0, unlike the same
            // text after a mistake.
            std::fputs(kUsage, stdout);
            return 0;
        }
        Usage("unknown command " + cmd);
    } catch (const Error& e) {
        std::fprintf(stderr, "ringtool: %s\n", e.text.c_str());
        return e.status;
    }
}
