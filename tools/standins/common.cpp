/*
 * Turns configuration text into word lists, resolves names to ids and ring keys, and supplies the
 * clock, log and signal handling that a polling main loop needs. ReadStatements passes each line
 * it reads through Words; callers then match the first word with SameWord and parse counts with
 * WholeNumber. The lookups log their own failures, so a caller only has to stop. The state shared
 * between calls is g_flags, which CatchSignals fills and OnSignal reads.
 */
#include "common.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "ewconfig.h"

namespace standin {

namespace {

volatile sig_atomic_t* g_flags[NSIG];

// Stores the signal number rather than 1, so the polling loop can report which signal came. A
// handler may do very little safely, so logging and cleanup are left to that loop.
void OnSignal(int sig) {
    if (sig > 0 && sig < NSIG && g_flags[sig] != nullptr) {
        *g_flags[sig] = sig;
    }
}

}  // namespace

std::vector<std::string> Words(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    bool quoted = false;
    for (char c : line) {
        if (c == '#') {
            break;
        }
        if (c == '"') {
            quoted = !quoted;
            // An opening quote already counts as a word, so "" gives an empty word instead of
            // vanishing.
            in_word = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
            if (in_word) {
                words.push_back(word);
                word.clear();
                in_word = false;
            }
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) {
        words.push_back(word);
    }
    // key=value in the first word: two words.
    if (!words.empty()) {
        size_t eq = words[0].find('=');
        // KEY=5 x becomes KEY, 5, x, and KEY= gives an empty second word; =5 stays whole because
        // its key would be empty.
        if (eq != std::string::npos && eq > 0) {
            std::string value = words[0].substr(eq + 1);
            words[0].resize(eq);
            words.insert(words.begin() + 1, value);
        }
    }
    return words;
}

bool ReadStatements(const std::string& path, std::vector<std::vector<std::string>>& out,
                    std::string& resolved) {
    resolved = path;
    std::ifstream in(path);
    if (!in && !path.empty() && path[0] != '/') {
        const char* params = std::getenv("EW_PARAMS");
        if (params != nullptr && *params != '\0') {
            resolved = std::string(params) + "/" + path;
            // A successful open clears the failure state of the first attempt, so the test below
            // judges the last path tried.
            in.open(resolved);
        }
    }
    if (!in) {
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> words = Words(line);
        if (!words.empty()) {
            out.push_back(std::move(words));
        }
    }
    return true;
}

bool SameWord(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

long WholeNumber(const std::string& text) {
    // Nine digits give at most 999999999, which fits a 32-bit long, so strtol cannot overflow.
    // Signs and blanks are refused too.
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
    }
    return std::strtol(text.c_str(), nullptr, 10);
}

void Log(const char* program, const std::string& text) {
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::printf("%s %s: %s\n", stamp, program, text.c_str());
    // Output to a pipe or file is block-buffered, so without this a line could be lost when the
    // process is killed.
    std::fflush(stdout);
}

std::string HeartbeatText() {
    return std::to_string(static_cast<long long>(time(nullptr))) + " " +
           std::to_string(static_cast<long>(getpid())) + "\n";
}

bool LookupType(const char* program, const char* name, unsigned char& id) {
    if (GetType(name, &id) != 0) {
        Log(program, std::string("unknown message type ") + name);
        return false;
    }
    return true;
}

bool LookupModule(const char* program, const std::string& name, unsigned char& id) {
    if (GetModId(name.c_str(), &id) != 0) {
        Log(program, "unknown module " + name);
        return false;
    }
    return true;
}

bool LookupRing(const char* program, const std::string& name, long& key) {
    key = GetKey(name.c_str());
    if (key < 0) {
        Log(program, "unknown ring " + name);
        return false;
    }
    return true;
}

unsigned char LocalInstallation(const char* program) {
    unsigned char inst = 0;
    if (GetLocalInst(&inst) != 0) {
        Log(program, "EW_INSTALLATION names no known installation; using installation 0");
        inst = 0;
    }
    return inst;
}

double Now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void CatchSignals(volatile sig_atomic_t* flag, std::initializer_list<int> signals) {
    for (int sig : signals) {
        // Set before the handler is installed, so a signal that arrives at once finds its flag.
        // The flag must outlive the handler.
        g_flags[sig] = flag;
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
}

}  // namespace standin
