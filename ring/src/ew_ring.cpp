// The Earthworm ring format (layout in ew_layout.h).
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#include <x86intrin.h>
#endif

#include "ew_layout.h"
#include "ewconfig.h"
#include "formats.h"

namespace kvring::ew {

#ifdef KV_RING_TEST_HOOKS
void (*g_put_hook)() = nullptr;
#endif

namespace {

constexpr int kPutLockSeconds = 3;   // a put gives up after this long without the semaphore
constexpr int kFlagLockSeconds = 2;  // the flag ring is used anyway after this long
constexpr long kMaxKey = 2147483647L;
constexpr std::uint64_t kHead = sizeof(MsgHead);

// One handle's private state.
struct Handle : HandleTag {
    int shmid = -1;
    int semid = -1;
    std::uint64_t keymax = 0;  // from the header at attach, checked against the segment
    std::uint64_t pos = 0;     // position of the next message to look at
    bool pending_lap = false;
    std::unordered_map<std::uint32_t, std::uint8_t> expected;  // next seq per logo
    std::uint32_t last_logo = ~std::uint32_t{0};               // the logo last read ...
    std::uint8_t* last_expected = nullptr;                     // ... and its entry
    bool entered = false;  // entered the process in the flag ring
};

Handle* HandleOf(const SHM_INFO* r) {
    return static_cast<Handle*>(TagOf(r));
}
SegHead* SegOf(const SHM_INFO* r) {
    return static_cast<SegHead*>(r->addr);
}
unsigned char* Space(SegHead* h) {
    return reinterpret_cast<unsigned char*>(h) + sizeof(SegHead);
}

std::uint64_t Load(std::uint64_t& field) {
    return std::atomic_ref<std::uint64_t>(field).load(std::memory_order_acquire);
}
void Store(std::uint64_t& field, std::uint64_t value) {
    std::atomic_ref<std::uint64_t>(field).store(value, std::memory_order_release);
}
std::int32_t Load32(std::int32_t& field) {
    return std::atomic_ref<std::int32_t>(field).load(std::memory_order_acquire);
}
void Store32(std::int32_t& field, std::int32_t value) {
    std::atomic_ref<std::int32_t>(field).store(value, std::memory_order_release);
}

// Copies to and from the message space at offset off (< keymax), wrapping at its end.
void CopyOut(SegHead* h, std::uint64_t keymax, std::uint64_t off, void* dst, std::uint64_t n) {
    std::uint64_t first = std::min(n, keymax - off);
    std::memcpy(dst, Space(h) + off, first);
    if (first < n)
        std::memcpy(static_cast<unsigned char*>(dst) + first, Space(h), n - first);
}
void CopyIn(SegHead* h, std::uint64_t keymax, std::uint64_t off, const void* src, std::uint64_t n) {
    std::uint64_t first = std::min(n, keymax - off);
    std::memcpy(Space(h) + off, src, first);
    if (first < n)
        std::memcpy(Space(h), static_cast<const unsigned char*>(src) + first, n - first);
}

#if defined(__x86_64__)
// The body of a large message. Ordinary stores first take every cache line
// of its place from the readers that still hold it from the ring's last lap:
// cheap when they share a cache with the writer, several times the copy when
// they sit on another die. Streaming stores skip that, but leave the message
// in memory instead of a cache, which costs a near reader a little. So each
// writing thread times its copies and streams only while ordinary stores
// cost more than twice as much. Of every 256 copies it times two: one of the
// kind it uses, and one of the other kind, tried for that (a streamed copy
// costs a near reader more than it saves, so it is tried seldom).
class BodyCopier {
  public:
    static constexpr std::uint64_t kMin = 2048;  // smaller bodies are always copied

    void Copy(SegHead* h, std::uint64_t keymax, std::uint64_t off, const void* src,
              std::uint64_t n) {
        const std::uint64_t phase = count_++ % 256;
        bool stream = cost_[0] > 2 * cost_[1];
        bool timed = phase == 0 || phase == 128;
        if (cost_[0] == 0 || cost_[1] == 0) {
            stream = cost_[0] != 0;  // each kind timed once first
            timed = true;
        } else if (phase == 0) {
            stream = !stream;
        }
        if (!timed) {
            Write(stream, h, keymax, off, src, n);
            return;
        }
        const std::uint64_t start = __rdtsc();
        Write(stream, h, keymax, off, src, n);
        Learn(stream, static_cast<double>(__rdtsc() - start) * 1024.0 / static_cast<double>(n));
    }

  private:
    static void Write(bool stream, SegHead* h, std::uint64_t keymax, std::uint64_t off,
                      const void* src, std::uint64_t n) {
        if (!stream) {
            CopyIn(h, keymax, off, src, n);
            return;
        }
        // Streaming stores are not ordered after earlier stores: the moved
        // keyold and the header must be seen first, the body before keyin.
        _mm_sfence();
        std::uint64_t first = std::min(n, keymax - off);
        Stream(Space(h) + off, static_cast<const unsigned char*>(src), first);
        if (first < n)
            Stream(Space(h), static_cast<const unsigned char*>(src) + first, n - first);
        _mm_sfence();
    }

    // A moving average of cycles per KiB; a sample far above it (the thread
    // was interrupted) counts as four times the average.
    void Learn(bool stream, double cycles) {
        double& c = cost_[stream ? 1 : 0];
        c = c == 0 ? cycles : c + (std::min(cycles, 4 * c) - c) / 8;
    }

