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

    const std::string& SysName() const { return sysName_; }
    const std::string& EwParams() const { return ewParams_; }
    const std::string& EwHome() const { return ewHome_; }
    const std::string& EwLog() const { return ewLog_; }
    const std::string& EwVersion() const { return ewVersion_; }
    const std::string& EwInstallation() const { return ewInstallation_; }
    const std::string& EwTz() const { return ewTz_; }
    const std::string& EwPath() const { return ewPath_; }

  private:
    std::string sysName_;
    std::string ewParams_;
    std::string ewHome_;
    std::string ewLog_;
    std::string ewVersion_;
    std::string ewInstallation_;
    std::string ewTz_;
    std::string ewPath_;
};

}  // namespace korvane
