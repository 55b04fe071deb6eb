// Layout of a ring's shared-memory object. Every process that maps the ring
// must agree on it; kVersion changes whenever it changes.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace kvring {

constexpr std::uint32_t kMagic = 0x4e52564b;  // "KVRN"
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kSeqSlots = 4096;

// Next outgoing sequence number of one logo. `logo` is 0 for a free slot,
// else (type << 16 | mod << 8 | inst) + 1.
struct SeqSlot {
    std::uint32_t logo;
    std::uint32_t next;
};

// Positions are byte counts since the ring was created; they only grow, so
// the offset of a position in the data area is position % nbytes and a
// reader whose position is below `tail` has been lapped.
struct Header {
    std::atomic<std::uint32_t> magic;  // stored last, once the ring is ready
    std::uint32_t version;
    std::int64_t key;
    std::uint64_t nbytes;       // size of the data area, a multiple of 8
    std::uint64_t data_offset;  // from the start of the object
    // Writers only: the lock and what is changed under it. Readers take no
    // lock (see tport_getmsg); head and tail each sit on a line of their own.
    alignas(64) pthread_mutex_t lock;  // process-shared, robust
    std::uint64_t nmsg;                // messages between tail and head
    std::uint64_t head_off, tail_off;  // head % nbytes and tail % nbytes
    std::uint64_t recoveries;          // bookkeeping rebuilt: dead lock owner or damage
    // head changes with every message, tail only when a writer frees a step
    // of space: apart, a reader's checks of the tail rarely miss its cache.
    alignas(64) std::atomic<std::uint64_t> head;  // end of the newest published message
    alignas(64) std::atomic<std::uint64_t> tail;  // start of the oldest message held
    std::atomic<std::uint32_t> resets;            // times damage emptied the ring
    std::atomic<std::int32_t> flag;
    alignas(64) std::uint32_t seq_used;
    SeqSlot seq[kSeqSlots];
};

// Every message starts with this record header, at a position that is a
// multiple of 8; the data follows and is padded to a multiple of 8. The
// sequence number a reader sees is the low byte of `seq`; readers track the
// whole count, so that a gap of any length is noticed.
struct Record {
    std::uint64_t pos;  // the record's own position: a check against damage
    std::uint32_t length;
    std::uint8_t type, mod, inst, unused;
    std::uint32_t seq;  // per-logo message count
    std::uint32_t reserved;
};
static_assert(sizeof(Record) == 24);

constexpr std::uint64_t RecordSize(std::uint64_t length) {
    return sizeof(Record) + ((length + 7) & ~std::uint64_t{7});
}

// Test hook: called by tport_putmsg while it holds the lock, after part of a
// message has been written and before it is published. Only the tests' build
// of the library (KV_RING_TEST_HOOKS) has one; elsewhere it is a null constant
// and the put path holds no trace of it.
#ifdef KV_RING_TEST_HOOKS
extern void (*g_put_hook)();
#else
inline constexpr void (*g_put_hook)() = nullptr;
#endif

}  // namespace kvring
