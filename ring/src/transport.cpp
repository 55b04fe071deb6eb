#include "transport.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "formats.h"
#include "ring_layout.h"

namespace kvring {

#ifdef KV_RING_TEST_HOOKS
void (*g_put_hook)() = nullptr;
#endif

namespace {
thread_local std::string t_error;
}  // namespace

int Fail(std::string why) {
    t_error = std::move(why);
    return -1;
}

int FailErrno(const std::string& what) {
    return Fail(what + ": " + std::strerror(errno));
}

bool ChosenFormat(Format* format) {
    const char* v = std::getenv("KV_RING_FORMAT");
    if (v == nullptr || *v == '\0' || std::strcmp(v, "earthworm") == 0) {
        *format = Format::kEarthworm;
        return true;
    }
    if (std::strcmp(v, "own") == 0) {
        *format = Format::kOwn;
        return true;
    }
    Fail(std::string("KV_RING_FORMAT must be earthworm or own, not \"") + v + "\"");
    return false;
}

namespace {

constexpr long kMaxKey = 2147483647L;
// Positions stay below this (centuries of traffic); beyond it only by damage.
constexpr std::uint64_t kMaxPos = std::uint64_t{1} << 62;
constexpr const char* kShmDir = "/dev/shm/";
constexpr std::size_t kTrackSlots = 2 * TPORT_MAX_TRACK;
constexpr const char* kBadNamespace =
    "KV_RING_NAMESPACE must be at most 100 letters, digits, '_' or '-'";

// The name prefix of this process's rings: "kvring." or "kvring.<ns>.".
bool Prefix(std::string* prefix) {
    *prefix = "kvring.";
    const char* ns = std::getenv("KV_RING_NAMESPACE");
    if (ns == nullptr || *ns == '\0')
        return true;
    std::size_t n = std::strlen(ns);
    if (n > 100)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = ns[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-';
        if (!ok)
            return false;
    }
    *prefix += std::string(ns) + ".";
    return true;
}

bool ShmName(long key, std::string* name) {
    if (key < 0 || key > kMaxKey) {
        Fail("ring key " + std::to_string(key) + " out of range 0.." + std::to_string(kMaxKey));
        return false;
    }
    std::string prefix;
    if (!Prefix(&prefix)) {
        Fail(kBadNamespace);
        return false;
    }
    *name = "/" + prefix + std::to_string(key);
    return true;
}

std::uint32_t LogoKey(std::uint8_t type, std::uint8_t mod, std::uint8_t inst) {
    return ((std::uint32_t{type} << 16) | (std::uint32_t{mod} << 8) | inst) + 1;
}

// Sequence tracking of one logo in a reader.
struct Track {
    std::uint32_t logo;      // LogoKey, 0 for a free slot
    std::uint32_t expected;  // the per-logo count expected next
    std::uint64_t laps;      // the reader's lap count at this logo's last message
};

// One handle's private state: where it reads, how often it was lapped, the
// tracking of each logo it has read, and outgoing sequence counts for logos
// the ring's own table had no room for.
struct Reader : HandleTag {
    Reader() { format = Format::kOwn; }
    std::uint64_t pos = 0;
    std::size_t off = 0;       // pos % nbytes, kept without dividing
    std::uint32_t resets = 0;  // the ring's reset count when pos was last set
    std::uint64_t head = 0;    // the ring's head when last loaded: published up to there
    std::uint64_t laps = 0;
    bool pending_lap = false;
    std::size_t ntrack = 0;
    Track track[kTrackSlots] = {};
    std::unordered_map<std::uint32_t, std::uint32_t> own_seq;
    dev_t dev = 0;  // identity of the ring object mapped
    ino_t ino = 0;
    std::uint64_t nbytes = 0;       // the header's sizes when attached, checked at
    std::uint64_t data_offset = 0;  // every call: damage there is never followed
    std::uint64_t mapped = 0;

