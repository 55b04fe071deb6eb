/*
 * Runs a TCP server that plays a script of steps to one client at a time and turns the binary
 * requests it reads into JSON. ParseScript makes the steps, the Server constructor opens the
 * listening socket, and Run passes each accepted connection to Serve, which walks the steps. For a
 * request step, ReadRequest follows flag bits from block to block to learn how much to read, and
 * DecodeRequest then checks and names the fields. Reply steps send a two-byte big-endian length
 * followed by text. Requests are stored under a mutex so another thread can fetch them while
 * Start's thread serves, and the waiting loops check stop_ so that Stop can end them.
 */
#include "testserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace vts {
namespace {

using nlohmann::json;

struct Bit {
    uint32_t mask;
    const char* name;
};

// Flag words, by bit. Independent of the client library on purpose: the
// decoder checks the encoder.
const Bit kFlags1[] = {
    {0x800, "-status"},       {0x1000, "-update"},       {0x2000, "-value"},
    {0x4000, "-alter"},       {0x20000, "-ack"},         {0x40000, "-nak"},
    {0x80000, "-clear"},      {0x100000, "-cleargroup"}, {0x200000, "-clearalert"},
    {0x400000, "-show"},      {0x800000, "-showgroup"},  {0x1000000, "-showalert"},
    {0x2000000, "-priority"}, {0x4000000, "-ackwait"},   {0x40000000, "-verifyini"}};
const Bit kMessageFlags[] = {{0x1, "-ms"},    {0x2, "-md"},   {0x4, "-mp"},   {0x8, "-mP"},
                             {0x10, "-mm"},   {0x20, "-mM"},  {0x40, "-mv"},  {0x80, "-mV"},
                             {0x100, "-me"},  {0x200, "-mr"}, {0x400, "-mc"}, {0x800, "-m"},
                             {0x1000, "-mD"}, {0x2000, "-mT"}};
// 0x400000 has no entry here, so a word with that bit set also yields "reserved bits 4194304" from
// Names.
const Bit kStringFlags[] = {{0x1, "-i"},
                            {0x2, "-g"},
                            {0x4, "-c"},
                            {0x8, "-mi"},
                            {0x10, "-ticket"},
                            {0x20, "-user"},
                            {0x40, "-password"},
                            {0x80, "-menu"},
                            {0x100, "-notification"},
                            {0x200, "-n"},
                            {0x400, "-pin"},
                            {0x800, "-mailbox"},
                            {0x1000, "-terminator"},
                            {0x2000, "-command"},
                            {0x4000, "-port"},
                            {0x8000, "-analog"},
                            {0x10000, "-sensor"},
                            {0x20000, "-relay"},
                            {0x40000, "-power"},
                            {0x80000, "-battery"},
                            {0x100000, "-security"},
                            {0x200000, "-strategy"},
                            {0x800000, "user name"},
                            {0x1000000, "-l"},
                            {0x2000000, "-schedule"},
                            {0x4000000, "-accesskey"},
                            {0x8000000, "-source"},
                            {0x10000000, "-remark"},
                            {0x20000000, "-check"},
                            {0x40000000, "-state"},
                            {0x80000000, "-response"}};
// The top bit is more than a label: ReadRequest and DecodeRequest both test it to decide whether
// an ExtBlock comes after the BaseBlock.
const Bit kFlags2[] = {{0x1, "-ondutywait"},
                       {0x2, "-hold"},
                       {0x4, "-release"},
                       {0x10, "-delay"},
                       {0x20, "-ipcheck"},
                       {0x40, "-reply"},
                       {0x200, "-name"},
                       {0x400, "-notificationlog"},
                       {0x800, "-notificationreply"},
                       {0x1000, "-releasewait"},
                       {0x20000, "-affirm"},
                       {0x40000, "-cancel"},
                       {0x100000, "-holdifsent"},
                       {0x200000, "-holdrefresh"},
                       {0x400000, "-list"},
                       {0x800000, "alert command"},
                       {0x1000000, "-alertid"},
                       {0x2000000, "-alertgroup"},
                       {0x8000000, "-filter"},
                       {0x10000000, "-tags"},
                       {0x20000000, "-an"},
                       {0x40000000, "keepalive"},
                       {0x80000000, "ExtBlock follows"}};
const Bit kExtFlags[] = {{0x1, "-replyto"},
                         {0x2, "-to"},
                         {0x4, "-subject"},
                         {0x8, "-totals"},
                         {0x10, "-remote"},
                         {0x20, "-delayrefresh"},
                         {0x40, "-thru"},
                         {0x80, "-and"},
                         {0x100, "-versionserver"},
                         {0x200, "-replies"},
                         {0x800, "-cpl"},
                         {0x1000, "-hs"},
                         {0x2000, "-ahs"},
                         {0x4000, "change request"},
                         {0x8000, "-type"},
                         {0x10000, "-ext"},
                         {0x20000, "-altext"},
                         {0x40000, "-ticketmask"},
                         {0x80000, "-releasealert"},
                         {0x100000, "-terse"},
                         {0x400000, "-test"},
                         {0x800000, "-time"},
                         {0x2000000, "-cancelnc"},
                         {0x4000000, "-filterschedule"},
                         {0x10000000, "-writetrail"},
                         {0x20000000, "-notificationtrap"},
                         {0x80000000, "Ext2Block follows"}};
// 0x10 announces the last optional block, the PwmcBlock, in the same way as the top bits of the
// two preceding flag words announce theirs.
const Bit kExt2Flags[] = {{0x1, "-aliasesonly"},       {0x2, "-model"},
                          {0x4, "-alternateschedule"}, {0x8, "-monitor"},
                          {0x10, "PwmcBlock follows"}, {0x20, "-nodeaddr"}};

// String slots by number; nullptr marks a reserved slot.
const char* const kBaseSlots[52] = {
    "-ms",           "-md",        "-mp",     "-mP",       "-mm",
    "-mM",           "-mv",        "-mV",     "-me",       "-mr",
    "-mc",           "-m",         "-mD",     "-mT",       nullptr,
    nullptr,         nullptr,      nullptr,   nullptr,     nullptr,
    "-port",         "-l",         "-i",      "-g",        "-c",
    "-mi",           "-ticket",    "-user",   "-password", "-menu",
    "-notification", "-n",         "-pin",    "-mailbox",  "-terminator",
    "-command",      "-analog",    "-sensor", "-relay",    "-power",
    "-battery",      "-security",  nullptr,   "-strategy", "user name",
    "-schedule",     "-accesskey", "-source", "-remark",   "-check",
    "-state",        "-response"};
const char* const kExtSlots[12] = {"-reply",
                                   "-ipcheck",
                                   "-name",
                                   "-notificationlog",
                                   "-notificationreply",
                                   nullptr,
                                   "-cancel",
                                   "-alertgroup",
                                   "-an",
                                   "-filter",
                                   "-tags",
                                   "-ticketmask"};
// Only 17 of the 22 entries are written out. The language sets the other five to nullptr, so slots
// 17 to 21 are treated as reserved.
const char* const kExt2Slots[22] = {"-replyto",
                                    "-to",
                                    "-subject",
                                    "-remote",
                                    "section entry",
                                    "-replies",
                                    "-hs",
                                    "-ahs",
                                    "-ext",
                                    "-altext",
                                    nullptr,
                                    nullptr,
                                    "-filterschedule",
                                    "-writetrail",
                                    "-notificationtrap",
                                    "-alternateschedule",
                                    "-nodeaddr"};

// A signed 32-bit big-endian field, found by its byte offset from the start of its block, not
// counting the block's two-byte length.
struct Number {
    int offset;
    const char* name;
};
const Number kBaseNumbers[] = {{20, "-ack"},        {24, "-nak"},        {28, "-clear"},
                               {32, "-cleargroup"}, {36, "-clearalert"}, {40, "-show"},
                               {44, "-showgroup"},  {48, "-showalert"},  {52, "-priority"},
                               {56, "-ackwait"},    {60, "-alter"},      {64, "-ondutywait"},
                               {68, "-release"},    {72, "-delay"}};
const Number kExtNumbers[] = {{0, "-reply"},        {4, "-releasewait"},       {8, "-affirm"},
                              {12, "section bits"}, {16, "alert command"},     {20, "-alertid"},
                              {24, "-l length"},    {28, "-accesskey length"}, {32, "-tags length"},
                              {36, "-thru"}};
const Number kExt2Numbers[] = {{0, "-replies length"}, {8, "change value"}, {12, "type bits"},
                               {16, "-releasealert"},  {20, "-test"},       {24, "-time"},
                               {32, "model bits"}};

// Size of the fixed part of the BaseBlock, after which the string pool begins: 52 two-byte slots
// from offset 80 end at 184, and the two-byte pool_used field brings it to 186.
constexpr int kBaseHeader = 186;
// This and the next two sizes leave out the two-byte length in front of each block. Here 12 slots
// from offset 44 end at 68, and in the Ext2Block 22 slots from offset 84 end at 128.
constexpr int kExtSize = 68;
constexpr int kExt2Size = 128;
constexpr int kPwmcSize = 132;

// Each byte is widened to uint32_t before the shift, since a plain uint8_t would become a signed
// int and a top byte of 0x80 or more would run into the sign bit. The bytes 00 00 01 02 give 258.
uint32_t Get32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// Lists the names of the set bits in table order and gathers the bits no entry covers into one
// last item. With kFlags1, 0x801 gives "-status" and "reserved bits 1".
json Names(uint32_t word, const Bit* bits, size_t count) {
    json names = json::array();
    uint32_t known = 0;
    for (size_t i = 0; i < count; ++i) {
        known |= bits[i].mask;
        if (word & bits[i].mask) {
            names.push_back(bits[i].name);
        }
    }
    if (word & ~known) {
        names.push_back("reserved bits " + std::to_string(word & ~known));
    }
    return names;
}
// Takes the count from the array type, so adding an entry to a table needs no change at the call.
template <size_t N>
json Names(uint32_t word, const Bit (&bits)[N]) {
    return Names(word, bits, N);
}

// Copies only the non-zero fields, so an explicit zero looks the same as a field that was not
// given. Nothing is checked against the block's size here, so callers must have verified it first.
template <size_t N>
void PutNumbers(json* out, const uint8_t* block, const Number (&numbers)[N]) {
    for (const Number& n : numbers) {
        int32_t v = static_cast<int32_t>(Get32(block + n.offset));
        if (v != 0) {
            (*out)[n.name] = v;
        }
    }
}

// Names whose pool entry is a run of strings closed by an empty one. Reserved slots are passed as
// "" and so count as single strings.
bool IsList(const char* name) {
    static const char* const kLists[] = {"-l", "-accesskey", "-tags", "-replies"};
    for (const char* l : kLists) {
        if (std::strcmp(l, name) == 0) {
            return true;
        }
    }
    return false;
}

// The pool string at offset, or its list of items.
json PoolValue(const std::string& pool, uint16_t offset, const char* name) {
    // Offsets come from the client, so one past the pool becomes a readable message in the JSON
    // instead of a read out of bounds.
    if (offset >= pool.size()) {
        return "<offset " + std::to_string(offset) + " outside the pool>";
    }
    // These values are shown as byte numbers, not text, up to the first zero byte or the end of
    // the pool.
    if (std::strcmp(name, "-state") == 0) {
        json values = json::array();
        for (size_t i = offset; i < pool.size() && pool[i] != '\0'; ++i) {
            // Without the cast, bytes from 0x80 up would come out negative where char is signed.
            values.push_back(static_cast<unsigned char>(pool[i]));
        }
        return values;
    }
    if (IsList(name)) {
        json items = json::array();
        size_t at = offset;
        // The pool bytes a, 0, b, 0, 0 give "a" at 0 and "b" at 2, then stop at 4 on the empty
        // string. A list cut off by the end of the pool stops there as well.
        while (at < pool.size() && pool[at] != '\0') {
            std::string item = pool.c_str() + at;
            items.push_back(item);
            at += item.size() + 1;
        }
        return items;
    }
    // The terminator that c_str() guarantees ends a last string that has no zero byte of its own.
    return std::string(pool.c_str() + offset);
}

// Each slot is a two-byte offset into the pool. The text itself is in the BaseBlock, which is why
// the slots of the later blocks are resolved against the same pool.
template <size_t N>
void PutStrings(json* out, const uint8_t* slots, const char* const (&names)[N], size_t count,
                const std::string& pool) {
    for (size_t i = 0; i < count; ++i) {
        uint16_t offset = Get16(slots + 2 * i);
        // Zero marks an unused slot, so a string at the very start of the pool cannot be referred
        // to.
        if (offset != 0) {
            const char* name = i < N && names[i] != nullptr ? names[i] : nullptr;
            // A reserved slot that is used anyway still shows up, for example as "slot 14", so
            // unexpected data is not lost.
            std::string key = name != nullptr ? name : "slot " + std::to_string(i);
            (*out)[key] = PoolValue(pool, offset, name != nullptr ? name : "");
        }
    }
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char* const kDigits = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : bytes) {
        hex.push_back(kDigits[b >> 4]);
        hex.push_back(kDigits[b & 0xF]);
    }
    return hex;
}

