// Command-line reader under arbitrary input.
//
// Input: a mode byte, then the text. Even mode: the text up to the first NUL
// is a command string split by ParseCLParms; odd mode: the text up to the
// first NUL is split at line feeds into argument words, so words of any
// length reach the reader. What follows the NUL is standard input for
// "~stdin". Both paths end in GetCLParms with initialisation.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vocaclog.h"

namespace {

constexpr size_t kCommandSize = 1024;
constexpr int kMaxWords = 128;

VocaroClient gRecord;

void Check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

uint16_t SlotOf(const OptionRow& row) {
    switch (row.Flags & 0xF000) {
        case kStringInBase:
            return gRecord.BaseBlock.StringSlots[row.Value];
        case kStringInExt:
            return gRecord.ExtBlock.StringSlots[row.Value];
        case kStringInExt2:
            return gRecord.Ext2Block.StringSlots[row.Value];
        default:
            return 0;
    }
}

// Every stored text lies within its row's maximum.
void CheckTextLengths() {
    auto within = [](const OptionRow& row) {
        uint16_t slot = SlotOf(row);
        Check(slot < kPoolSize);
        Check(std::strlen(&gRecord.BaseBlock.Pool[slot]) <= static_cast<size_t>(row.Max));
    };
    for (const OptionRow& row : MSOptions) {
        within(row);
    }
    for (const OptionRow& row : SOptions) {
        // Rows whose value is not a text of their own length limit.
        static const char* const kSkip[] = {"-state", "-type",  "-model",
                                            "-list",  "-power", "-battery"};
        bool skip = false;
        for (const char* keyword : kSkip) {
            skip = skip || std::strcmp(row.Keyword, keyword) == 0;
        }
        if (!skip) {
            within(row);
        }
    }
}

int ReadArguments(int argc, char** argv) {
    int rc = GetCLParms(argc, argv, 1, 1, &gRecord, "127.0.0.1", "vocaro", "", 5, 2, 10, 30, 20);
    Check(rc == 0 || (rc >= 21 && rc <= 79));
    Check(gRecord.BaseBlock.PoolUsed <= kPoolLimit);
    Check(std::memchr(gRecord.WorkBuffer, '\0', sizeof gRecord.WorkBuffer) != nullptr);
    Check(rc != 0 || gRecord.Action == 0 || gRecord.Action == 2 || gRecord.Action == 3);
    CheckTextLengths();
    return rc;
}

void FromCommandString(const std::string& text) {
    // Exactly the documented sizes, so that an overrun is caught.
    auto buffer = std::make_unique<char[]>(kCommandSize + 1);
    auto vector = std::make_unique<char*[]>(kMaxWords + 1);
    int count = 0;
    int rc = ParseCLParms(text.c_str(), buffer.get(), kCommandSize, kMaxWords, &count, vector.get(),
                          &gRecord);
    Check(rc == 0 || rc == 50 || rc == 51);
    Check(count >= 1 && count <= kMaxWords && vector[count] == nullptr);
    if (rc == 0) {
        ReadArguments(count, vector.get());
    }
}

void FromWords(const std::string& text) {
    std::vector<std::string> words{"vocaroc"};
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    ReadArguments(static_cast<int>(words.size()), argv.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    size_t length = size - 1;
    const void* nul = std::memchr(bytes, '\0', length);
    size_t textLength = nul ? static_cast<const char*>(nul) - bytes : length;
    std::string text(bytes, textLength);
    std::string input = nul ? std::string(bytes + textLength + 1, length - textLength - 1) : "";

    // Standard input for "~stdin" comes from the rest of the data.
    FILE* saved = stdin;
    FILE* in = fmemopen(input.data(), input.size(), "r");
    if (in == nullptr) {
        in = std::fopen("/dev/null", "r");
    }
    stdin = in;
    if (data[0] % 2 == 0) {
        FromCommandString(text);
    } else {
        FromWords(text);
    }
    stdin = saved;
    std::fclose(in);
    return 0;
}