    Track* Find(std::uint32_t logo, bool* inserted) {
        *inserted = false;
        std::size_t i = logo % kTrackSlots;
        while (track[i].logo != 0 && track[i].logo != logo)
            i = (i + 1) % kTrackSlots;
        if (track[i].logo == logo)
            return &track[i];
        if (ntrack >= TPORT_MAX_TRACK)
            return nullptr;
        ++ntrack;
        *inserted = true;
        track[i].logo = logo;
        return &track[i];
    }
    void Lapped() {
        ++laps;
        pending_lap = true;
    }
    void ClearTracking() {
        ntrack = 0;
        pending_lap = false;
        std::fill(std::begin(track), std::end(track), Track{});
    }
};

Header* Head(const SHM_INFO* r) {
    return static_cast<Header*>(r->addr);
}
Reader* ReaderOf(const SHM_INFO* r) {
    return static_cast<Reader*>(TagOf(r));
}
unsigned char* Data(Header* h) {
    return reinterpret_cast<unsigned char*>(h) + h->data_offset;
}

// Copies into / out of the data area at offset off (< nbytes), wrapping at
// its end; returns the offset after the bytes copied.
std::size_t CopyIn(Header* h, std::size_t off, const void* src, std::size_t n) {
    std::size_t first = std::min<std::size_t>(n, h->nbytes - off);
    std::memcpy(Data(h) + off, src, first);
    if (first == n)
        return off + n == h->nbytes ? 0 : off + n;
    std::memcpy(Data(h), static_cast<const unsigned char*>(src) + first, n - first);
    return n - first;
}

std::size_t CopyOut(Header* h, std::size_t off, void* dst, std::size_t n) {
    std::size_t first = std::min<std::size_t>(n, h->nbytes - off);
    std::memcpy(dst, Data(h) + off, first);
    if (first == n)
        return off + n == h->nbytes ? 0 : off + n;
    std::memcpy(static_cast<unsigned char*>(dst) + first, Data(h), n - first);
    return n - first;
}

// An offset n bytes (at most nbytes) after off.
std::size_t Advance(const Header* h, std::size_t off, std::uint64_t n) {
    off += n;
    return off >= h->nbytes ? off - h->nbytes : off;
}

// Reads the record at pos (offset off); false when it is not an intact record
// header.
bool ReadRecord(Header* h, std::uint64_t pos, std::size_t off, std::uint64_t end, Record* rec) {
    if (end - pos < sizeof(Record))
        return false;
    CopyOut(h, off, rec, sizeof(Record));
    return rec->pos == pos && rec->length <= h->nbytes - sizeof(Record) &&
           RecordSize(rec->length) <= end - pos;
}

// Restores the invariants after a lock owner died: head and tail within one
// ring's length of each other, every record between them intact, nmsg their
// count. A writer publishes head only after its message is complete, so this
// normally only recounts; a damaged chain empties the ring.
void Recover(Header* h) {
    std::uint64_t head = h->head.load(std::memory_order_relaxed);
    std::uint64_t tail = h->tail.load(std::memory_order_relaxed);
    std::uint64_t count = 0;
    bool intact = tail <= head && head - tail <= h->nbytes && head < kMaxPos && head % 8 == 0 &&
                  tail % 8 == 0;
    for (std::uint64_t pos = tail; intact && pos < head; ++count) {
        Record rec;
        intact = ReadRecord(h, pos, pos % h->nbytes, head, &rec);
        pos += RecordSize(rec.length);
    }
    if (!intact) {
        head = std::max(head, tail);
        head = head < kMaxPos - 8 ? (head + 7) & ~std::uint64_t{7} : 0;
        h->head.store(head, std::memory_order_release);
        h->tail.store(head, std::memory_order_release);
        h->resets.fetch_add(1, std::memory_order_acq_rel);  // readers start again
        count = 0;
    }
    h->nmsg = count;
    h->head_off = h->head.load(std::memory_order_relaxed) % h->nbytes;
    h->tail_off = h->tail.load(std::memory_order_relaxed) % h->nbytes;
    ++h->recoveries;
}

// Whether the writers' bookkeeping holds; false only after damage.
bool Consistent(const Header* h) {
    std::uint64_t head = h->head.load(std::memory_order_relaxed);
    std::uint64_t tail = h->tail.load(std::memory_order_relaxed);
    return tail <= head && head - tail <= h->nbytes && head < kMaxPos && (head | tail) % 8 == 0 &&
           h->head_off < h->nbytes && h->tail_off < h->nbytes;
}

class Lock {
  public:
    explicit Lock(Header* h) : h_(h) {
        int rc = pthread_mutex_lock(&h->lock);
        if (rc == EOWNERDEAD) {
            Recover(h);
            rc = pthread_mutex_consistent(&h->lock);
        }
        ok_ = rc == 0;
        if (!ok_)
            Fail(std::string("ring lock unusable: ") + std::strerror(rc));
    }
    ~Lock() {
        if (ok_)
            pthread_mutex_unlock(&h_->lock);
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    bool ok() const { return ok_; }

  private:
    Header* h_;
    bool ok_;
};

// Where a reader's unread messages start; called with the lock held, which
// first puts damaged bookkeeping right.
std::uint64_t FirstUnread(Header* h, const Reader* rd) {
    if (!Consistent(h))
        Recover(h);
    std::uint64_t tail = h->tail.load(std::memory_order_relaxed);
    if (rd->resets != h->resets.load(std::memory_order_relaxed))
        return tail;
    return std::max(rd->pos, tail);
}

// Maps an open ring object and checks its header. Waits briefly for a ring
// that is still being created.
int MapRing(SHM_INFO* region, int fd, long key) {
    struct stat st;
    Header* h = nullptr;
    for (int tries = 0;; ++tries) {
        if (fstat(fd, &st) != 0)
            return FailErrno("cannot inspect ring " + std::to_string(key));
        if (static_cast<std::size_t>(st.st_size) >= sizeof(Header)) {
            void* addr = mmap(nullptr, st.st_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (addr == MAP_FAILED)
                return FailErrno("cannot map ring " + std::to_string(key));
            h = static_cast<Header*>(addr);
            if (h->magic.load(std::memory_order_acquire) == kMagic)
                break;
            munmap(addr, st.st_size);
            h = nullptr;
        }
        // A ring being created is ready within moments of its object's
        // creation; an older object without the mark is no ring, and is said
        // at once (a caller's loop must not stall on it).
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        bool old = now.tv_sec - st.st_ctim.tv_sec > 2;
        if (tries >= 2000 || old)
            return Fail("ring " + std::to_string(key) + " is not a ring");
        struct timespec ms = {0, 1000000};
        nanosleep(&ms, nullptr);
    }
    std::uint64_t size = st.st_size;
    if (h->version != kVersion || h->key != key || h->data_offset < sizeof(Header) ||
        h->nbytes == 0 || h->nbytes % 8 != 0 || h->data_offset > size ||
        h->nbytes > size - h->data_offset) {
        munmap(h, size);
        return Fail("ring " + std::to_string(key) + " has an unknown layout");
    }
    Reader* rd = new (std::nothrow) Reader;
    if (rd == nullptr) {
        munmap(h, size);
        return Fail("out of memory");
    }
    rd->resets = h->resets.load(std::memory_order_acquire);
    rd->pos = h->tail.load(std::memory_order_acquire);
    rd->off = rd->pos % h->nbytes;
    rd->dev = st.st_dev;
    rd->ino = st.st_ino;
    rd->nbytes = h->nbytes;
    rd->data_offset = h->data_offset;
    rd->mapped = size;
    region->addr = h;
    region->key = key;
    region->size = static_cast<long>(size);
    region->reader = static_cast<HandleTag*>(rd);
    return 0;
}

bool Attached(const SHM_INFO* region) {
    if (region == nullptr || region->addr == nullptr || region->reader == nullptr) {
        Fail("not attached to a ring");
        return false;
    }
    return true;
}

// Whether the header's sizes are still those checked when attaching.
bool Intact(const SHM_INFO* region) {
    const Header* h = Head(region);
    const Reader* rd = ReaderOf(region);
    if (h->nbytes == rd->nbytes && h->data_offset == rd->data_offset &&
        h->magic.load(std::memory_order_relaxed) == kMagic) {
        return true;
    }
    Fail("ring " + std::to_string(region->key) + ": damaged header (size " +
         std::to_string(h->nbytes) + ", data offset " + std::to_string(h->data_offset) + ")");
    return false;
}

bool Matches(const Record& rec, const MSG_LOGO* getlogo, short nget) {
    return LogoMatches(rec.type, rec.mod, rec.inst, getlogo, nget);
}

// The format of a new ring or attachment; false when the environment names none.
bool Earthworm(bool* ew) {
    Format f;
    if (!ChosenFormat(&f))
        return false;
    *ew = f == Format::kEarthworm;
    return true;
}

// Next outgoing sequence count of a logo; called with the lock held.
std::uint32_t NextSeq(Header* h, Reader* rd, std::uint32_t logo) {
    std::size_t i = logo % kSeqSlots;
    for (std::size_t n = 0; n < kSeqSlots; ++n, i = (i + 1) % kSeqSlots) {
        SeqSlot& s = h->seq[i];
        if (s.logo == logo)
            return s.next++;
        if (s.logo == 0) {
            s.logo = logo;
            s.next = 1;
            ++h->seq_used;
            return 0;
        }
    }
    return rd->own_seq[logo]++;
}

}  // namespace
}  // namespace kvring

using namespace kvring;

extern "C" {

int tport_create(SHM_INFO* region, long nbytes, long key) {
    if (region == nullptr)
        return Fail("no region");
    if (nbytes < TPORT_MIN_SIZE || nbytes > TPORT_MAX_SIZE) {
        return Fail("ring size " + std::to_string(nbytes) + " bytes out of range " +
                    std::to_string(TPORT_MIN_SIZE) + ".." + std::to_string(TPORT_MAX_SIZE));
    }
    bool ew = false;
    if (!Earthworm(&ew))
        return -1;
    if (ew)
        return ew::Create(region, nbytes, key);
    std::string name;
    if (!ShmName(key, &name))
        return -1;
    std::uint64_t data = (static_cast<std::uint64_t>(nbytes) + 7) & ~std::uint64_t{7};
    std::uint64_t offset = (sizeof(Header) + 63) & ~std::uint64_t{63};
    std::uint64_t total = offset + data;

    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0660);
    if (fd < 0) {
        if (errno == EEXIST)
            return Fail("ring " + std::to_string(key) + " already exists");
        return FailErrno("cannot create ring " + std::to_string(key));
    }
    auto give_up = [&](const std::string& what) {
        int err = errno;
        close(fd);
        shm_unlink(name.c_str());
        errno = err;
        return FailErrno(what);
    };
    // Owner and group read and write, whatever the umask.
    if (fchmod(fd, 0660) != 0)
        return give_up("cannot set the mode of ring " + std::to_string(key));
    // Reserve the memory now, so that a full /dev/shm fails here rather than
    // with SIGBUS in a later writer.
    int rc = posix_fallocate(fd, 0, static_cast<off_t>(total));
    if (rc != 0) {
        errno = rc;
        return give_up("cannot reserve " + std::to_string(total) + " bytes for ring " +
                       std::to_string(key));
    }
    void* addr = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (addr == MAP_FAILED)
        return give_up("cannot map ring " + std::to_string(key));

    Header* h = static_cast<Header*>(addr);
    h->version = kVersion;
    h->key = key;
    h->nbytes = data;
    h->data_offset = offset;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&h->lock, &attr);
    pthread_mutexattr_destroy(&attr);
    h->flag.store(0);
    h->head.store(0);
    h->tail.store(0);
    h->magic.store(kMagic, std::memory_order_release);
    munmap(addr, total);