    static void Stream(unsigned char* dst, const unsigned char* src, std::uint64_t n) {
        std::uint64_t lead =
            std::min<std::uint64_t>(n, (16 - reinterpret_cast<std::uintptr_t>(dst) % 16) % 16);
        std::memcpy(dst, src, lead);
        dst += lead;
        src += lead;
        n -= lead;
        std::uint64_t i = 0;
        for (; i + 64 <= n; i += 64) {
            __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
            __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 16));
            __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 32));
            __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 48));
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), a);
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 16), b);
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 32), c);
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 48), d);
        }
        std::memcpy(dst + i, src + i, n - i);
    }

    std::uint64_t count_ = 0;
    double cost_[2] = {0, 0};  // ordinary, streaming
};

void CopyBody(SegHead* h, std::uint64_t keymax, std::uint64_t off, const void* src,
              std::uint64_t n) {
    if (n < BodyCopier::kMin) {
        CopyIn(h, keymax, off, src, n);
        return;
    }
    thread_local BodyCopier copier;
    copier.Copy(h, keymax, off, src, n);
}
#else
void CopyBody(SegHead* h, std::uint64_t keymax, std::uint64_t off, const void* src,
              std::uint64_t n) {
    CopyIn(h, keymax, off, src, n);
}
#endif

// A message header, copied whole (a fixed-size copy) unless it wraps.
[[gnu::always_inline]] inline void HeadOut(SegHead* h, std::uint64_t keymax, std::uint64_t off,
                                           MsgHead* m) {
    if (off + kHead <= keymax)
        std::memcpy(m, Space(h) + off, kHead);
    else
        CopyOut(h, keymax, off, m, kHead);
}
[[gnu::always_inline]] inline void HeadIn(SegHead* h, std::uint64_t keymax, std::uint64_t off,
                                          const MsgHead* m) {
    if (off + kHead <= keymax)
        std::memcpy(Space(h) + off, m, kHead);
    else
        CopyIn(h, keymax, off, m, kHead);
}

std::uint32_t LogoKey(std::uint8_t type, std::uint8_t mod, std::uint8_t inst) {
    return (std::uint32_t{type} << 16) | (std::uint32_t{mod} << 8) | inst;
}

std::string KeyText(long key) {
    return "ring " + std::to_string(key);
}

bool KeyOk(long key) {
    if (key <= 0 || key > kMaxKey) {
        Fail("ring key " + std::to_string(key) + " out of range 1.." + std::to_string(kMaxKey));
        return false;
    }
    return true;
}

// Whether a message header read at pos, with `avail` bytes up to keyin, is intact.
bool Intact(const MsgHead& m, std::uint64_t avail) {
    return avail >= kHead && m.start == kFirstByte && m.size >= 0 &&
           static_cast<std::uint64_t>(m.size) <= avail - kHead;
}

std::string Damage(long key, std::uint64_t pos, const MsgHead& m) {
    return KeyText(key) + ": damaged message header at position " + std::to_string(pos) +
           " (start byte " + std::to_string(m.start) + ", length " + std::to_string(m.size) + ")";
}

// Whether the positions are what a writer leaves.
bool PositionsSane(std::uint64_t keyin, std::uint64_t keyold, std::uint64_t keymax) {
    return keyold <= keyin && keyin - keyold <= keymax;
}

// The positions as a reader without the semaphore sees them. Writers move keyold
// before keyin, so the two are loaded in that order; a reader held up between
// the loads while the ring wraps more than once sees a pair that never was, and
// loads them again. Positions that stay insane are damage.
bool LoadPositions(SegHead* h, std::uint64_t keymax, std::uint64_t& keyin, std::uint64_t& keyold) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        keyold = Load(h->keyold);
        keyin = Load(h->keyin);
        if (PositionsSane(keyin, keyold, keymax)) {
            return true;
        }
    }
    return false;
}

// Messages held from `from` to `to`; stops at damage.
long Count(SegHead* h, std::uint64_t keymax, std::uint64_t from, std::uint64_t to) {
    long n = 0;
    while (from < to) {
        MsgHead m;
        HeadOut(h, keymax, from % keymax, &m);
        if (!Intact(m, to - from))
            break;
        from += kHead + static_cast<std::uint64_t>(m.size);
        ++n;
    }
    return n;
}

// Whether the semaphore is taken by a process that no longer exists: while it
// is taken, the last process to operate on it is its holder.
bool HolderDead(int semid) {
    if (semctl(semid, 0, GETVAL) != 0)
        return false;
    int pid = semctl(semid, 0, GETPID);
    return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH;
}

// The semaphore of a ring: waits at most `seconds`. Returns 1 when taken, 0 when
// the wait ran out, -1 on failure (the semaphore is gone). With `undo` the
// kernel gives it back if this process dies holding it; without, a taker
// gives back a semaphore left taken by a dead holder (only when it is still
// taken: the zero test and the increment are one operation).
int TakeSem(int semid, int seconds, bool undo) {
    const short flg = static_cast<short>(undo ? SEM_UNDO : 0);
    struct sembuf now_op = {0, -1, static_cast<short>(flg | IPC_NOWAIT)};
    if (semop(semid, &now_op, 1) == 0)
        return 1;
    if (errno != EAGAIN && errno != EINTR)
        return -1;
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += seconds;
    for (;;) {
        if (!undo && HolderDead(semid)) {
            struct sembuf give_back[2] = {{0, 0, IPC_NOWAIT}, {0, 1, 0}};
            semop(semid, give_back, 2);
        }
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long left_ns =
            (deadline.tv_sec - now.tv_sec) * 1000000000LL + (deadline.tv_nsec - now.tv_nsec);
        if (left_ns <= 0)
            return 0;
        // Without undo, woken now and then to look at the holder again.
        if (!undo)
            left_ns = std::min(left_ns, 50'000'000LL);
        struct timespec wait = {static_cast<time_t>(left_ns / 1000000000LL),
                                static_cast<long>(left_ns % 1000000000LL)};
        struct sembuf op = {0, -1, flg};
        if (semtimedop(semid, &op, 1, &wait) == 0)
            return 1;
        if (errno != EAGAIN && errno != EINTR)
            return -1;
    }
}

