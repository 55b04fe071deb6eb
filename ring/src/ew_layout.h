// Earthworm's ring memory format (its transport library on 64-bit Linux), as
// Earthworm's modules read and write it.
//
// A ring is a System V shared-memory segment of `nbytes` bytes and a set of one
// System V semaphore, both with the ring key as IPC key.
//
//   segment header, 40 bytes
//     0  int64   nbytes   size of the whole segment
//     8  uint64  keymax   bytes of message space: nbytes - 40
//    16  uint64  keyin    position after the newest message
//    24  uint64  keyold   position of the oldest message held
//    32  int32   flag     terminate flag of modules that know no flag ring
//                         (-999 all, else a process id)
//    36  4 bytes padding
//   message space, keymax bytes from offset 40
//
// Positions count bytes written since the ring was made; the byte of position p
// is at p % keymax, so messages wrap byte-wise at the end of the space. When
// keyin + 24 + length would overflow 64 bits, the writer first reduces keyin
// and keyold modulo keymax (keyin stays above keyold).
//
//   message header, 24 bytes, then `size` bytes of message
//     0  uint8   start    111: a message starts here
//     1  7 bytes padding
//     8  int64   size     message bytes
//    16  uint8   type, 17 mod, 18 instid   the logo
//    19  uint8   seq      per-logo count of the writing process, modulo 256
//    20  4 bytes padding
//
// Writers hold the semaphore (value 1 free, 0 taken) while they evict the
// oldest messages (moving keyold first), copy the new one and then move keyin.
// Readers take no lock: they copy a message and check that keyold has not
// passed it meanwhile.
//
//   flag ring: a ring of key FLAG_RING (default 9999) whose segment is
//     0  segment header (nbytes 1072)
//    40  int32   word0
//    44  int32   word1
//    48  int32   pid[256]
//   in one of two layouts, told apart by their contents:
//     counted (Earthworm 7.10): word0 nPidsToDie, word1 nPids, pid[255];
//       the first nPidsToDie ids are told to end, pid[0] == -999 while all
//       must end (counted in both: terminating moves pid[0] to pid[nPids],
//       the segment's 256th slot when 255 ids are entered); ids may repeat;
//       slots past nPids keep old ids.
//     sorted (a later library): word0 npid, word1 base (the start-up
//       program's id, also the segment's creator), pid[256] in descending
//       order of absolute value, ids told to end negated, zero past npid; all
//       must end while the flag ring's own header flag is -999.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvring::ew {

constexpr unsigned char kFirstByte = 111;
constexpr std::int32_t kTerminate = -999;
constexpr long kDefaultFlagKey = 9999;

struct SegHead {
    std::int64_t nbytes;
    std::uint64_t keymax;
    std::uint64_t keyin;
    std::uint64_t keyold;
    std::int32_t flag;
    std::int32_t padding;
};
static_assert(sizeof(SegHead) == 40);
static_assert(offsetof(SegHead, keymax) == 8 && offsetof(SegHead, keyin) == 16 &&
              offsetof(SegHead, keyold) == 24 && offsetof(SegHead, flag) == 32);

struct MsgHead {
    std::uint8_t start;
    std::uint8_t padding1[7];
    std::int64_t size;
    std::uint8_t type, mod, instid, seq;
    std::uint8_t padding2[4];
};
static_assert(sizeof(MsgHead) == 24);
static_assert(offsetof(MsgHead, size) == 8 && offsetof(MsgHead, type) == 16 &&
              offsetof(MsgHead, mod) == 17 && offsetof(MsgHead, instid) == 18 &&
              offsetof(MsgHead, seq) == 19);

constexpr int kMaxCountedPids = 255;
constexpr int kMaxSortedPids = 256;

struct FlagSeg {
    SegHead head;
    std::int32_t word0;
    std::int32_t word1;
    std::int32_t pid[kMaxSortedPids];
};
static_assert(sizeof(FlagSeg) == 1072);
static_assert(offsetof(FlagSeg, word0) == 40 && offsetof(FlagSeg, word1) == 44 &&
              offsetof(FlagSeg, pid) == 48);

}  // namespace kvring::ew
