// One Korvane per installation: an exclusive lock on a file of the installation's parameter
// directory, held while the object lives. The system releases it when the process ends, however
// it ends, so a crash leaves no stale lock. The holder's process id is kept in the file for the
// refusal of the next one.
#pragma once

#include <sys/types.h>

#include <string>

namespace korvane {

class InstallationLock {
  public:
    // The file in paramsDir (the current directory when empty) that the lock is taken on.
    static std::string LockFile(const std::string& paramsDir);

    // Tries once, without waiting.
    explicit InstallationLock(const std::string& paramsDir);
    ~InstallationLock();
    InstallationLock(const InstallationLock&) = delete;
    InstallationLock& operator=(const InstallationLock&) = delete;

    bool Held() const { return m_held; }
    // Another process holds the lock: its process id, or 0 when the file does not say.
    bool HeldByAnother() const { return m_heldByAnother; }
    pid_t Holder() const { return m_holder; }
    // Why the lock could not be tried (the file cannot be opened); empty otherwise.
    const std::string& Error() const { return m_error; }
    const std::string& Path() const { return m_path; }

  private:
    std::string m_path;
    int m_fd = -1;
    bool m_held = false;
    bool m_heldByAnother = false;
    pid_t m_holder = 0;
    std::string m_error;
};

}  // namespace korvane
