#include "watch/FileListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundations/dtkBasicUtilities.h"

namespace korvane {

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

int64_t ModifiedNanoseconds(const struct stat& st) {
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

bool IsHidden(std::string_view name) {
    return name.starts_with('.');
}

// An entry that was read from a folder, or a folder that was listed, is no
// longer there (or no longer the one that was listed).
bool IsGone(int error) {
    return error == ENOENT || error == ENOTDIR || error == ELOOP || error == ESTALE;
}

// Samba keeps the DOS attributes as text such as "0x20", possibly followed by
// a NUL and a binary record. The file is reached through the folder's
// descriptor, so no path outside the tree is read; without /proc, through the
// folder's path. Attributes that exist but cannot be read count as set, so
// such a file is never taken for one without attributes.
template <typename FolderPath>
bool ArchiveBitSet(int folderFd, const char* name, FolderPath&& folderPath) {
    char value[256];
    std::string path = "/proc/self/fd/" + std::to_string(folderFd) + "/" + name;
    ssize_t size = lgetxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value - 1);
    if (size < 0 && errno == ENOENT) {
        path = JoinPath(folderPath(), name);
        size = lgetxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value - 1);
    }
    if (size < 0) {
        return errno != ENODATA && errno != ENOTSUP;
    }
    value[size] = '\0';
    if (size < 3 || value[0] != '0' || (value[1] != 'x' && value[1] != 'X')) {
        return false;
    }
    return (std::strtoul(value + 2, nullptr, 16) & 0x20) != 0;
}

std::size_t DescriptorCapacity() {
    struct rlimit limit {};
    std::size_t soft = 1024;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        soft = static_cast<std::size_t>(limit.rlim_cur);
    }
    // Leave most descriptors to the rest of the program.
    return std::clamp<std::size_t>(soft / 2 > 64 ? soft / 2 - 64 : 0, 16, 4096);
}

// Reads the names of a folder through a descriptor of its own, so that the
// caller's descriptor stays usable. Calls each(name, type) per entry other
// than "." and ".."; each returns false to stop.
template <typename Each>
bool ReadFolder(int fd, Each&& each) {
    int own = dup(fd);
    if (own < 0) {
        return false;
    }
    DIR* listing = fdopendir(own);
    if (listing == nullptr) {
        close(own);
        return false;
    }
    rewinddir(listing);  // the duplicate shares the position of earlier reads
    bool ok = true;
    errno = 0;
    while (const dirent* entry = readdir(listing)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != ".." && !each(dirfd(listing), entry->d_name, entry->d_type)) {
            ok = false;
            break;
        }
        errno = 0;
    }
    if (ok && errno != 0) {
        ok = false;
    }
    closedir(listing);
    return ok;
}

}  // namespace

uint64_t NameStore::Add(std::string_view name) {
    const uint64_t need = name.size() + 1;  // file names are far shorter than a block
    if (m_blocks.empty() || m_end + need > m_blocks.size() * kBlockSize) {
        m_end = m_blocks.size() * kBlockSize;
        m_blocks.push_back(std::make_unique_for_overwrite<char[]>(kBlockSize));
    }
    const uint64_t at = m_end;
    char* to = m_blocks.back().get() + (at & (kBlockSize - 1));
    std::memcpy(to, name.data(), name.size());
    to[name.size()] = '\0';
    m_end += need;
    return at;
}

void NameStore::clear() {
    m_blocks.clear();
    m_end = 0;
}

DateTime FileEntry::Modified() const {
    return DateTime::FromEpochSeconds(static_cast<double>(ModifiedNs) / 1e9);
}

FileListing::~FileListing() {
    CloseAll();
}

void FileListing::CloseAll() {
    for (int fd : m_fds) {
        if (fd >= 0) {
            close(fd);
        }
    }
    m_fds.clear();
    m_openOrder.clear();
    m_nextEviction = 0;
}

int FileListing::OpenChild(int parentFd, const std::string& name) {
    return openat(parentFd, name.c_str(), kDirectoryFlags);
}

void FileListing::Remember(uint32_t folder, int fd) {
    m_fds[folder] = fd;
    if (folder == 0) {
        return;
    }
    if (m_openOrder.size() < m_capacity) {
        m_openOrder.push_back(folder);
        return;
    }
    uint32_t victim = m_openOrder[m_nextEviction];
    close(m_fds[victim]);
    m_fds[victim] = -1;
    m_openOrder[m_nextEviction] = folder;
    m_nextEviction = (m_nextEviction + 1) % m_capacity;
}