void GiveSem(int semid, bool undo) {
    struct sembuf op = {0, 1, static_cast<short>(undo ? SEM_UNDO : 0)};
    while (semop(semid, &op, 1) != 0 && errno == EINTR) {
    }
}

// Outgoing sequence numbers belong to the process, per ring key and logo, as
// in Earthworm's library. Called with the ring's semaphore held, which keeps
// every put of this key in the process apart: the mutex guards the table only.
std::uint8_t NextSeq(long key, std::uint32_t logo) {
    static std::mutex m;
    static std::unordered_map<std::uint64_t, std::uint8_t> next;
    thread_local std::uint64_t last_id = ~std::uint64_t{0};
    thread_local std::uint8_t* last = nullptr;
    std::uint64_t id = (static_cast<std::uint64_t>(key) << 24) | logo;
    if (id != last_id) {
        std::lock_guard lock(m);
        last = &next[id];  // elements stay where they are when the table grows
        last_id = id;
    }
    return (*last)++;
}

// ---- the flag ring ----

enum class Layout {
    kNone = 0,
    kCounted = TPORT_FLAG_COUNTED,
    kSorted = TPORT_FLAG_SORTED,
    kUnknown = TPORT_FLAG_UNKNOWN
};

void StderrNotice(const char* text) {
    std::fprintf(stderr, "transport: %s\n", text);
}
std::atomic<tport_notice_fn> g_notice{StderrNotice};

struct FlagState {
    std::mutex m;
    long key = -1;
    int shmid = -1;
    int semid = -1;
    pid_t creator = 0;
    FlagSeg* seg = nullptr;
    Layout seen = Layout::kNone;  // the layout this segment was recognised in
    std::string problem;          // why it is left alone
    bool told = false;            // this segment's problem was said
    bool left_alone = false;      // the last notice said a flag ring is left alone

    void Close() {
        if (seg != nullptr)
            shmdt(seg);
        seg = nullptr;
        shmid = semid = -1;
        creator = 0;
        seen = Layout::kNone;
        problem.clear();
        told = false;
    }
};

FlagState& Flag() {
    static FlagState* s = new FlagState;  // never destroyed: used until exit
    return *s;
}

long FlagKey() {
    long key = GetKey("FLAG_RING");
    return key > 0 ? key : kDefaultFlagKey;
}

// Attaches the flag ring if it exists (again when it was replaced); called
// with the state's mutex held. A segment of another size is no flag ring of
// either layout: it is left alone.
bool FlagOpen(FlagState& s) {
    long key = FlagKey();
    int id = shmget(static_cast<key_t>(key), 0, 0);
    if (id < 0) {
        s.Close();
        return false;
    }
    if (id == s.shmid && key == s.key)
        return true;
    s.Close();
    s.key = key;
    s.shmid = id;
    struct shmid_ds ds;
    if (shmctl(id, IPC_STAT, &ds) != 0)
        return false;
    s.creator = ds.shm_cpid;
    int semid = semget(static_cast<key_t>(key), 1, 0);
    void* addr = semid < 0 ? reinterpret_cast<void*>(-1) : shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
        s.problem = "flag ring " + std::to_string(key) + ": cannot attach it or its semaphore (" +
                    std::strerror(errno) + ")";
        return true;
    }
    const SegHead* h = static_cast<const SegHead*>(addr);
    if (ds.shm_segsz < sizeof(FlagSeg) || h->nbytes != static_cast<std::int64_t>(sizeof(FlagSeg)) ||
        h->keymax != sizeof(FlagSeg) - sizeof(SegHead)) {
        s.problem = "flag ring " + std::to_string(key) + ": segment of " +
                    std::to_string(ds.shm_segsz) + " bytes with header size " +
                    std::to_string(h->nbytes) + " is no flag ring";
        shmdt(addr);
        return true;
    }
    s.seg = static_cast<FlagSeg*>(addr);
    s.semid = semid;
    return true;
}

std::int32_t Abs(std::int32_t v) {
    return v < 0 ? -v : v;
}

// Whether the words read as Earthworm 7.10's layout. Its table holds 255 ids;
// the terminate mark, first, may take the 256th slot of the segment.
bool CountedFits(const FlagSeg& f) {
    std::int32_t d = f.word0, n = f.word1;
    const bool mark = d > 0 && f.pid[0] == kTerminate;
    if (d < 0 || n < 0 || d > n || n > kMaxCountedPids + (mark ? 1 : 0))
        return false;
    for (std::int32_t i = 0; i < n; ++i) {
        if (f.pid[i] <= 0 && !(i == 0 && d > 0 && f.pid[0] == kTerminate))
            return false;
    }
    return true;
}