// Matches a whole word, not just a prefix: "lines" is not "line", because the next character must
// be a space or the end. One space is dropped and further ones stay in *rest, which is untouched
// on failure.
bool StartsWith(const std::string& text, const char* prefix, std::string* rest) {
    size_t n = std::strlen(prefix);
    if (text.compare(0, n, prefix) != 0 || (text.size() > n && text[n] != ' ')) {
        return false;
    }
    *rest = text.size() > n ? text.substr(n + 1) : "";
    return true;
}

}  // namespace

// Stops at the first bad line with its number, counted from 1 and including blank and comment
// lines. The steps parsed before it remain in *steps, so callers should use the result only on
// true.
bool ParseScript(std::istream& in, std::vector<Step>* steps, std::string* error) {
    std::string line;
    int number = 0;
    steps->clear();
    while (std::getline(in, line)) {
        ++number;
        // getline leaves the carriage return of a CRLF file in place, and it would otherwise be
        // sent as part of the reply text.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // A # counts as a comment only in the first column, so reply text may contain one.
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::string rest;
        Step step{Step::Kind::Request, "", 0, 0};
        std::istringstream args;
        // std::stoi and std::stod throw invalid_argument or out_of_range for a missing, malformed
        // or too large number. Both derive from logic_error, so one handler covers every step that
        // takes a number.
        try {
            if (StartsWith(line, "request", &rest)) {
                step.kind = Step::Kind::Request;
            } else if (StartsWith(line, "line", &rest)) {
                step = {Step::Kind::Line, rest};
            } else if (StartsWith(line, "eot", &rest)) {
                step.kind = Step::Kind::Eot;
            } else if (StartsWith(line, "delay", &rest)) {
                step = {Step::Kind::Delay, "", std::stod(rest)};
            } else if (StartsWith(line, "announce", &rest)) {
                // Receives how many characters the number took. For "10 abc" it is 2, and the text
                // starts at 3, after the separating space.
                size_t used = 0;
                step = {Step::Kind::Announce, "", 0, std::stoi(rest, &used)};
                step.text = used < rest.size() ? rest.substr(used + 1) : "";
            } else if (StartsWith(line, "long", &rest)) {
                size_t used = 0;
                step = {Step::Kind::Long, "", 0, std::stoi(rest, &used)};
                // Takes just one character and falls back to X, so the text of this step is never
                // empty and Serve can read its first character.
                step.text = used + 1 < rest.size() ? rest.substr(used + 1, 1) : "X";
            } else if (StartsWith(line, "drip", &rest)) {
                size_t used = 0;
                step = {Step::Kind::Drip, "", std::stod(rest, &used)};
                step.text = used < rest.size() ? rest.substr(used + 1) : "";
            } else if (StartsWith(line, "reset", &rest)) {
                step.kind = Step::Kind::Reset;
            } else if (StartsWith(line, "close", &rest)) {
                step.kind = Step::Kind::Close;
            } else if (StartsWith(line, "loop", &rest)) {
                step.kind = Step::Kind::Loop;
            } else {
                *error = "line " + std::to_string(number) + ": unknown step: " + line;
                return false;
            }
        } catch (const std::logic_error&) {
            *error = "line " + std::to_string(number) + ": bad number: " + line;
            return false;
        }
        // The announced length has to fit in two bytes. A negative one would also turn into a huge
        // size when Serve converts it to size_t.
        if ((step.kind == Step::Kind::Announce || step.kind == Step::Kind::Long) &&
            (step.length < 0 || step.length > 65535)) {
            *error = "line " + std::to_string(number) + ": length outside 0..65535";
            return false;
        }
        if (step.kind == Step::Kind::Line && step.text.size() > 65535) {
            *error = "line " + std::to_string(number) + ": line longer than 65535 bytes";
            return false;
        }
        steps->push_back(step);
    }
    return true;
}

