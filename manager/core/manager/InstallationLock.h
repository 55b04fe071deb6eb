// One Korvane per installation: an exclusive lock on the installation's parameter directory
// itself, held while the object lives. Removing or replacing a file cannot undo it, and it
// needs no write permission. The system releases it when the process ends, however it ends, so
// a crash leaves no stale lock. The holder's process id is also kept in a file of the
// directory, for operators and for the refusal of the next one when the system does not say.
#pragma once

#include <sys/types.h>

#include <string>

namespace korvane {

class InstallationLock {
  public:
    // The file in paramsDir (the current directory when empty) that names the holder.
    static std::string LockFile(const std::string& paramsDir);

    // Tries once, without waiting.
    explicit InstallationLock(const std::string& paramsDir);
    ~InstallationLock();
    InstallationLock(const InstallationLock&) = delete;
    InstallationLock& operator=(const InstallationLock&) = delete;

    bool Held() const { return m_held; }
    // Another process holds the lock: its process id, or 0 when it cannot be found.
    bool HeldByAnother() const { return m_heldByAnother; }
    pid_t Holder() const { return m_holder; }
    // Held: the process id the holder file named before this one took the lock (the last
    // holder, whether or not it still runs), 0 when it named none.
    pid_t PreviousHolder() const { return m_previous; }
    // Why the lock could not be tried (the directory cannot be opened); empty otherwise.
    const std::string& Error() const { return m_error; }
    // The directory locked.
    const std::string& Path() const { return m_dir; }

  private:
    void WriteHolderFile() const;
    void FindHolder();
    pid_t ReadHolderFile() const;

    std::string m_dir;
    std::string m_file;
    int m_fd = -1;
    bool m_held = false;
    bool m_heldByAnother = false;
    pid_t m_holder = 0;
    pid_t m_previous = 0;
    std::string m_error;
};

}  // namespace korvane