// Whether the words read as the sorted layout.
bool SortedFits(const FlagSeg& f) {
    std::int32_t n = f.word0;
    if (n < 0 || n > kMaxSortedPids || f.word1 <= 0 ||
        (f.head.flag != 0 && f.head.flag != kTerminate)) {
        return false;
    }
    for (std::int32_t i = 0; i < kMaxSortedPids; ++i) {
        std::int32_t p = f.pid[i];
        if (i >= n ? p != 0 : p == 0 || p == INT32_MIN || (i > 0 && Abs(p) >= Abs(f.pid[i - 1]))) {
            return false;
        }
    }
    return true;
}

// The layout of the flag ring's words. Both fit only when every id entered is
// told to end (counted) or the start-up program's id equals the number of ids
// (sorted): the sorted layout's base is the segment's creator, and a segment
// already seen keeps its layout.
Layout Classify(const FlagSeg& f, Layout seen, pid_t creator) {
    bool counted = CountedFits(f);
    bool sorted = SortedFits(f);
    if (seen == Layout::kCounted || seen == Layout::kSorted)
        return (seen == Layout::kCounted ? counted : sorted) ? seen : Layout::kUnknown;
    if (counted && sorted) {
        if (creator > 0 && f.word1 != creator)
            return Layout::kCounted;
        return Layout::kUnknown;
    }
    return counted ? Layout::kCounted : sorted ? Layout::kSorted : Layout::kUnknown;
}

// Says why the flag ring is left alone once each time it becomes so: a new
// segment, or words of a recognised one turned into no known layout.
void Tell(FlagState& s) {
    if (s.told || s.problem.empty())
        return;
    s.told = true;
    s.left_alone = true;
    if (tport_notice_fn fn = g_notice.load())
        fn(s.problem.c_str());
}

// Says once that a flag ring said to be left alone is in use again.
void TellSound(FlagState& s, Layout layout) {
    s.told = false;
    if (!std::exchange(s.left_alone, false))
        return;
    const std::string text = "flag ring " + std::to_string(s.key) + ": in the " +
                             (layout == Layout::kSorted ? "sorted" : "counted") +
                             " layout again; in use";
    if (tport_notice_fn fn = g_notice.load())
        fn(text.c_str());
}

// Runs op(flag ring, layout) under the flag ring's semaphore when the flag
// ring is in a layout this library knows. Returns the layout, kNone when there
// is no flag ring; kUnknown leaves it untouched. Earthworm 7.10 carries on
// after two seconds without the semaphore, and so does this in its layout;
// the sorted layout is written only under the semaphore (`writes`).
template <typename Op>
Layout WithFlag(bool writes, Op op) {
    FlagState& s = Flag();
    std::lock_guard lock(s.m);
    if (!FlagOpen(s))
        return Layout::kNone;
    if (s.seg == nullptr) {
        Tell(s);
        return Layout::kUnknown;
    }
    int took = TakeSem(s.semid, kFlagLockSeconds, true);
    FlagSeg* f = s.seg;
    Layout layout = Classify(*f, s.seen, s.creator);
    if (layout == Layout::kUnknown) {
        s.problem = "flag ring " + std::to_string(s.key) + ": layout not recognised (words " +
                    std::to_string(f->word0) + " " + std::to_string(f->word1) + " " +
                    std::to_string(f->pid[0]) +
                    "); left untouched, stop requests go through each ring's own flag";
        Tell(s);
    } else {
        s.seen = layout;
        s.problem.clear();
        TellSound(s, layout);
        if (!(writes && layout == Layout::kSorted && took != 1))
            op(*f, layout);
        else
            layout = Layout::kUnknown;  // not written without the semaphore
    }
    if (took >= 0)
        GiveSem(s.semid, took == 1);
    return layout;
}

int FindPid(const FlagSeg& f, int from, int to, std::int32_t pid) {
    for (int i = from; i < to; ++i) {
        if (f.pid[i] == pid)
            return i;
    }
    return -1;
}

// The slot of pid in the sorted layout (either sign), or -1.
int FindSorted(const FlagSeg& f, std::int32_t pid) {
    int lo = 0, hi = f.word0;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        std::int32_t v = Abs(f.pid[mid]);
        if (v == pid)
            return mid;
        if (v > pid)
            lo = mid + 1;
        else
            hi = mid;
    }
    return -1;
}

bool AllTerminate(const FlagSeg& f, Layout layout) {
    if (layout == Layout::kSorted)
        return f.head.flag == kTerminate;
    return f.word0 > 0 && f.pid[0] == kTerminate;
}

void FlagEnter(std::int32_t pid) {
    WithFlag(true, [pid](FlagSeg& f, Layout layout) {
        std::int32_t n = f.word0;
        if (layout == Layout::kSorted) {
            if (FindSorted(f, pid) >= 0 || n >= kMaxSortedPids)
                return;
            int i = n;
            for (; i > 0 && Abs(f.pid[i - 1]) < pid; --i)
                f.pid[i] = f.pid[i - 1];
            f.pid[i] = pid;
            Store32(f.word0, n + 1);
            return;
        }
        n = f.word1;
        if (FindPid(f, 0, n, pid) < 0 && n < kMaxCountedPids) {
            f.pid[n] = pid;
            Store32(f.word1, n + 1);
        }
    });
}

// Handles of this process that entered it in the flag ring: it leaves with the last.
std::atomic<int> g_entered{0};

// The region's own flag in Earthworm's value: -999 for TERMINATE.
std::int32_t RawFlag(int flag) {
    return flag == TERMINATE ? kTerminate : flag;
}
int ApiFlag(std::int32_t raw) {
    return raw == kTerminate ? TERMINATE : raw;
}

