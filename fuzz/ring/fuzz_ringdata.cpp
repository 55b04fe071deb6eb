// A ring whose head, tail and message area hold arbitrary bytes, as after
// damage: readers and writers must stay within the ring, never hand out a
// message longer than asked for, and leave the ring usable for new messages.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ring_layout.h"
#include "transport.h"

namespace {

struct Rings {
    SHM_INFO writer{}, reader{};
    Rings() {
        std::string ns = "fuzz" + std::to_string(getpid());
        setenv("KV_RING_NAMESPACE", ns.c_str(), 1);
        setenv("KV_RING_FORMAT", "own", 1);
        if (tport_create(&writer, 4096, 1) != 0 || tport_attach(&reader, 1) != 0)
            std::abort();
        tport_remove(1);  // the mappings stay; nothing is left behind
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Rings rings;
    auto* h = static_cast<kvring::Header*>(rings.writer.addr);
    std::uint64_t head = 0, tail = 0;
    if (size >= 16) {
        std::memcpy(&head, data, 8);
        std::memcpy(&tail, data + 8, 8);
        data += 16;
        size -= 16;
    }
    // The writers' own bookkeeping beside the lock follows head and tail (a
    // writer that dies leaves it to the recovery that rebuilds it).
    h->head.store(head);
    h->tail.store(tail);
    h->head_off = head % h->nbytes;
    h->tail_off = tail % h->nbytes;
    unsigned char* area = reinterpret_cast<unsigned char*>(h) + h->data_offset;
    std::memset(area, 0, h->nbytes);
    if (size > 0)
        std::memcpy(area, data, size < h->nbytes ? size : h->nbytes);

    MSG_LOGO any{WILD, WILD, WILD}, logo;
    char buf[64];
    long len;
    for (int i = 0; i < 600; ++i) {
        int rc = tport_getmsg(&rings.reader, &any, 1, &logo, &len, buf, sizeof buf, nullptr);
        if (rc == GET_NONE)
            break;
        if (rc != GET_TOOBIG && (len < 0 || len > static_cast<long>(sizeof buf)))
            __builtin_trap();
    }
    TPORT_INFO info;
    tport_info(&rings.reader, &info);
    tport_flush(&rings.reader);
    if (tport_putmsg(&rings.writer, &logo, 5, "after") != PUT_OK)
        __builtin_trap();
    MSG_LOGO filter{logo.type, logo.mod, logo.instid};
    bool found = false;
    for (int i = 0; i < 600 && !found; ++i) {
        int rc = tport_getmsg(&rings.reader, &filter, 1, &logo, &len, buf, sizeof buf, nullptr);
        if (rc == GET_NONE)
            break;
        found = rc != GET_TOOBIG && len == 5 && std::memcmp(buf, "after", 5) == 0;
    }
    if (!found)
        __builtin_trap();  // the ring recovered and delivers new messages
    return 0;
}
