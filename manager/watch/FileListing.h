// The listing of a watched tree and the deletion of listed files. Every
// folder is opened relative to its parent without following links, files are
// deleted relative to the folder they were listed in, and only while they are
// still the file that was listed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundations/DateTime.h"

namespace korvane {

// One folder of the tree; folder 0 is the watched directory itself.
struct ListedFolder {
    int32_t Parent = -1;
    std::string Name;     // entry name in the parent folder
    std::string SubPath;  // path below the watched directory ("" for folder 0)
    dev_t Device = 0;
    ino_t Inode = 0;
};

struct FileEntry {
    std::string Name;
    uint32_t Folder = 0;
    double Length = 0;
    int64_t ModifiedNs = 0;  // nanoseconds since 1970-01-01 00:00 UTC
    bool Archived = false;   // archive bit of user.DOSATTRIB
    bool ReadOnly = false;   // the owner lacks write permission
    dev_t Device = 0;
    ino_t Inode = 0;

    DateTime Modified() const;
};

// Asked every 100 entries and after the listing; false stops the listing.
using KeepGoing = std::function<bool()>;

class FileListing {
  public:
    FileListing() = default;
    ~FileListing();
    FileListing(const FileListing&) = delete;
    FileListing& operator=(const FileListing&) = delete;

    // Lists the tree below directory depth first: the files of a folder that
    // match the mask, in the order the file system returns them, then each
    // subfolder in turn. Hidden names, links and anything but regular files
    // and folders are passed over. The archive bit is read only when asked
    // for. False on any failure (the directory cannot be opened or read, a
    // listed file vanished) or when keepGoing said stop.
    bool List(const std::string& directory, std::string_view mask, bool readArchive,
              const KeepGoing& keepGoing = {});

    const std::string& Directory() const { return m_directory; }
    const std::vector<ListedFolder>& Folders() const { return m_folders; }
    const std::vector<FileEntry>& Entries() const { return m_entries; }
    const std::string& SubPath(const FileEntry& entry) const {
        return m_folders[entry.Folder].SubPath;
    }
    // The watched directory, the entry's sub path and its name joined.
    std::string CandidatePath(const FileEntry& entry) const;

    // Deletes the listed file when the watched directory and every folder on
    // the way to the file are still where they were listed, and the name
    // still holds the same regular, writable file (device, inode,
    // modification time); false otherwise or when the deletion fails.
    bool DeleteListed(const FileEntry& entry);

    // Removes each immediate, non-hidden subfolder of the watched directory
    // that is empty; failures are ignored. False when the directory cannot
    // be read.
    bool RemoveEmptySubfolders();

  private:
    int FolderFd(uint32_t folder);
    bool StillInPlace(uint32_t folder);
    int OpenChild(int parentFd, const std::string& name);
    void Remember(uint32_t folder, int fd);
    void CloseAll();
    bool ListFolder(uint32_t folder, std::string_view mask, bool readArchive,
                    std::vector<std::string>& subfolders, const KeepGoing& keepGoing);
    bool IsOwnAncestor(uint32_t parent, dev_t device, ino_t inode) const;

    std::string m_directory;
    std::vector<ListedFolder> m_folders;
    std::vector<FileEntry> m_entries;
    // Open folder descriptors, at most m_capacity of them besides the root's;
    // the others are opened again along their chain when needed.
    std::vector<int> m_fds;
    std::vector<uint32_t> m_openOrder;
    std::size_t m_nextEviction = 0;
    std::size_t m_capacity = 0;
};

}  // namespace korvane