int AttachAs(SHM_INFO* region, long key, bool enter_flag);

int CreateSeg(SHM_INFO* region, long nbytes, long key) {
    int shmid =
        shmget(static_cast<key_t>(key), static_cast<size_t>(nbytes), IPC_CREAT | IPC_EXCL | 0660);
    if (shmid < 0) {
        if (errno == EEXIST)
            return Fail(KeyText(key) + " already exists");
        return FailErrno("cannot create " + KeyText(key));
    }
    auto give_up = [&](const std::string& what) {
        int err = errno;
        shmctl(shmid, IPC_RMID, nullptr);
        errno = err;
        return FailErrno(what);
    };
    // A semaphore left behind by a ring removed without it is taken over.
    int semid = semget(static_cast<key_t>(key), 1, IPC_CREAT | 0660);
    if (semid < 0)
        return give_up("cannot create the semaphore of " + KeyText(key));
    void* addr = shmat(shmid, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1))
        return give_up("cannot attach " + KeyText(key));
    SegHead* h = static_cast<SegHead*>(addr);
    h->nbytes = nbytes;
    h->keymax = static_cast<std::uint64_t>(nbytes) - sizeof(SegHead);
    h->keyin = 0;
    h->keyold = 0;
    h->flag = 0;
    if (semctl(semid, 0, SETVAL, 1) != 0) {
        shmdt(addr);
        return give_up("cannot set the semaphore of " + KeyText(key));
    }
    shmdt(addr);
    // Earthworm's start-up program creates rings without entering the flag ring.
    return AttachAs(region, key, false);
}

}  // namespace

int Create(SHM_INFO* region, long nbytes, long key) {
    if (!KeyOk(key))
        return -1;
    return CreateSeg(region, nbytes, key);
}

int Attach(SHM_INFO* region, long key) {
    return AttachAs(region, key, true);
}

namespace {

int AttachAs(SHM_INFO* region, long key, bool enter_flag) {
    if (!KeyOk(key))
        return -1;
    int shmid = shmget(static_cast<key_t>(key), 0, 0);
    if (shmid < 0) {
        if (errno == ENOENT)
            return Fail(KeyText(key) + " does not exist");
        return FailErrno("cannot open " + KeyText(key));
    }
    struct shmid_ds ds;
    if (shmctl(shmid, IPC_STAT, &ds) != 0)
        return FailErrno("cannot inspect " + KeyText(key));
    void* addr = shmat(shmid, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1))
        return FailErrno("cannot attach " + KeyText(key));
    SegHead* h = static_cast<SegHead*>(addr);
    std::uint64_t size = ds.shm_segsz;
    std::int64_t nbytes = h->nbytes;
    std::uint64_t keymax = h->keymax;
    if (size < sizeof(SegHead) + kHead || nbytes < 0 || static_cast<std::uint64_t>(nbytes) > size ||
        nbytes < static_cast<std::int64_t>(kHead) ||
        keymax != static_cast<std::uint64_t>(nbytes) - sizeof(SegHead)) {
        shmdt(addr);
        return Fail(KeyText(key) + " is not an Earthworm ring (segment of " + std::to_string(size) +
                    " bytes, header nbytes " + std::to_string(nbytes) + ", keymax " +
                    std::to_string(keymax) + ")");
    }
    int semid = semget(static_cast<key_t>(key), 1, 0);
    if (semid < 0) {
        int err = errno;
        shmdt(addr);
        errno = err;
        return FailErrno(KeyText(key) + " has no semaphore");
    }
    Handle* hd = new (std::nothrow) Handle;
    if (hd == nullptr) {
        shmdt(addr);
        return Fail("out of memory");
    }
    hd->format = Format::kEarthworm;
    hd->shmid = shmid;
    hd->semid = semid;
    hd->keymax = keymax;
    hd->pos = Load(h->keyold);
    region->addr = h;
    region->key = key;
    region->size = static_cast<long>(size);
    region->reader = static_cast<HandleTag*>(hd);
    if (enter_flag) {
        hd->entered = true;
        g_entered.fetch_add(1);
        FlagEnter(static_cast<std::int32_t>(getpid()));
    }
    return 0;
}

}  // namespace

void Detach(SHM_INFO* region) {
    shmdt(region->addr);
    Handle* hd = HandleOf(region);
    if (hd->entered && g_entered.fetch_sub(1) == 1)
        FlagForget(static_cast<int>(getpid()));
    delete hd;
    region->addr = nullptr;
    region->reader = nullptr;
    region->size = 0;
}

int Remove(long key) {
    if (!KeyOk(key))
        return -1;
    int semid = semget(static_cast<key_t>(key), 1, 0);
    if (semid >= 0)
        semctl(semid, 0, IPC_RMID);
    int shmid = shmget(static_cast<key_t>(key), 0, 0);
    if (shmid < 0) {
        if (errno == ENOENT)
            return Fail(KeyText(key) + " does not exist");
        return FailErrno("cannot open " + KeyText(key));
    }
    if (shmctl(shmid, IPC_RMID, nullptr) != 0)
        return FailErrno("cannot remove " + KeyText(key));
    return 0;
}