// There is no loop step, so each connection gets one reply and is then closed.
std::vector<Step> DefaultScript() {
    return {{Step::Kind::Request, ""},
            {Step::Kind::Line, "Note *Request received"},
            {Step::Kind::Eot, ""}};
}

// Malformed input does not throw but sets "error". The length and hex entries go in first so that
// even a rejected message can be inspected, and a fault in a later block keeps the fields already
// decoded.
json DecodeRequest(const std::vector<uint8_t>& bytes) {
    json out;
    out["length"] = bytes.size();
    out["hex"] = Hex(bytes);
    // The smallest message is 189 bytes: the two-byte length, the 186-byte fixed part and at least
    // one byte of pool.
    if (bytes.size() < 2 + kBaseHeader + 1) {
        out["error"] = "message too short";
        return out;
    }
    const uint8_t* p = bytes.data();
    const size_t base_length = Get16(p);
    const uint8_t* base = p + 2;
    // Both bounds matter: the lower one keeps the pool size below from wrapping around, and the
    // upper one keeps the pool within the message.
    if (base_length < kBaseHeader + 1 || 2 + base_length > bytes.size()) {
        out["error"] = "bad BaseBlock length";
        return out;
    }
    // Built with an explicit length, because the pool contains zero bytes between its strings.
    std::string pool(reinterpret_cast<const char*>(base + kBaseHeader), base_length - kBaseHeader);
    out["request_word"] = Get32(base);
    out["flags1"] = Names(Get32(base + 4), kFlags1);
    out["message_flags"] = Names(Get32(base + 8), kMessageFlags);
    out["string_flags"] = Names(Get32(base + 12), kStringFlags);
    out["flags2"] = Names(Get32(base + 76), kFlags2);
    out["pool_used"] = Get16(base + 184);
    json numbers = json::object();
    json strings = json::object();
    PutNumbers(&numbers, base, kBaseNumbers);
    PutStrings(&strings, base + 80, kBaseSlots, 52, pool);

    size_t at = 2 + base_length;
    // Checks the next block's length and steps over it, returning its body without the length. On
    // failure it records the error and leaves the position unchanged.
    auto block = [&](size_t size, const char* name) -> const uint8_t* {
        // The size test has to come first, as it keeps Get16 from reading past the end of the
        // message.
        if (at + 2 + size > bytes.size() || Get16(p + at) != size) {
            out["error"] = std::string("bad ") + name + " length";
            return nullptr;
        }
        const uint8_t* b = p + at + 2;
        at += 2 + size;
        return b;
    };
    // The optional blocks nest because each one's flag word says whether the next exists. A block
    // that fails its check therefore also ends the search for those after it.
    if (Get32(base + 76) & 0x80000000) {
        if (const uint8_t* ext = block(kExtSize, "ExtBlock")) {
            out["ext_flags"] = Names(Get32(ext + 40), kExtFlags);
            PutNumbers(&numbers, ext, kExtNumbers);
            PutStrings(&strings, ext + 44, kExtSlots, 12, pool);
            if (Get32(ext + 40) & 0x80000000) {
                if (const uint8_t* ext2 = block(kExt2Size, "Ext2Block")) {
                    out["ext2_flags"] = Names(Get32(ext2 + 80), kExt2Flags);
                    PutNumbers(&numbers, ext2, kExt2Numbers);
                    // Five consecutive words share one name, so they go into an array. Zeros are
                    // skipped, so 5, 0, 7, 0, 0 becomes [5, 7] and positions are lost.
                    json ands = json::array();
                    for (int i = 0; i < 5; ++i) {
                        if (int32_t v = static_cast<int32_t>(Get32(ext2 + 60 + 4 * i))) {
                            ands.push_back(v);
                        }
                    }
                    if (!ands.empty()) {
                        numbers["-and"] = ands;
                    }
                    PutStrings(&strings, ext2 + 84, kExt2Slots, 22, pool);
                    if (Get32(ext2 + 80) & 0x10) {
                        if (const uint8_t* pwmc = block(kPwmcSize, "PwmcBlock")) {
                            json given = json::object();
                            uint32_t mask = Get32(pwmc);
                            // The highest mask bit belongs to value 0. A mask of 0xA0000000
                            // selects values 0 and 2, read at offsets 4 and 12. Since the mask
                            // tells which values are given, a zero is kept here.
                            for (int k = 0; k < 15; ++k) {
                                if (mask & (0x80000000u >> k)) {
                                    given[std::to_string(k)] =
                                        static_cast<int32_t>(Get32(pwmc + 4 + 4 * k));
                                }
                            }
                            out["pwmc"] = given;
                        }
                    }
                }
            }
        }
    }
    // A failed block also leaves bytes unread, so the earlier and more exact error must not be
    // overwritten.
    if (at != bytes.size() && !out.contains("error")) {
        out["error"] = "trailing bytes";
    }
    out["numbers"] = numbers;
    out["strings"] = strings;
    return out;
}