    rc = MapRing(region, fd, key);
    close(fd);
    if (rc != 0)
        shm_unlink(name.c_str());
    return rc;
}

int tport_attach(SHM_INFO* region, long key) {
    if (region == nullptr)
        return Fail("no region");
    bool ew = false;
    if (!Earthworm(&ew))
        return -1;
    if (ew)
        return ew::Attach(region, key);
    std::string name;
    if (!ShmName(key, &name))
        return -1;
    int fd = shm_open(name.c_str(), O_RDWR, 0);
    if (fd < 0) {
        if (errno == ENOENT)
            return Fail("ring " + std::to_string(key) + " does not exist");
        return FailErrno("cannot open ring " + std::to_string(key));
    }
    int rc = MapRing(region, fd, key);
    close(fd);
    return rc;
}

void tport_detach(SHM_INFO* region) {
    if (region == nullptr)
        return;
    if (IsEarthworm(region)) {
        ew::Detach(region);
        return;
    }
    if (region->addr != nullptr)
        munmap(region->addr, region->size);
    delete ReaderOf(region);
    region->addr = nullptr;
    region->reader = nullptr;
    region->size = 0;
}

int tport_remove(long key) {
    bool ew = false;
    if (!Earthworm(&ew))
        return -1;
    if (ew)
        return ew::Remove(key);
    std::string name;
    if (!ShmName(key, &name))
        return -1;
    if (shm_unlink(name.c_str()) != 0) {
        if (errno == ENOENT)
            return Fail("ring " + std::to_string(key) + " does not exist");
        return FailErrno("cannot remove ring " + std::to_string(key));
    }
    return 0;
}

int tport_destroy(SHM_INFO* region) {
    if (!Attached(region))
        return -1;
    int rc = IsEarthworm(region) ? ew::Remove(region->key) : tport_remove(region->key);
    tport_detach(region);
    return rc;
}

int tport_putmsg(SHM_INFO* region, const MSG_LOGO* logo, long length, const char* msg) {
    if (!Attached(region))
        return PUT_ERROR;
    if (logo == nullptr || length < 0 || (length > 0 && msg == nullptr)) {
        Fail("bad message arguments");
        return PUT_ERROR;
    }
    if (IsEarthworm(region))
        return ew::PutMsg(region, logo, length, msg);
    if (!Intact(region))
        return PUT_ERROR;
    Header* h = Head(region);
    std::uint64_t need = RecordSize(static_cast<std::uint64_t>(length));
    if (need > h->nbytes) {
        Fail("message of " + std::to_string(length) + " bytes does not fit the ring");
        return PUT_TOOBIG;
    }
    Lock lock(h);
    if (!lock.ok())
        return PUT_ERROR;
    if (!Consistent(h))
        Recover(h);

    std::uint64_t head = h->head.load(std::memory_order_relaxed);
    std::uint64_t tail = h->tail.load(std::memory_order_relaxed);
    std::size_t tail_off = h->tail_off;
    std::uint64_t nmsg = h->nmsg;
    // When the ring is full, free this message's space and a step of 1/64 of
    // the ring more, so that the tail moves seldom.
    std::uint64_t step = std::min<std::uint64_t>(h->nbytes - need, h->nbytes / 64);
    bool full = head + need - tail > h->nbytes;
    while (full && head + need + step - tail > h->nbytes && tail < head) {
        Record old;
        if (!ReadRecord(h, tail, tail_off, head, &old)) {
            // Damage: drop what is held and start again at the head.
            tail = head;
            h->head_off = head % h->nbytes;
            tail_off = h->head_off;
            nmsg = 0;
            break;
        }
        tail += RecordSize(old.length);
        tail_off = Advance(h, tail_off, RecordSize(old.length));
        --nmsg;
    }
    // Evict first, so that readers never take the bytes about to be
    // overwritten for intact (the fence keeps the message's stores after the
    // tail's), and so that the space is free even if this writer dies
    // half-way through.
    if (tail != h->tail.load(std::memory_order_relaxed)) {
        h->tail.store(tail, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
    }

    std::uint32_t key = LogoKey(logo->type, logo->mod, logo->instid);
    Record rec{};
    rec.pos = head;
    rec.length = static_cast<std::uint32_t>(length);
    rec.type = logo->type;
    rec.mod = logo->mod;
    rec.inst = logo->instid;
    rec.seq = NextSeq(h, ReaderOf(region), key);
    std::size_t off = CopyIn(h, h->head_off, &rec, sizeof rec);
    std::size_t n = static_cast<std::size_t>(length);
    if (g_put_hook != nullptr) {
        off = CopyIn(h, off, msg, n / 2);
        g_put_hook();
        CopyIn(h, off, msg + n / 2, n - n / 2);
    } else {
        CopyIn(h, off, msg, n);
    }

    h->nmsg = nmsg + 1;
    h->tail_off = tail_off;
    h->head_off = Advance(h, h->head_off, need);
    h->head.store(head + need, std::memory_order_release);
    return PUT_OK;
}

int tport_getmsg(SHM_INFO* region, const MSG_LOGO* getlogo, short nget, MSG_LOGO* logo,
                 long* length, char* msg, long maxsize, unsigned char* seq) {
    if (!Attached(region))
        return GET_ERROR;
    if (getlogo == nullptr || nget <= 0 || logo == nullptr || length == nullptr || maxsize < 0 ||
        (maxsize > 0 && msg == nullptr)) {
        Fail("bad arguments");
        return GET_ERROR;
    }
    if (IsEarthworm(region))
        return ew::GetMsg(region, getlogo, nget, logo, length, msg, maxsize, seq);
    if (!Intact(region))
        return GET_ERROR;
    Header* h = Head(region);
    Reader* rd = ReaderOf(region);
    // Readers take no lock. They copy a record and then check that the tail
    // has not passed it: a writer moves the tail beyond a record before it
    // overwrites any of its bytes, so a record that is still at or after the
    // tail was intact while it was copied.
    Record rec{};
    bool found = false;
    bool toobig = false;
    for (;;) {
        std::uint32_t resets = h->resets.load(std::memory_order_acquire);
        std::uint64_t tail = h->tail.load(std::memory_order_acquire);
        if (resets != rd->resets) {
            // Damage emptied the ring and moved its positions.
            rd->resets = resets;
            rd->head = 0;
            rd->pos = tail;
            rd->off = tail % h->nbytes;
            rd->Lapped();
        }
        if (rd->pos < tail) {
            rd->pos = tail;
            rd->off = tail % h->nbytes;
            rd->Lapped();
        }
        // Everything below a head once loaded stays published, so the shared
        // head is loaded again only when the handle has caught up with it.
        if (rd->pos >= rd->head)
            rd->head = h->head.load(std::memory_order_acquire);
        std::uint64_t head = rd->head;
        if (rd->pos >= head)
            break;
        bool sane = ReadRecord(h, rd->pos, rd->off, head, &rec);
        bool match = sane && Matches(rec, getlogo, nget);
        toobig = match && rec.length > static_cast<std::uint64_t>(maxsize);
        if (match && !toobig)
            CopyOut(h, Advance(h, rd->off, sizeof rec), msg, rec.length);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (h->tail.load(std::memory_order_relaxed) > rd->pos)
            continue;  // overwritten while copying: lapped, start again at the tail
        if (!sane) {
            // Damage that no writer leaves behind: skip what is held.
            rd->head = h->head.load(std::memory_order_acquire);
            rd->pos = rd->head;
            rd->off = rd->pos % h->nbytes;
            rd->Lapped();
            break;
        }
        rd->pos += RecordSize(rec.length);
        rd->off = Advance(h, rd->off, RecordSize(rec.length));
        if (match) {
            found = true;
            break;
        }
    }
    if (!found)
        return GET_NONE;

    logo->type = rec.type;
    logo->mod = rec.mod;
    logo->instid = rec.inst;
    *length = static_cast<long>(rec.length);
    if (seq != nullptr)
        *seq = static_cast<unsigned char>(rec.seq);

    // A message is a miss when its logo's count skipped, or when it is the
    // first message after a lap; a gap across a lap counts as the lap.
    bool inserted = false;
    Track* t = rd->Find(LogoKey(rec.type, rec.mod, rec.inst), &inserted);
    bool gap = false;
    bool lapped = std::exchange(rd->pending_lap, false);
    if (t != nullptr) {
        if (!inserted && t->expected != rec.seq) {
            gap = true;
            lapped = lapped || t->laps != rd->laps;
        }
        t->expected = rec.seq + 1;
        t->laps = rd->laps;
    }
    if (toobig) {
        rd->pending_lap = lapped;  // told with the next message instead
        return GET_TOOBIG;
    }
    if (lapped)
        return GET_MISS_LAPPED;
    if (gap)
        return GET_MISS_SEQGAP;
    return t == nullptr ? GET_NOTRACK : GET_OK;
}

long tport_flush(SHM_INFO* region) {
    if (!Attached(region))
        return -1;
    if (IsEarthworm(region))
        return ew::Flush(region);
    if (!Intact(region))
        return -1;
    Header* h = Head(region);
    Reader* rd = ReaderOf(region);
    long count = 0;
    {
        Lock lock(h);
        if (!lock.ok())
            return -1;
        std::uint64_t pos = FirstUnread(h, rd);
        std::uint64_t head = h->head.load(std::memory_order_relaxed);
        Record rec;
        while (pos < head && ReadRecord(h, pos, pos % h->nbytes, head, &rec)) {
            pos += RecordSize(rec.length);
            ++count;
        }
        rd->pos = head;
        rd->off = h->head_off;
        rd->head = head;
        rd->resets = h->resets.load(std::memory_order_relaxed);
    }
    rd->ClearTracking();
    return count;
}

void tport_putflag(SHM_INFO* region, int flag) {
    if (!Attached(region))
        return;
    if (IsEarthworm(region))
        ew::PutFlag(region, flag);
    else
        Head(region)->flag.store(flag, std::memory_order_release);
}

int tport_getflag(SHM_INFO* region) {
    if (!Attached(region))
        return -1;
    if (IsEarthworm(region))
        return ew::GetFlag(region);
    return Head(region)->flag.load(std::memory_order_acquire);
}

int tport_info(SHM_INFO* region, TPORT_INFO* info) {
    if (!Attached(region) || info == nullptr)
        return -1;
    if (IsEarthworm(region))
        return ew::Info(region, info);
    if (!Intact(region))
        return -1;
    Header* h = Head(region);
    Reader* rd = ReaderOf(region);
    Lock lock(h);
    if (!lock.ok())
        return -1;
    std::uint64_t pos = FirstUnread(h, rd);
    std::uint64_t head = h->head.load(std::memory_order_relaxed);
    long waiting = 0;
    Record rec;
    while (pos < head && ReadRecord(h, pos, pos % h->nbytes, head, &rec)) {
        pos += RecordSize(rec.length);
        ++waiting;
    }
    info->key = region->key;
    info->nbytes = static_cast<long>(h->nbytes);
    info->nmsg = static_cast<long>(h->nmsg);
    info->waiting = waiting;
    info->flag = h->flag.load(std::memory_order_relaxed);
    info->used = static_cast<long>(head - h->tail.load(std::memory_order_relaxed));
    return 0;
}

int tport_list(long* keys, int max) {
    bool ew = false;
    if (!Earthworm(&ew))
        return -1;
    if (ew)
        return ew::List(keys, max);
    std::string prefix;
    if (!Prefix(&prefix))
        return Fail(kBadNamespace);
    DIR* dir = opendir(kShmDir);
    if (dir == nullptr)
        return FailErrno(std::string("cannot list ") + kShmDir);
    std::vector<long> found;
    while (struct dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::string digits = name.substr(prefix.size());
        if (digits.empty() || digits.size() > 10 ||
            digits.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        long key = std::strtol(digits.c_str(), nullptr, 10);
        if (key <= kMaxKey && std::to_string(key) == digits)
            found.push_back(key);
    }
    closedir(dir);
    std::sort(found.begin(), found.end());
    for (int i = 0; i < max && i < static_cast<int>(found.size()); ++i)
        keys[i] = found[i];
    return static_cast<int>(found.size());
}

int tport_replaced(SHM_INFO* region) {
    if (!Attached(region))
        return -1;
    if (IsEarthworm(region))
        return ew::Replaced(region);
    std::string name;
    if (!ShmName(region->key, &name))
        return -1;
    struct stat st;
    const Reader* rd = ReaderOf(region);
    if (stat(("/dev/shm" + name).c_str(), &st) != 0)
        return 1;
    // A file cut short would fault the next access past its end.
    return st.st_dev != rd->dev || st.st_ino != rd->ino ||
                   static_cast<std::uint64_t>(st.st_size) < rd->mapped
               ? 1
               : 0;
}

int tport_format(void) {
    Format f;
    if (!ChosenFormat(&f))
        return -1;
    return f == Format::kEarthworm ? TPORT_FORMAT_EARTHWORM : TPORT_FORMAT_OWN;
}

// The flag ring exists in the Earthworm format only.
int tport_create_flag(void) {
    const char* v = std::getenv("KV_FLAG_LAYOUT");
    std::string name = v != nullptr ? v : "";
    if (name.empty() || name == "counted")
        return tport_create_flag_layout(TPORT_FLAG_COUNTED);
    if (name == "sorted")
        return tport_create_flag_layout(TPORT_FLAG_SORTED);
    return Fail("KV_FLAG_LAYOUT must be counted or sorted, not \"" + name + "\"");
}

int tport_create_flag_layout(int layout) {
    bool ew = false;
    if (!Earthworm(&ew))
        return -1;
    if (layout != TPORT_FLAG_COUNTED && layout != TPORT_FLAG_SORTED)
        return Fail("unknown flag ring layout " + std::to_string(layout));
    return ew ? ew::CreateFlag(layout) : 0;
}

int tport_destroy_flag(void) {
    bool ew = false;
    if (!Earthworm(&ew))
        return -1;
    return ew ? ew::DestroyFlag() : 0;
}

int tport_flag_forget(int pid) {
    bool ew = false;
    if (!Earthworm(&ew))
        return -1;
    return ew ? ew::FlagForget(pid) : 0;
}

int tport_flag_info(TPORT_FLAG_INFO* info) {
    bool ew = false;
    if (info == nullptr || !Earthworm(&ew))
        return -1;
    if (!ew)
        return Fail("the own ring format has no flag ring");
    return ew::FlagInfo(info);
}

const char* tport_flag_problem(void) {
    bool ew = false;
    if (!Earthworm(&ew) || !ew)
        return nullptr;
    thread_local std::string why;
    why = ew::FlagProblem();
    return why.empty() ? nullptr : why.c_str();
}

void tport_set_notice(tport_notice_fn fn) {
    ew::SetNotice(fn);
}

const char* tport_error(void) {
    return t_error.c_str();
}

}  // extern "C"