int PutMsg(SHM_INFO* region, const MSG_LOGO* logo, long length, const char* msg) {
    Handle* hd = HandleOf(region);
    SegHead* h = SegOf(region);
    const std::uint64_t keymax = hd->keymax;
    if (static_cast<std::uint64_t>(length) + kHead > keymax) {
        Fail("message of " + std::to_string(length) + " bytes does not fit " +
             KeyText(region->key));
        return PUT_TOOBIG;
    }
    // No undo on every put: a writer that dies holding the semaphore is found
    // by the next one (TakeSem).
    int took = TakeSem(hd->semid, kPutLockSeconds, false);
    if (took == 0) {
        Fail(KeyText(region->key) + ": its semaphore was not given back within " +
             std::to_string(kPutLockSeconds) +
             " s (a writer may have died holding it); message not put");
        return PUT_ERROR;
    }
    if (took < 0) {
        FailErrno(KeyText(region->key) + ": semaphore unusable (ring removed?)");
        return PUT_ERROR;
    }
    std::uint64_t keyin = Load(h->keyin);
    std::uint64_t keyold = Load(h->keyold);
    if (h->keymax != keymax || !PositionsSane(keyin, keyold, keymax)) {
        std::string why = KeyText(region->key) + ": damaged header (keymax " +
                          std::to_string(h->keymax) + ", keyin " + std::to_string(keyin) +
                          ", keyold " + std::to_string(keyold) + ")";
        if (h->keymax == keymax) {
            // Positions only: empty the ring, so that writers go on.
            keyin %= keymax;
            Store(h->keyold, keyin);
            Store(h->keyin, keyin);
            why += "; emptied it";
        }
        GiveSem(hd->semid, false);
        Fail(why + "; message not put");
        return PUT_ERROR;
    }
    const std::uint64_t need = kHead + static_cast<std::uint64_t>(length);
    if (keyin + need < keyold) {
        // 64 bits overflow: bring both positions down, keyin above keyold.
        keyin %= keymax;
        keyold %= keymax;
        if (keyin <= keyold)
            keyin += keymax;
        Store(h->keyin, keyin);
        Store(h->keyold, keyold);
    }
    bool evicted = false;
    while (keyin + need - keyold > keymax) {
        MsgHead old;
        HeadOut(h, keymax, keyold % keymax, &old);
        if (!Intact(old, keyin - keyold)) {
            keyold = keyin;  // damaged: drop what is held
        } else {
            keyold += kHead + static_cast<std::uint64_t>(old.size);
        }
        evicted = true;
    }
    if (evicted) {
        // Readers must see the message gone before any of its bytes change
        // (the fence keeps the stores of the new message after this one).
        std::atomic_ref<std::uint64_t>(h->keyold).store(keyold, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
    }
    MsgHead m{};
    m.start = kFirstByte;
    m.size = length;
    m.type = logo->type;
    m.mod = logo->mod;
    m.instid = logo->instid;
    m.seq = NextSeq(region->key, LogoKey(logo->type, logo->mod, logo->instid));
    std::uint64_t off = keyin % keymax;
    HeadIn(h, keymax, off, &m);
    if (g_put_hook != nullptr)
        g_put_hook();
    off += kHead;
    if (off >= keymax)
        off -= keymax;
    CopyBody(h, keymax, off, msg, static_cast<std::uint64_t>(length));
    Store(h->keyin, keyin + need);
    GiveSem(hd->semid, false);
    return PUT_OK;
}

int GetMsg(SHM_INFO* region, const MSG_LOGO* getlogo, short nget, MSG_LOGO* logo, long* length,
           char* msg, long maxsize, unsigned char* seq) {
    Handle* hd = HandleOf(region);
    SegHead* h = SegOf(region);
    const std::uint64_t keymax = hd->keymax;
    if (h->keymax != keymax) {
        Fail(KeyText(region->key) + ": damaged header (keymax " + std::to_string(h->keymax) +
             " where it was " + std::to_string(keymax) + ")");
        return GET_ERROR;
    }
    MsgHead m;
    bool toobig = false;
    for (;;) {
        std::uint64_t keyin = 0;
        std::uint64_t keyold = 0;
        if (!LoadPositions(h, keymax, keyin, keyold)) {
            Fail(KeyText(region->key) + ": damaged positions (keyin " + std::to_string(keyin) +
                 ", keyold " + std::to_string(keyold) + ")");
            return GET_ERROR;
        }
        std::uint64_t pos = hd->pos;
        if (pos > keyin) {
            // The writers brought the positions down: find this handle's place again.
            std::uint64_t p = pos % keymax;
            if (p <= keyin && (keyin - p) % keymax == 0) {
                p = keyin;
            } else if (Space(h)[p] != kFirstByte) {
                p = keyold;
                hd->pending_lap = true;
            } else {
                while (p < keyold)
                    p += keymax;
            }
            hd->pos = p;
            continue;
        }
        if (pos < keyold) {
            hd->pos = pos = keyold;
            hd->pending_lap = true;
        }
        if (pos >= keyin)
            return GET_NONE;
        HeadOut(h, keymax, pos % keymax, &m);
        if (!Intact(m, keyin - pos)) {
            // Damaged, or overwritten while read (then read again). An intact
            // header is proven by the check after the message is copied.
            std::atomic_thread_fence(std::memory_order_acquire);
            if (Load(h->keyold) > pos)
                continue;
            Fail(Damage(region->key, pos, m) + "; skipped " + std::to_string(keyin - pos) +
                 " bytes");
            hd->pos = keyin;
            hd->pending_lap = true;
            return GET_DAMAGED;
        }
        std::uint64_t next = pos + kHead + static_cast<std::uint64_t>(m.size);
        if (!LogoMatches(m.type, m.mod, m.instid, getlogo, nget)) {
            std::atomic_thread_fence(std::memory_order_acquire);
            if (Load(h->keyold) <= pos)
                hd->pos = next;  // else overwritten while read: read again
            continue;
        }
        toobig = m.size > maxsize;
        if (!toobig) {
            std::uint64_t off = (pos % keymax) + kHead;
            CopyOut(h, keymax, off >= keymax ? off - keymax : off, msg,
                    static_cast<std::uint64_t>(m.size));
        }
        std::atomic_thread_fence(std::memory_order_acquire);
        if (Load(h->keyold) > pos)
            continue;  // overwritten while copied
        hd->pos = next;
        break;
    }
    logo->type = m.type;
    logo->mod = m.mod;
    logo->instid = m.instid;
    *length = static_cast<long>(m.size);
    if (seq != nullptr)
        *seq = m.seq;

    // The first message after a lap is a lapped miss; a skipped number of a
    // logo's sequence otherwise a gap. A message too big still counts as seen.
    std::uint32_t key = LogoKey(m.type, m.mod, m.instid);
    bool tracked = true;
    bool gap = false;
    std::uint8_t* expected = key == hd->last_logo ? hd->last_expected : nullptr;
    if (expected == nullptr) {
        auto it = hd->expected.find(key);
        if (it != hd->expected.end()) {
            expected = &it->second;
        } else if (hd->expected.size() < TPORT_MAX_TRACK) {
            expected = &hd->expected.emplace(key, m.seq).first->second;
        } else {
            tracked = false;
        }
        hd->last_logo = tracked ? key : ~std::uint32_t{0};
        hd->last_expected = expected;
    }
    if (expected != nullptr) {
        gap = *expected != m.seq;
        *expected = static_cast<std::uint8_t>(m.seq + 1);
    }
    bool lapped = std::exchange(hd->pending_lap, false);
    if (toobig) {
        hd->pending_lap = lapped;
        return GET_TOOBIG;
    }
    if (lapped)
        return GET_MISS_LAPPED;
    if (gap)
        return GET_MISS_SEQGAP;
    return tracked ? GET_OK : GET_NOTRACK;
}

long Flush(SHM_INFO* region) {
    Handle* hd = HandleOf(region);
    SegHead* h = SegOf(region);
    std::uint64_t keyin = 0;
    std::uint64_t keyold = 0;
    const bool sane = LoadPositions(h, hd->keymax, keyin, keyold);
    long n = 0;
    if (sane && hd->pos <= keyin)
        n = Count(h, hd->keymax, std::max(hd->pos, keyold), keyin);
    hd->pos = keyin;
    hd->pending_lap = false;
    hd->expected.clear();
    hd->last_logo = ~std::uint32_t{0};
    hd->last_expected = nullptr;
    return n;
}

void PutFlag(SHM_INFO* region, int flag) {
    SegHead* h = SegOf(region);
    std::int32_t raw = RawFlag(flag);
    Layout layout = WithFlag(true, [&](FlagSeg& f, Layout l) {
        if (l == Layout::kSorted) {
            if (raw == kTerminate) {
                Store32(f.head.flag, kTerminate);
                Store32(h->flag, kTerminate);
            } else if (!AllTerminate(f, l)) {
                int i = FindSorted(f, raw);
                if (i < 0)
                    Store32(h->flag, raw);  // not listed: told through the ring's own flag
                else if (f.pid[i] > 0)
                    Store32(f.pid[i], -raw);
            }
            return;
        }
        std::int32_t d = f.word0, n = f.word1;
        if (raw == kTerminate) {
            // The mark goes first and counts as told and entered; the id it
            // displaces moves to the end first, into the 256th slot of a full
            // table.
            if (!AllTerminate(f, l)) {
                f.pid[n] = f.pid[0];
                Store32(f.word1, n + 1);
                Store32(f.pid[0], kTerminate);
                Store32(f.word0, d + 1);
            }
            Store32(h->flag, kTerminate);
            return;
        }
        if (AllTerminate(f, l))
            return;
        int i = FindPid(f, d, n, raw);
        if (i < 0) {
            Store32(h->flag, raw);
            return;
        }
        std::swap(f.pid[i], f.pid[d]);
        Store32(f.word0, d + 1);
    });
    if (layout == Layout::kNone || layout == Layout::kUnknown)
        Store32(h->flag, raw);
}

int GetFlag(SHM_INFO* region) {
    SegHead* h = SegOf(region);
    std::int32_t raw = 0;
    std::int32_t me = static_cast<std::int32_t>(getpid());
    Layout layout = WithFlag(false, [&](FlagSeg& f, Layout l) {
        if (AllTerminate(f, l)) {
            raw = kTerminate;
        } else if (l == Layout::kSorted) {
            int i = FindSorted(f, me);
            raw = i < 0 ? Load32(h->flag) : f.pid[i] < 0 ? me : 0;
        } else if (FindPid(f, 0, f.word0, me) >= 0) {
            raw = me;
        } else if (FindPid(f, f.word0, f.word1, me) >= 0) {
            raw = 0;
        } else {
            raw = Load32(h->flag);
        }
    });
    if (layout == Layout::kNone || layout == Layout::kUnknown)
        raw = Load32(h->flag);
    return ApiFlag(raw);
}

int Info(SHM_INFO* region, TPORT_INFO* info) {
    Handle* hd = HandleOf(region);
    SegHead* h = SegOf(region);
    std::uint64_t keyin = 0;
    std::uint64_t keyold = 0;
    const bool sane = LoadPositions(h, hd->keymax, keyin, keyold);
    info->key = region->key;
    info->nbytes = static_cast<long>(hd->keymax);
    info->nmsg = 0;
    info->waiting = 0;
    info->used = 0;
    if (sane) {
        info->used = static_cast<long>(keyin - keyold);
        info->nmsg = Count(h, hd->keymax, keyold, keyin);
        info->waiting =
            hd->pos <= keyin ? Count(h, hd->keymax, std::max(hd->pos, keyold), keyin) : 0;
    }
    info->flag = ApiFlag(Load32(h->flag));
    return 0;
}

int List(long* keys, int max) {
    std::ifstream in("/proc/sysvipc/shm");
    if (!in)
        return FailErrno("cannot list the System V shared-memory segments");
    std::string line;
    std::getline(in, line);  // column titles
    std::vector<long> found;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        long key = 0;
        int shmid = -1;
        std::string perms;
        unsigned long size = 0;
        if (!(fields >> key >> shmid >> perms >> size) || key <= 0 ||
            size < sizeof(SegHead) + kHead) {
            continue;
        }
        void* addr = shmat(shmid, nullptr, SHM_RDONLY);
        if (addr == reinterpret_cast<void*>(-1))
            continue;
        const SegHead* h = static_cast<const SegHead*>(addr);
        if (h->nbytes >= static_cast<std::int64_t>(kHead) &&
            static_cast<std::uint64_t>(h->nbytes) <= size &&
            h->keymax == static_cast<std::uint64_t>(h->nbytes) - sizeof(SegHead)) {
            found.push_back(key);
        }
        shmdt(addr);
    }
    std::sort(found.begin(), found.end());
    for (int i = 0; i < max && i < static_cast<int>(found.size()); ++i)
        keys[i] = found[i];
    return static_cast<int>(found.size());
}

