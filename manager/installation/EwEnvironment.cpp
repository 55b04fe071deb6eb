/*
 * Takes one snapshot of the Earthworm variables, so later changes to the environment do not reach
 * an existing record.
 */
#include "installation/EwEnvironment.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace korvane {

namespace {

bool SameLetter(char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
}

}  // namespace

EnvironmentLookup SystemEnvironment() {
    return [](const std::string& name) {
        const char* value = std::getenv(name.c_str());
        return std::string(value ? value : "");
    };
}

// The result starts at the match, not at the entry's start: "/bin:/opt/ew/bin:/x" with "/opt/EW"
// gives "/opt/ew/bin".
std::string DeriveEwPath(std::string_view path, std::string_view ewHome) {
    auto found = std::search(path.begin(), path.end(), ewHome.begin(), ewHome.end(), SameLetter);
    if (found == path.end() && !ewHome.empty()) {
        return {};
    }
    std::string_view rest = path.substr(static_cast<std::size_t>(found - path.begin()));
    return std::string(rest.substr(0, rest.find(':')));
}

// m_ewPath is derived from m_ewHome, so m_ewHome must stay declared before it.
qzEwNt::qzEwNt(const EnvironmentLookup& env)
    : m_sysName(env("SYS_NAME")),
      m_ewParams(env("EW_PARAMS")),
      m_ewHome(env("EW_HOME")),
      m_ewLog(env("EW_LOG")),
      m_ewVersion(env("EW_VERSION")),
      m_ewInstallation(env("EW_INSTALLATION")),
      m_ewTz(env("TZ")),
      m_ewPath(DeriveEwPath(env("PATH"), m_ewHome)) {}

}  // namespace korvane