// Pool strings are raw client bytes and may not be valid UTF-8, for which dump would throw by
// default. The replace handler substitutes such bytes, and an indent of -1 keeps the output on one
// line.
std::string JsonLine(const json& request) {
    return request.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Parses a script held in a string and throws on an error, so the caller needs no error argument.
std::vector<Step> Script(const std::string& text) {
    std::istringstream in(text);
    std::vector<Step> steps;
    std::string error;
    if (!ParseScript(in, &steps, &error)) {
        throw std::invalid_argument(error);
    }
    return steps;
}

// Returns with the socket already listening and port_ known, or throws. The destructor does not
// run for a constructor that throws, so each failure after socket() closes the descriptor itself.
Server::Server(std::vector<Step> script, int port, const char* bind_address)
    : script_(std::move(script)) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_ < 0) {
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    }
    int one = 1;
    // Allows a fixed port to be bound again while connections from an earlier run are still in
    // TIME_WAIT.
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (inet_pton(AF_INET, bind_address, &address.sin_addr) != 1) {
        close(listen_);
        throw std::invalid_argument(std::string("bad address: ") + bind_address);
    }
    address.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t len = sizeof address;
    // With port 0 the system picks a free port during bind, and getsockname writes it back into
    // address for port_.
    if (bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listen_, 16) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &len) != 0) {
        // Saved first, because close may change errno.
        int err = errno;
        close(listen_);
        throw std::runtime_error(std::string("listen: ") + std::strerror(err));
    }
    port_ = ntohs(address.sin_port);
}

