/*
 * Links the modules named in a startstop file to running processes, from two independent sources.
 * For the start-up program's reply, ParseStartupTable turns the text into rows and
 * MatchStartupRows gives each module a row index. On the local host, ListLocalProcesses takes a
 * snapshot of /proc and FindInstallationProcesses picks the start-up program from it, then the
 * modules below it. Both matchers go through the modules in order and hand out a row or process at
 * most once. The second returns pointers into the caller's snapshot, which must outlive them
 * unchanged.
 */
#include "core/manager/StartupTable.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "foundations/dtkBasicUtilities.h"

namespace korvane {

namespace {

// Splits at any run of white space, so an empty table cell leaves no trace. That is why the parser
// recognises the optional columns by their shape and not by their position.
std::vector<std::string> Words(std::string_view line) {
    std::istringstream in{std::string(line)};
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// The empty word is refused explicitly: the search alone would find no foreign character in it and
// accept it.
bool AllOf(const std::string& word, std::string_view chars) {
    return !word.empty() && word.find_first_not_of(chars) == std::string::npos;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// A program as shown in a row: its name, or "<" and the end of its command when cut.
bool ShowsProgram(const std::string& shown, const std::string& program) {
    // A lone "<" is not treated as cut, since its empty tail would match the end of every program
    // name.
    if (shown.size() > 1 && shown[0] == '<') {
        const std::string tail = shown.substr(1);
        // A slash in the tail means the name after it is complete and must be equal:
        // "<bin/gaplist" shows gaplist and nothing longer. Without a slash the name itself was
        // cut, so "<plist" fits any program ending in "plist".
        return tail.find('/') != std::string::npos ? BaseName(tail) == program
                                                   : EndsWith(program, tail);
    }
    return BaseName(shown) == program;
}

// An argument as shown: whole, without a trailing ".d", or "<" and its end when cut.
bool ShowsArgument(const std::string& shown, const std::string& argument) {
    if (shown == argument || (EndsWith(argument, ".d") && shown + ".d" == argument)) {
        return true;
    }
    if (shown.size() > 1 && shown[0] == '<') {
        const std::string tail = shown.substr(1);
        // The ".d" is dropped before the cut, so both forms are tried: "params/gaplist.d" may
        // appear as "<s/gaplist", which matches once the last two characters are removed.
        return EndsWith(argument, tail) ||
               (EndsWith(argument, ".d") &&
                EndsWith(std::string_view(argument).substr(0, argument.size() - 2), tail));
    }
    return false;
}

bool RowShows(const StartupRow& row, const ModuleCommand& module) {
    if (!ShowsProgram(row.program, module.program)) {
        return false;
    }
    if (row.arguments.empty()) {
        // A Process line without an input file.
        return module.inputFile == module.program + ".ini";
    }
    return std::any_of(row.arguments.begin(), row.arguments.end(), [&](const std::string& shown) {
        return ShowsArgument(shown, module.inputFile);
    });
}

// Brings two spellings of a folder to one form for comparison: links are resolved as far as the
// path exists, and trailing slashes go, except for the root "/". If resolving fails, the path is
// compared as given.
std::string Canonical(const std::string& path) {
    std::error_code ignored;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ignored);
    std::string text = canonical.empty() ? path : canonical.string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

// Reads until the end of the stream and asks for no size beforehand, because files in /proc report
// a size of 0. An empty file counts as success, so callers test the text too.
bool ReadAll(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// A NUL ends a part, so the final one adds no empty entry, while an empty argument in the middle
// is kept: "a", NUL, NUL, "b", NUL gives "a", "" and "b".
std::vector<std::string> NulSeparated(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

}  // namespace

std::vector<StartupRow> ParseStartupTable(std::string_view text) {
    std::vector<StartupRow> rows;
    bool table = false;
    size_t start = 0;
    // Equality is allowed so that the last line needs no newline. The step to end + 1 then passes
    // the size and ends the loop; a blank last pass yields no row.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::vector<std::string> w = Words(text.substr(start, end - start));
        start = end + 1;
        if (!table) {
            // The ruled line under the heading starts the rows.
            table = w.size() >= 3 && std::all_of(w.begin(), w.end(), [](const std::string& word) {
                        return AllOf(word, "-");
                    });
            continue;
        }
        if (w.size() < 3 || !AllOf(w[1], "0123456789") || w[1].size() > 10) {
            continue;
        }
        StartupRow row;
        row.program = w[0];
        row.pid = static_cast<uint32_t>(std::strtoul(w[1].c_str(), nullptr, 10));
        row.status = w[2];
        // Both optional columns may be absent. "startstop 4711 Alive OTHER/ 0 00:00:00
        // startstop_unix.d" splits "OTHER/ 0" into two words, so i goes 3, 4, 5, then 6 after the
        // time, and word 6 is the argument. In "gaplist 4713 Dead gaplist.d" i stays 3.
        size_t i = 3;
        // Class and priority ("OTHER/ 0", "RR/10", "**/**"), then the CPU time ("00:00:01").
        if (i < w.size() && w[i].find('/') != std::string::npos) {
            const bool split = w[i].back() == '/';
            ++i;
            if (split && i < w.size() && AllOf(w[i], "0123456789*")) {
                ++i;
            }
        }
        // The colon is required so that a purely numeric argument is not swallowed as a CPU time.
        if (i < w.size() && AllOf(w[i], "0123456789:.-") && w[i].find(':') != std::string::npos) {
            ++i;
        }
        row.arguments.assign(w.begin() + static_cast<std::ptrdiff_t>(i), w.end());
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string StartupTableRequest(uint8_t moduleId) {
    return std::to_string(moduleId) + "\n";
}

std::vector<int> MatchStartupRows(const std::vector<StartupRow>& rows,
                                  const std::vector<ModuleCommand>& modules) {
    std::vector<int> found(modules.size(), -1);
    std::vector<bool> taken(rows.size(), false);
    for (size_t m = 0; m < modules.size(); ++m) {
        // Starts at 1 because row 0 is the start-up program itself. Two modules with the same
        // command receive their rows in table order, as the first one marks its row taken.
        for (size_t r = 1; r < rows.size(); ++r) {
            if (!taken[r] && RowShows(rows[r], modules[m])) {
                taken[r] = true;
                found[m] = static_cast<int>(r);
                break;
            }
        }
    }
    return found;
}

std::vector<LocalProcess> ListLocalProcesses() {
    std::vector<LocalProcess> processes;
    std::string uptimeText;
    double uptime = 0;
    // The first number is the seconds since boot. If it cannot be read, uptime stays 0 and the
    // ages below are clamped to 0.
    if (ReadAll("/proc/uptime", uptimeText)) {
        uptime = std::strtod(uptimeText.c_str(), nullptr);
    }
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return processes;
    }
    while (dirent* entry = readdir(proc)) {
        const std::string name = entry->d_name;
        if (!AllOf(name, "0123456789")) {
            continue;
        }
        const std::string base = "/proc/" + name;
        LocalProcess p;
        p.pid = static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));
        std::string cmdline, stat;
        if (!ReadAll(base + "/cmdline", cmdline) || cmdline.empty() ||
            !ReadAll(base + "/stat", stat)) {
            continue;  // gone, or a kernel thread
        }
        p.argv = NulSeparated(cmdline);
        // The fields after the command's closing parenthesis: state, parent, ... start time (22nd).
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        const std::vector<std::string> fields = Words(std::string_view(stat).substr(close + 1));
        // The first word after the parenthesis is field 3, so field n is at index n - 3: the
        // parent (4) at 1 and the start time (22) at 19, which needs 20 words.
        if (fields.size() < 20) {
            continue;
        }
        p.parent = static_cast<pid_t>(std::strtol(fields[1].c_str(), nullptr, 10));
        // The start time counts clock ticks since boot: 250000 ticks at 100 a second is 2500 s, so
        // an uptime of 2600 s gives an age of 100 s.
        const double started = std::strtod(fields[19].c_str(), nullptr) / ticks;
        p.ageSeconds = std::max(0.0, uptime - started);
        std::error_code ignored;
        // When the link cannot be read the result is an empty path, which stands for an unknown
        // folder.
        p.cwd = std::filesystem::read_symlink(base + "/cwd", ignored).string();
        std::string environ;
        if (ReadAll(base + "/environ", environ)) {
            for (const std::string& variable : NulSeparated(environ)) {
                if (variable.rfind("EW_PARAMS=", 0) == 0) {
                    p.params = variable.substr(10);
                }
            }
        }
        processes.push_back(std::move(p));
    }
    closedir(proc);
    return processes;
}

std::vector<const LocalProcess*> FindInstallationProcesses(
    const std::vector<LocalProcess>& processes, const std::string& startupProgram,
    const std::string& startstopFile, const std::string& paramsDir,
    const std::vector<ModuleCommand>& modules) {
    // Slot 0 is the start-up program and module m is in slot m + 1; slots stay null until
    // something is found.
    std::vector<const LocalProcess*> found(modules.size() + 1, nullptr);
    const std::string params = Canonical(paramsDir);
    const std::string file = BaseName(startstopFile);
    std::vector<const LocalProcess*> sure, unsure;
    for (const LocalProcess& p : processes) {
        const std::string program = p.argv.empty() ? "" : BaseName(p.argv[0]);
        // The project's stand-in answers to its own name.
        if (program != startupProgram && program != "kv-" + startupProgram) {
            continue;
        }
        // Directories are ignored in this comparison. A command line without arguments names no
        // other file, so it remains a candidate.
        const bool namesFile = p.argv.size() == 1 || std::any_of(p.argv.begin() + 1, p.argv.end(),
                                                                 [&](const std::string& a) {
                                                                     return BaseName(a) == file;
                                                                 });
        if (!namesFile) {
            continue;
        }
        // The parameter folder decides when it is known, and the working folder is asked only
        // without it. A known folder that differs rules the process out; it does not become
        // unsure.
        if (!p.params.empty()) {
            if (Canonical(p.params) == params) {
                sure.push_back(&p);
            }
        } else if (!p.cwd.empty()) {
            if (Canonical(p.cwd) == params) {
                sure.push_back(&p);
            }
        } else {
            unsure.push_back(&p);
        }
    }
    // Two start-up programs of one parameter folder, or one that cannot be told from another
    // installation's: none is taken.
    if (sure.size() == 1) {
        found[0] = sure[0];
    } else if (sure.empty() && unsure.size() == 1) {
        found[0] = unsure[0];
    } else {
        // Modules are not searched for either, since the descent below needs the start-up
        // program's pid.
        return found;
    }
    std::map<pid_t, const LocalProcess*> byPid;
    for (const LocalProcess& p : processes) {
        byPid[p.pid] = &p;
    }
    // Below the start-up program: its children, or theirs (a module run inside a console).
    auto below = [&](const LocalProcess& p) {
        pid_t parent = p.parent;
        // Compares up to three ancestors. For a module 4721 in a shell 4720 started by 4711, the
        // first pass sees 4720 and the second 4711. An unknown parent becomes 0 and ends the
        // climb, as does pid 1.
        for (int depth = 0; depth < 3 && parent > 1; ++depth) {
            if (parent == found[0]->pid) {
                return true;
            }
            auto it = byPid.find(parent);
            parent = it == byPid.end() ? 0 : it->second->parent;
        }
        return false;
    };
    std::vector<const LocalProcess*> children;
    for (const LocalProcess& p : processes) {
        if (!p.argv.empty() && below(p)) {
            children.push_back(&p);
        }
    }
    // Directory order is not guaranteed, so sorting by pid makes the assignment repeatable when
    // several children run the same command.
    std::sort(children.begin(), children.end(),
              [](const LocalProcess* a, const LocalProcess* b) { return a->pid < b->pid; });
    std::vector<bool> taken(children.size(), false);
    for (size_t m = 0; m < modules.size(); ++m) {
        for (size_t c = 0; c < children.size(); ++c) {
            const LocalProcess& p = *children[c];
            if (taken[c] || BaseName(p.argv[0]) != modules[m].program) {
                continue;
            }
            // Unlike table rows, command lines are not shortened, so the input file must equal a
            // whole argument. A lone program name stands for its ".ini" file, as in RowShows.
            const bool runsFile = p.argv.size() == 1
                                      ? modules[m].inputFile == modules[m].program + ".ini"
                                      : std::find(p.argv.begin() + 1, p.argv.end(),
                                                  modules[m].inputFile) != p.argv.end();
            if (runsFile) {
                taken[c] = true;
                found[m + 1] = &p;
                break;
            }
        }
    }
    return found;
}

}  // namespace korvane