int Replaced(SHM_INFO* region) {
    int id = shmget(static_cast<key_t>(region->key), 0, 0);
    return id != HandleOf(region)->shmid ? 1 : 0;
}

int CreateFlag(int layout) {
    long key = FlagKey();
    Remove(key);  // an old flag ring is replaced, as Earthworm's start-up program does
    SHM_INFO region{};
    if (CreateSeg(&region, sizeof(FlagSeg), key) != 0)
        return -1;
    FlagSeg* f = static_cast<FlagSeg*>(region.addr);
    Store32(f->word0, 0);
    Store32(f->word1, layout == TPORT_FLAG_SORTED ? static_cast<std::int32_t>(getpid()) : 0);
    Detach(&region);
    return 0;
}

int DestroyFlag() {
    FlagState& s = Flag();
    {
        std::lock_guard lock(s.m);
        s.Close();
    }
    return Remove(FlagKey());
}

int FlagForget(int pid) {
    WithFlag(true, [pid](FlagSeg& f, Layout layout) {
        if (layout == Layout::kSorted) {
            int i = FindSorted(f, pid);
            if (i < 0)
                return;
            std::int32_t n = f.word0;
            for (; i + 1 < n; ++i)
                f.pid[i] = f.pid[i + 1];
            f.pid[n - 1] = 0;
            Store32(f.word0, n - 1);
            return;
        }
        // Earthworm 7.10 may have entered an id more than once.
        for (int i; (i = FindPid(f, 0, f.word1, pid)) >= 0;) {
            if (i < f.word0) {
                // Keep the told ones first: the last of them takes its place.
                std::int32_t d = f.word0 - 1;
                f.pid[i] = f.pid[d];
                Store32(f.word0, d);
                i = d;
            }
            std::int32_t n = f.word1 - 1;
            f.pid[i] = f.pid[n];
            Store32(f.word1, n);
            f.pid[n] = 0;  // as the slot was before the id was entered
        }
    });
    return 0;
}

