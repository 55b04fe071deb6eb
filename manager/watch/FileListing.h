// The listing of a watched tree and the deletion of listed files. Every
// folder is opened relative to its parent without following links, files are
// deleted relative to the folder they were listed in, and only while they are
// still the file that was listed.
//
// A listing keeps each file in a compact record: its folder as an index into
// the table of folders, its name in a shared text store, its length, time,
// identity and flags. A file's full path is only put together when asked for.
#pragma once

#include <sys/types.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundations/DateTime.h"

namespace korvane {

// A growing array of plain records in blocks of fixed size: growing never
// copies what it holds, and at most one block is partly unused.
template <typename T>
class BlockArray {
  public:
    static constexpr std::size_t kPerBlock = std::bit_floor((std::size_t{1} << 20) / sizeof(T));

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    T& operator[](std::size_t i) { return m_blocks[i / kPerBlock][i % kPerBlock]; }
    const T& operator[](std::size_t i) const { return m_blocks[i / kPerBlock][i % kPerBlock]; }
    T& push_back(const T& value) {
        if (m_size % kPerBlock == 0) {
            m_blocks.push_back(std::make_unique_for_overwrite<T[]>(kPerBlock));
        }
        T& slot = (*this)[m_size++];
        slot = value;
        return slot;
    }
    void clear() {
        m_blocks.clear();
        m_size = 0;
    }

  private:
    std::vector<std::unique_ptr<T[]>> m_blocks;
    std::size_t m_size = 0;
};

// Names one after the other, each ended by a NUL, in blocks of 1 MiB that a
// name never straddles; a name is found by its offset.
class NameStore {
  public:
    uint64_t Add(std::string_view name);
    const char* At(uint64_t offset) const {
        return m_blocks[offset >> kBlockBits].get() + (offset & (kBlockSize - 1));
    }
    uint64_t End() const { return m_end; }
    void clear();

  private:
    static constexpr unsigned kBlockBits = 20;
    static constexpr uint64_t kBlockSize = uint64_t{1} << kBlockBits;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    uint64_t m_end = 0;  // offset of the next name
};

// One folder of the tree; folder 0 is the watched directory itself.
struct ListedFolder {
    int32_t Parent = -1;
    std::string Name;  // entry name in the parent folder
    dev_t Device = 0;
    ino_t Inode = 0;
};

// One listed file, 32 bytes. Its name and, when it lies on another device than
// its folder, its device are kept by the listing.
struct FileEntry {
    uint32_t Folder : 29 = 0;
    bool Archived : 1 = false;     // archive bit of user.DOSATTRIB
    bool ReadOnly : 1 = false;     // the owner lacks write permission
    bool OtherDevice : 1 = false;  // not on its folder's device
    uint32_t NameAt = 0;           // name offset from its block's first name
    double Length = 0;
    int64_t ModifiedNs = 0;  // nanoseconds since 1970-01-01 00:00 UTC
    ino_t Inode = 0;

    DateTime Modified() const;
};
static_assert(sizeof(FileEntry) == 32);

// Asked every 100 entries and after the listing; false stops the listing.
using KeepGoing = std::function<bool()>;

class FileListing {
  public:
    enum class Depth { Tree, TopFolder };
    // A listing with more files or folders fails (the records hold their
    // indexes in 30 and 29 bits).
    static constexpr std::size_t kMaxEntries = std::size_t{1} << 30;
    static constexpr std::size_t kMaxFolders = std::size_t{1} << 29;

    FileListing() = default;
    ~FileListing();
    FileListing(const FileListing&) = delete;
    FileListing& operator=(const FileListing&) = delete;

    // Lists the tree below directory depth first (or only the directory
    // itself): the files of a folder that match the mask, in the order the
    // file system returns them, then each subfolder in turn. Hidden names,
    // links and anything but regular files and folders are passed over, and
    // so is a file or folder that is gone by the time it is examined (see
    // Vanished). The archive bit is read only when asked for. False when the
    // directory cannot be opened or a folder cannot be read, or when
    // keepGoing said stop, or past kMaxEntries or kMaxFolders.
    bool List(const std::string& directory, std::string_view mask, bool readArchive,
              const KeepGoing& keepGoing = {}, Depth depth = Depth::Tree);

    const std::string& Directory() const { return m_directory; }
    const std::vector<ListedFolder>& Folders() const { return m_folders; }
    std::size_t EntryCount() const { return m_entries.size(); }
    const FileEntry& Entry(std::size_t i) const { return m_entries[i]; }
    // Files and folders that were read from a folder but were gone, or no
    // longer where they were read, when they were examined.
    std::size_t Vanished() const { return m_vanished; }

    const char* Name(std::size_t entry) const;
    dev_t Device(std::size_t entry) const;
    // The folder's path below the watched directory ("" for folder 0).
    std::string SubPath(uint32_t folder) const;
    // The watched directory, the entry's sub path and its name joined.
    std::string CandidatePath(std::size_t entry) const;

    // Deletes the listed file when the watched directory and every folder on
    // the way to the file are still where they were listed, and the name
    // still holds the same regular, writable file (device, inode,
    // modification time); false otherwise or when the deletion fails.
    bool DeleteListed(std::size_t entry);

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
                    std::vector<std::string>* subfolders, const KeepGoing& keepGoing);
    bool IsOwnAncestor(uint32_t parent, dev_t device, ino_t inode) const;

    std::string m_directory;
    std::vector<ListedFolder> m_folders;
    BlockArray<FileEntry> m_entries;
    NameStore m_names;
    // Offset of the first name of each block of entries, so that an entry
    // holds its name's offset in 32 bits however many names come before.
    std::vector<uint64_t> m_nameBase;
    // Entries on another device than their folder, in entry order.
    std::vector<std::pair<uint32_t, dev_t>> m_otherDevices;
    std::size_t m_vanished = 0;
    // Open folder descriptors, at most m_capacity of them besides the root's;
    // the others are opened again along their chain when needed.
    std::vector<int> m_fds;
    std::vector<uint32_t> m_openOrder;
    std::size_t m_nextEviction = 0;
    std::size_t m_capacity = 0;
};

}  // namespace korvane