// The thread must have ended before the descriptor is closed, since Run polls it, and destroying a
// std::thread that is still joinable would terminate the program.
Server::~Server() {
    Stop();
    if (listen_ >= 0) {
        close(listen_);
    }
}

// Serves in the background without a callback, so results are fetched through Requests or
// RawRequests. The thread uses this object until Stop joins it, and a second Start before that
// would terminate the program.
void Server::Start(int connections) {
    thread_ = std::thread([this, connections] { Run(connections); });
}

// The flag is set before the join, or a Run without a connection limit would never return. If Run
// was called directly there is no thread to join, and only the flag is set. Neither Start nor Run
// clears it again.
void Server::Stop() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

// Serves connections strictly one after another, so a slow script holds up the next client. A
// limit of 0 means no limit, and the count goes up only once a connection is finished.
void Server::Run(int connections, void (*onRequest)(const json&)) {
    while (!stop_ && (connections == 0 || connections_ < connections)) {
        pollfd p{listen_, POLLIN, 0};
        // The wait is cut into 50 ms slices so that stop_ is noticed without a connection. A
        // signal makes poll return -1, which leads to the same check.
        if (poll(&p, 1, 50) <= 0) {
            continue;
        }
        int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // Each line goes out at once, as a server writing line by line would.
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Serve(fd, onRequest);
        ++connections_;
    }
}

