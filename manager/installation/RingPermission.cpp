/*
 * Asks the kernel whether this process may open a ring's shared-memory segment and semaphore, and
 * turns a refusal into a sentence naming the owner. A probe is a System V call whose failure
 * counts as a refusal when errno is EACCES. The owner then comes from the text tables in
 * /proc/sysvipc, because a refused IPC_STAT cannot supply it. Nothing is kept between calls, so an
 * answer holds for the moment it was made.
 */
#include "installation/RingPermission.h"

#include <grp.h>
#include <pwd.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "transport.h"

namespace korvane {

namespace {

// While found is false the zeros mean nothing: uid 0 would otherwise read as root, so Denied tests
// found before it prints an owner.
struct Owner {
    bool found = false;
    unsigned mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The owner of the System V object of this key in a /proc/sysvipc table: after the key, the id
// and the mode come `skip` columns, then uid and gid.
Owner FindOwner(const char* table, long key, int skip) {
    Owner owner;
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // column titles
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        long k = 0;
        long id = 0;
        std::string mode;
        if (!(fields >> k >> id >> mode) || k != key) {
            continue;
        }
        std::string column;
        for (int i = 0; i < skip && fields >> column; ++i) {
        }
        unsigned long uid = 0;
        unsigned long gid = 0;
        // A row with too few columns has already failed the stream, so this read fails too and
        // found stays false.
        if (fields >> uid >> gid) {
            owner.found = true;
            // The column is octal text and can carry flag bits above the permissions: "1660" is
            // cut to 660.
            owner.mode = static_cast<unsigned>(std::stoul(mode, nullptr, 8)) & 0777;
            owner.uid = static_cast<uid_t>(uid);
            owner.gid = static_cast<gid_t>(gid);
        }
        break;
    }
    return owner;
}

// The name of a user or group from the system's databases; the number when it has none.
template <typename Entry, typename Id>
std::string NameOf(int (*lookup)(Id, Entry*, char*, std::size_t, Entry**), char* Entry::*name,
                   Id id) {
    Entry entry{};
    Entry* found = nullptr;
    std::vector<char> buffer(16384);
    if (lookup(id, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        // The name points into buffer, so it has to be copied into the returned string before
        // buffer is destroyed.
        return found->*name;
    }
    return std::to_string(id);
}

std::string UserName(uid_t uid) {
    return NameOf(getpwuid_r, &passwd::pw_name, uid);
}

std::string GroupName(gid_t gid) {
    return NameOf(getgrgid_r, &group::gr_name, gid);
}

std::string Denied(const char* what, const Owner& owner) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%03o", owner.mode);
    return std::string("exists, but permission denied") + what +
           (owner.found ? ": owner " + UserName(owner.uid) + ", group " + GroupName(owner.gid) +
                              ", mode " + mode
                        : std::string());
}

}  // namespace

std::string RingPermissionProblem(long key) {
    if (tport_format() != TPORT_FORMAT_EARTHWORM || key <= 0) {
        return {};
    }
    const key_t ipcKey = static_cast<key_t>(key);
    // Size 0 and flags 0 look up an existing segment and create none. The flags also request no
    // access, so success here does not prove that the segment can be read; IPC_STAT below needs
    // read permission and settles that.
    const int shmid = shmget(ipcKey, 0, 0);
    if (shmid < 0) {
        // shm: key shmid perms size cpid lpid nattch uid gid ...
        return errno == EACCES ? Denied("", FindOwner("/proc/sysvipc/shm", key, 4)) : "";
    }
    shmid_ds ds{};
    if (shmctl(shmid, IPC_STAT, &ds) != 0 && errno == EACCES) {
        return Denied("", FindOwner("/proc/sysvipc/shm", key, 4));
    }
    if (semget(ipcKey, 1, 0) < 0 && errno == EACCES) {
        // sem: key semid perms nsems uid gid ...
        return Denied(" on its semaphore", FindOwner("/proc/sysvipc/sem", key, 1));
    }
    return {};
}

// Applies the same two probes as RingPermissionProblem to each listed key. A segment removed after
// its row was read fails with another errno and is left out.
std::vector<long> DeniedSegmentKeys() {
    std::vector<long> keys;
    std::ifstream in("/proc/sysvipc/shm");
    std::string line;
    std::getline(in, line);  // column titles
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        long key = 0;
        if (!(fields >> key) || key <= 0) {
            continue;
        }
        const int shmid = shmget(static_cast<key_t>(key), 0, 0);
        shmid_ds ds{};
        if ((shmid < 0 && errno == EACCES) ||
            (shmid >= 0 && shmctl(shmid, IPC_STAT, &ds) != 0 && errno == EACCES)) {
            keys.push_back(key);
        }
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

std::string ProcessIdentity() {
    const uid_t uid = geteuid();
    std::string text = "user " + UserName(uid) + " (uid " + std::to_string(uid) + "), group";
    // The effective group goes first and is skipped below, since getgroups may or may not list it
    // as well.
    std::vector<gid_t> groups(1, getegid());
    const int n = getgroups(0, nullptr);
    if (n > 0) {
        std::vector<gid_t> more(static_cast<std::size_t>(n));
        if (getgroups(n, more.data()) == n) {
            for (gid_t g : more) {
                if (g != groups[0]) {
                    groups.push_back(g);
                }
            }
        }
    }
    text += groups.size() > 1 ? "s " : " ";
    for (std::size_t i = 0; i < groups.size(); ++i) {
        text += (i == 0 ? "" : ", ") + GroupName(groups[i]);
    }
    return text;
}

}  // namespace korvane