int FlagInfo(TPORT_FLAG_INFO* info) {
    *info = TPORT_FLAG_INFO{};
    Layout layout = WithFlag(false, [info](FlagSeg& f, Layout l) {
        info->terminate = AllTerminate(f, l) ? 1 : 0;
        if (l == Layout::kSorted) {
            // The told ones first, as in the other layout.
            for (int pass = 0; pass < 2; ++pass) {
                for (int i = 0; i < f.word0; ++i) {
                    if ((f.pid[i] < 0) == (pass == 0))
                        info->pids[info->npids++] = Abs(f.pid[i]);
                }
                if (pass == 0)
                    info->ndying = info->npids;
            }
            return;
        }
        for (int i = 0; i < f.word1; ++i) {
            if (f.pid[i] == kTerminate)
                continue;
            if (i < f.word0)
                ++info->ndying;
            info->pids[info->npids++] = f.pid[i];
        }
    });
    if (layout == Layout::kNone)
        return Fail("there is no flag ring (key " + std::to_string(FlagKey()) + ")");
    info->layout = static_cast<int>(layout);
    info->key = FlagKey();
    return 0;
}

std::string FlagProblem() {
    WithFlag(false, [](FlagSeg&, Layout) {});
    FlagState& s = Flag();
    std::lock_guard lock(s.m);
    return s.problem;
}

void SetNotice(tport_notice_fn fn) {
    FlagState& s = Flag();
    std::lock_guard lock(s.m);
    g_notice.store(fn);
    // What the new function has not heard yet is said to it afresh.
    s.told = false;
    s.left_alone = false;
}

}  // namespace kvring::ew