int FileListing::FolderFd(uint32_t folder) {
    if (m_fds[folder] >= 0) {
        return m_fds[folder];
    }
    // Open the closed folders of the chain from the nearest open ancestor
    // down, each relative to its parent and checked against the listing.
    std::vector<uint32_t> chain;
    for (uint32_t at = folder; m_fds[at] < 0; at = static_cast<uint32_t>(m_folders[at].Parent)) {
        chain.push_back(at);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const ListedFolder& listed = m_folders[*it];
        int fd = OpenChild(m_fds[static_cast<uint32_t>(listed.Parent)], listed.Name);
        struct stat st;
        if (fd < 0) {
            return -1;
        }
        if (fstat(fd, &st) != 0 || st.st_dev != listed.Device || st.st_ino != listed.Inode) {
            close(fd);
            errno = ESTALE;  // another folder stands where it was listed
            return -1;
        }
        Remember(*it, fd);
    }
    return m_fds[folder];
}

bool FileListing::IsOwnAncestor(uint32_t parent, dev_t device, ino_t inode) const {
    for (int32_t at = static_cast<int32_t>(parent); at >= 0; at = m_folders[at].Parent) {
        if (m_folders[at].Device == device && m_folders[at].Inode == inode) {
            return true;
        }
    }
    return false;
}

bool FileListing::List(const std::string& directory, std::string_view mask, bool readArchive,
                       const KeepGoing& keepGoing, Depth depth) {
    CloseAll();
    m_directory = directory;
    m_folders.clear();
    m_entries.clear();
    m_names.clear();
    m_nameBase.clear();
    m_otherDevices.clear();
    m_vanished = 0;
    m_capacity = DescriptorCapacity();

    // The watched directory itself is taken as configured, links included.
    int root = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (root < 0) {
        return false;
    }
    if (fstat(root, &st) != 0) {
        close(root);
        return false;
    }
    m_folders.push_back({-1, "", st.st_dev, st.st_ino});
    m_fds.push_back(-1);
    Remember(0, root);

    // Depth first: a folder's files, then each of its subfolders in turn.
    struct Pending {
        uint32_t Parent;
        std::string Name;
    };
    std::vector<Pending> pending;
    std::vector<std::string> subfolders;
    std::vector<std::string>* wanted = depth == Depth::Tree ? &subfolders : nullptr;
    uint32_t folder = 0;
    for (;;) {
        subfolders.clear();
        if (!ListFolder(folder, mask, readArchive, wanted, keepGoing)) {
            return false;
        }
        for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) {
            pending.push_back({folder, std::move(*it)});
        }
        // The next subfolder that is still a folder of this tree.
        bool found = false;
        while (!pending.empty() && !found) {
            Pending next = std::move(pending.back());
            pending.pop_back();
            int parentFd = FolderFd(next.Parent);
            int fd = parentFd < 0 ? -1 : OpenChild(parentFd, next.Name);
            if (fd < 0) {
                if (IsGone(errno)) {
                    ++m_vanished;  // gone, or replaced by a link or a file, since it was read
                    continue;
                }
                return false;
            }
            if (fstat(fd, &st) != 0) {
                close(fd);
                return false;
            }
            if (IsOwnAncestor(next.Parent, st.st_dev, st.st_ino)) {
                close(fd);
                continue;  // a mount of an ancestor inside the tree
            }
            if (m_folders.size() >= kMaxFolders) {
                close(fd);
                return false;
            }
            m_folders.push_back(
                {static_cast<int32_t>(next.Parent), std::move(next.Name), st.st_dev, st.st_ino});
            m_fds.push_back(-1);
            folder = static_cast<uint32_t>(m_folders.size() - 1);
            Remember(folder, fd);
            found = true;
        }
        if (!found) {
            break;
        }
    }
    return !keepGoing || keepGoing();
}

