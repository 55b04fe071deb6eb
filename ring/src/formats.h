// What the two ring formats share: the tag that tells a handle's format, the
// error text of the calling thread, and the Earthworm format's entry points
// (the own format's live in transport.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "transport.h"

namespace kvring {

enum class Format : std::uint32_t { kOwn = 0x4e574f4b, kEarthworm = 0x4d57454b };

// First base of every handle's private state (SHM_INFO::reader points to it).
struct HandleTag {
    Format format;
};

inline HandleTag* TagOf(const SHM_INFO* r) {
    return r == nullptr ? nullptr : static_cast<HandleTag*>(r->reader);
}

inline bool IsEarthworm(const SHM_INFO* r) {
    const HandleTag* t = TagOf(r);
    return t != nullptr && r->addr != nullptr && t->format == Format::kEarthworm;
}

// The format KV_RING_FORMAT chooses; false (with the reason) for an unknown one.
bool ChosenFormat(Format* format);

int Fail(std::string why);
int FailErrno(const std::string& what);

// Whether the logo matches one of the filters (0 in a field matches any value).
inline bool LogoMatches(std::uint8_t type, std::uint8_t mod, std::uint8_t inst,
                        const MSG_LOGO* getlogo, short nget) {
    for (short i = 0; i < nget; ++i) {
        const MSG_LOGO& f = getlogo[i];
        if ((f.type == WILD || f.type == type) && (f.mod == WILD || f.mod == mod) &&
            (f.instid == WILD || f.instid == inst)) {
            return true;
        }
    }
    return false;
}

namespace ew {
int Create(SHM_INFO* region, long nbytes, long key);
int Attach(SHM_INFO* region, long key);
void Detach(SHM_INFO* region);
int Remove(long key);
int PutMsg(SHM_INFO* region, const MSG_LOGO* logo, long length, const char* msg);
int GetMsg(SHM_INFO* region, const MSG_LOGO* getlogo, short nget, MSG_LOGO* logo, long* length,
           char* msg, long maxsize, unsigned char* seq);
long Flush(SHM_INFO* region);
void PutFlag(SHM_INFO* region, int flag);
int GetFlag(SHM_INFO* region);
int Info(SHM_INFO* region, TPORT_INFO* info);
int List(long* keys, int max);
int Replaced(SHM_INFO* region);
int CreateFlag(int layout);
int DestroyFlag();
int FlagForget(int pid);
int FlagInfo(TPORT_FLAG_INFO* info);
std::string FlagProblem();  // empty when the flag ring is absent or recognised
void SetNotice(tport_notice_fn fn);

// Test hook: called by PutMsg while it holds the ring's semaphore, after the
// message header has been written and before the message is published. As
// kvring::g_put_hook, only in the tests' build of the library.
#ifdef KV_RING_TEST_HOOKS
extern void (*g_put_hook)();
#else
inline constexpr void (*g_put_hook)() = nullptr;
#endif
}  // namespace ew

}  // namespace kvring