// Returns a copy, so the caller can go on using it after the lock is released and more requests
// arrive.
std::vector<std::vector<uint8_t>> Server::RawRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return raw_;
}

// Entry i is the decoded form of entry i in RawRequests, as Serve adds both under one lock.
std::vector<json> Server::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

// Waits in 10 ms slices and returns false if the server was stopped, which makes Serve abandon the
// rest of the script.
bool Server::Sleep(double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!stop_ && std::chrono::steady_clock::now() < until) {
        poll(nullptr, 0, 10);
    }
    return !stop_;
}

bool Server::ReadExact(int fd, uint8_t* data, size_t size) {
    // A request that does not arrive within 10 s ends the connection.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    size_t got = 0;
    while (got < size) {
        // The deadline is set on each call, and ReadRequest makes one call per part of a message.
        if (stop_ || std::chrono::steady_clock::now() >= until) {
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) {
            continue;
        }
        ssize_t n = recv(fd, data + got, size - got, 0);
        // Zero means the client closed its side, so a partly read message is given up.
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

// Collects one message of unknown total size, keeping the length prefixes so DecodeRequest sees
// the bytes as sent. Only the first length is used for reading; the later blocks have fixed sizes,
// and their prefixes are left for DecodeRequest to compare.
bool Server::ReadRequest(int fd, std::vector<uint8_t>* message) {
    message->clear();
    // Resizing can move the buffer, so a pointer into the message must not be used after the next
    // call. That is why base, ext and ext2 are each taken afresh and read before more is fetched.
    auto part = [&](size_t size) {
        size_t at = message->size();
        message->resize(at + size);
        return ReadExact(fd, message->data() + at, size);
    };
    if (!part(2)) {
        return false;
    }
    size_t base_length = Get16(message->data());
    // Enough to reach the flag word at offsets 76 to 79. A block of 100 bytes without an ExtBlock
    // still passes, so it is recorded and shown with an error instead of being dropped.
    if (base_length < 77 + 4 || !part(base_length)) {
        return false;
    }
    const uint8_t* base = message->data() + 2;
    if (!(Get32(base + 76) & 0x80000000)) {
        return true;
    }
    if (!part(2 + kExtSize)) {
        return false;
    }
    // The part just read is the length plus the body, so the body is the last kExtSize bytes.
    const uint8_t* ext = message->data() + message->size() - kExtSize;
    if (!(Get32(ext + 40) & 0x80000000)) {
        return true;
    }
    if (!part(2 + kExt2Size)) {
        return false;
    }
    const uint8_t* ext2 = message->data() + message->size() - kExt2Size;
    if (!(Get32(ext2 + 80) & 0x10)) {
        return true;
    }
    return part(2 + kPwmcSize);
}

// send may take only some of the bytes, so the loop continues from where it stopped. MSG_NOSIGNAL
// makes a vanished client an ordinary error instead of a SIGPIPE.
bool Server::SendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

namespace {
// The announced length is separate from the text so that an announce step can make them disagree.
// A length of 300 is sent as the bytes 01 2C.
std::string Framed(const std::string& text, size_t announced) {
    std::string bytes;
    bytes.push_back(static_cast<char>((announced >> 8) & 0xFF));
    bytes.push_back(static_cast<char>(announced & 0xFF));
    return bytes + text;
}
}  // namespace

// Plays the script once on this connection and closes it. Any step that fails clears open, which
// skips the remaining steps, and the closing code below still runs.
void Server::Serve(int fd, void (*onRequest)(const json&)) {
    bool open = true;
    bool reset = false;
    bool served = false;
    for (size_t i = 0; open && i < script_.size(); ++i) {
        const Step& step = script_[i];
        switch (step.kind) {
            case Step::Kind::Request: {
                std::vector<uint8_t> message;
                // Fails when the client hangs up or stays silent too long, which is also the usual
                // way out of a looping script.
                open = ReadRequest(fd, &message);
                if (open) {
                    json decoded = DecodeRequest(message);
                    {
                        // The lock covers only the two additions, so decoding and the callback do
                        // not hold up a thread that is fetching results.
                        std::lock_guard<std::mutex> lock(mutex_);
                        raw_.push_back(message);
                        requests_.push_back(decoded);
                    }
                    if (onRequest != nullptr) {
                        onRequest(decoded);
                    }
                    served = true;
                }
                break;
            }
            case Step::Kind::Line:
                open = SendAll(fd, Framed(step.text, step.text.size()));
                break;
            case Step::Kind::Eot:
                open = SendAll(fd, Framed("EOT  ", 5));
                break;
            case Step::Kind::Delay:
                open = Sleep(step.seconds);
                break;
            case Step::Kind::Announce:
                open = SendAll(fd, Framed(step.text, step.length));
                break;
            case Step::Kind::Long:
                open = SendAll(fd, Framed(std::string(step.length, step.text[0]), step.length));
                break;
            case Step::Kind::Drip: {
                std::string bytes = Framed(step.text, step.text.size());
                for (size_t b = 0; open && b < bytes.size(); ++b) {
                    // The two length bytes are dripped as well, so the text "abc" takes five sends
                    // and five waits.
                    open = SendAll(fd, bytes.substr(b, 1)) && Sleep(step.seconds);
                }
                break;
            }
            case Step::Kind::Reset:
                reset = true;
                open = false;
                break;
            case Step::Kind::Close:
                open = false;
                break;
            // Setting the index to the largest size_t lets the loop's ++i wrap it to 0. If no
            // request was read since the last start, the script goes on to the next step instead,
            // so a loop without a request cannot spin for ever.
            case Step::Kind::Loop:
                // Again from the top, as long as requests keep coming.
                i = served ? static_cast<size_t>(-1) : i;
                served = false;
                break;
        }
    }
    if (reset) {
        // Lingering for zero seconds makes close drop unsent data and send a reset instead of an
        // orderly end.
        linger hard{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    } else {
        // Let the client read everything before the close.
        shutdown(fd, SHUT_WR);
        uint8_t scratch[256];
        pollfd p{fd, POLLIN, 0};
        // Closing a socket with unread input can trigger a reset that destroys replies still on
        // their way, so leftover input is drained first. It stops when the client closes or is
        // silent for 50 ms, and after 20 reads at the latest, so a client that keeps sending
        // cannot block the server.
        for (int rounds = 0; rounds < 20 && poll(&p, 1, 50) > 0; ++rounds) {
            if (recv(fd, scratch, sizeof scratch, 0) <= 0) {
                break;
            }
        }
    }
    close(fd);
}

}  // namespace vts