bool FileListing::ListFolder(uint32_t folder, std::string_view mask, bool readArchive,
                             std::vector<std::string>* subfolders, const KeepGoing& keepGoing) {
    int fd = FolderFd(folder);
    if (fd < 0) {
        return false;
    }
    const dev_t folderDevice = m_folders[folder].Device;
    return ReadFolder(fd, [&](int listingFd, const char* name, unsigned char type) {
        if (IsHidden(name)) {
            return true;
        }
        if (type == DT_DIR) {
            if (subfolders != nullptr) {
                subfolders->emplace_back(name);
            }
            return true;
        }
        bool matches = MatchesMask(name, mask);
        if (type != DT_UNKNOWN && (type != DT_REG || !matches)) {
            return true;  // links, devices, sockets and files of other names
        }
        if (!matches && subfolders == nullptr) {
            return true;  // whether it is a folder does not matter
        }
        struct stat st;
        if (fstatat(listingFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) {
                ++m_vanished;  // deleted since the folder was read
                return true;
            }
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            if (subfolders != nullptr) {
                subfolders->emplace_back(name);
            }
            return true;
        }
        if (!S_ISREG(st.st_mode) || !matches) {
            return true;
        }
        const std::size_t index = m_entries.size();
        if (index >= kMaxEntries) {
            return false;
        }
        if (index % BlockArray<FileEntry>::kPerBlock == 0) {
            m_nameBase.push_back(m_names.End());
        }
        FileEntry entry;
        entry.Folder = folder;
        entry.NameAt = static_cast<uint32_t>(m_names.Add(name) - m_nameBase.back());
        entry.Length = static_cast<double>(st.st_size);
        entry.ModifiedNs = ModifiedNanoseconds(st);
        entry.ReadOnly = (st.st_mode & S_IWUSR) == 0;
        entry.Archived = readArchive && ArchiveBitSet(listingFd, name, [&] {
                             return m_directory + SubPath(folder);
                         });
        entry.Inode = st.st_ino;
        if (st.st_dev != folderDevice) {
            entry.OtherDevice = true;  // a file mounted over a name of the folder
            m_otherDevices.emplace_back(static_cast<uint32_t>(index), st.st_dev);
        }
        m_entries.push_back(entry);
        return m_entries.size() % 100 != 0 || !keepGoing || keepGoing();
    });
}

const char* FileListing::Name(std::size_t entry) const {
    return m_names.At(m_nameBase[entry / BlockArray<FileEntry>::kPerBlock] +
                      m_entries[entry].NameAt);
}

dev_t FileListing::Device(std::size_t entry) const {
    const FileEntry& listed = m_entries[entry];
    if (!listed.OtherDevice) {
        return m_folders[listed.Folder].Device;
    }
    auto it = std::lower_bound(
        m_otherDevices.begin(), m_otherDevices.end(), entry,
        [](const std::pair<uint32_t, dev_t>& other, std::size_t i) { return other.first < i; });
    return it->second;
}

std::string FileListing::SubPath(uint32_t folder) const {
    std::vector<uint32_t> chain;
    for (uint32_t at = folder; at != 0; at = static_cast<uint32_t>(m_folders[at].Parent)) {
        chain.push_back(at);
    }
    std::string path = m_directory;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        path = JoinPath(path, m_folders[*it].Name);
    }
    return path.substr(m_directory.size());
}

std::string FileListing::CandidatePath(std::size_t entry) const {
    return JoinPath(m_directory + SubPath(m_entries[entry].Folder), Name(entry));
}

bool FileListing::DeleteListed(std::size_t index) {
    if (index >= m_entries.size() || m_fds.empty()) {
        return false;
    }
    const FileEntry& entry = m_entries[index];
    const char* name = Name(index);
    int fd = FolderFd(entry.Folder);
    struct stat st;
    if (fd < 0 || !StillInPlace(entry.Folder) || fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    // A read-only file is kept, as the file system of the settings' origin does.
    if (!S_ISREG(st.st_mode) || st.st_dev != Device(index) || st.st_ino != entry.Inode ||
        ModifiedNanoseconds(st) != entry.ModifiedNs || (st.st_mode & S_IWUSR) == 0) {
        return false;
    }
    return unlinkat(fd, name, 0) == 0;
}
bool FileListing::StillInPlace(uint32_t folder) {
    struct stat st;
    const ListedFolder& root = m_folders[0];
    if (stat(m_directory.c_str(), &st) != 0 || st.st_dev != root.Device ||
        st.st_ino != root.Inode) {
        return false;
    }
    for (uint32_t at = folder; at != 0; at = static_cast<uint32_t>(m_folders[at].Parent)) {
        const ListedFolder& listed = m_folders[at];
        int parentFd = FolderFd(static_cast<uint32_t>(listed.Parent));
        if (parentFd < 0 || fstatat(parentFd, listed.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode) || st.st_dev != listed.Device || st.st_ino != listed.Inode) {
            return false;
        }
    }
    return true;
}

bool FileListing::RemoveEmptySubfolders() {
    if (m_fds.empty() || m_fds[0] < 0) {
        return false;
    }
    int root = m_fds[0];
    std::vector<std::string> names;
    bool ok = ReadFolder(root, [&](int listingFd, const char* name, unsigned char type) {
        struct stat st;
        if (IsHidden(name)) {
            return true;
        }
        if (type == DT_DIR ||
            (type == DT_UNKNOWN && fstatat(listingFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
             S_ISDIR(st.st_mode))) {
            names.emplace_back(name);
        }
        return true;
    });
    // Removing a folder that still holds anything fails, and is meant to.
    for (const std::string& name : names) {
        unlinkat(root, name.c_str(), AT_REMOVEDIR);
    }
    return ok;
}

}  // namespace korvane
