// The Earthworm environment of the supervised installation (SYS_NAME,
// EW_PARAMS, EW_HOME, EW_LOG, ...) and how it is looked up.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace korvane {

// Gives the value of an environment variable, or "" when it is not set.
using EnvironmentLookup = std::function<std::string(const std::string& name)>;

// The process environment.
EnvironmentLookup SystemEnvironment();

// The part of PATH that holds EW_HOME: from the first occurrence of ewHome in path (ASCII case
// ignored) up to the next ":" or the end. Empty when ewHome does not occur; an empty ewHome gives
// the first entry of path.
std::string DeriveEwPath(std::string_view path, std::string_view ewHome);

// The Earthworm environment of the supervised installation, read once at construction in the
// order SYS_NAME, EW_PARAMS, EW_HOME, EW_LOG, EW_VERSION, EW_INSTALLATION, TZ, PATH.
class qzEwNt {
  public:
    explicit qzEwNt(const EnvironmentLookup& env = SystemEnvironment());

    const std::string& SysName() const { return m_sysName; }
    const std::string& EwParams() const { return m_ewParams; }
    const std::string& EwHome() const { return m_ewHome; }
    const std::string& EwLog() const { return m_ewLog; }
    const std::string& EwVersion() const { return m_ewVersion; }
    const std::string& EwInstallation() const { return m_ewInstallation; }
    const std::string& EwTz() const { return m_ewTz; }
    const std::string& EwPath() const { return m_ewPath; }

  private:
    std::string m_sysName;
    std::string m_ewParams;
    std::string m_ewHome;
    std::string m_ewLog;
    std::string m_ewVersion;
    std::string m_ewInstallation;
    std::string m_ewTz;
    std::string m_ewPath;
};

}  // namespace korvane
