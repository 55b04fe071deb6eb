/* The writer or the reader of the Earthworm-format benchmark on Earthworm's
 * own transport library (benchmark reference only, built from the shared peer
 * folder):
 *   ew_peer_bench writer|reader KEY SIZE COUNT CONTROL
 * CONTROL names the benchmark's control object (bench_control.h). */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include "bench_control.h"
#include "transport.h"

/* Shared with the process that sets go; main must map it before wait_for_go touches it. */
static BenchControl* control;

/* Announces this side in ready, then spins without sleeping until go turns nonzero, so setup stays
   outside the timed run. */
static void wait_for_go(void) {
    __atomic_add_fetch(&control->ready, 1, __ATOMIC_SEQ_CST);
    while (!__atomic_load_n(&control->go, __ATOMIC_ACQUIRE)) {
    }
}

static long now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000L + t.tv_nsec;
}

int main(int argc, char** argv) {
    if (argc != 6)
        return 2;
    long key = atol(argv[2]);
    long size = atol(argv[3]);
    long count = atol(argv[4]);
    /* Without O_CREAT the object must already exist, or the run ends with 2. */
    int fd = shm_open(argv[5], O_RDWR, 0);
    if (fd < 0)
        return 2;
    control = mmap(NULL, sizeof *control, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (control == MAP_FAILED)
        return 2;
    SHM_INFO region;
    tport_attach(&region, key);
    char* buf = malloc(size);
    /* Messages allowed in flight fill at most a quarter of the ring: with keymax 40000 and 100
       bytes per message including its head, 100. */
    long window = region.addr->keymax / 4 / (size + (long)sizeof(TPORT_HEAD));
    MSG_LOGO logo = {1, 2, 3};
    if (strcmp(argv[1], "writer") == 0) {
        wait_for_go();
        for (long i = 0; i < count; ++i) {
            /* Relaxed order is enough because consumed only paces the writer; it can trail the
               reader by up to 15 messages. */
            while (i - __atomic_load_n(&control->consumed, __ATOMIC_RELAXED) >= window)
                __builtin_ia32_pause();
            memcpy(buf, &i, sizeof i);
            /* Marks the far end too, so size must exceed sizeof i or this would overwrite part of
               the number. */
            buf[size - 1] = (char)i;
            tport_putmsg(&region, &logo, size, buf);
        }
    } else {
        MSG_LOGO any = {0, 0, 0}, got;
        long length;
        unsigned char seq;
        wait_for_go();
        long start = now_ns();
        for (long i = 0; i < count;) {
            int rc = tport_copyfrom(&region, &any, 1, &got, &length, buf, size, &seq);
            if (rc == GET_NONE) {
                long until = now_ns() + 5000; /* the same idle wait as the others' readers */
                while (now_ns() < until)
                    __builtin_ia32_pause();
                continue;
            }
            long v;
            memcpy(&v, buf, sizeof v);
            /* A bad message is counted and i still advances, so after one loss the later numbers
               mismatch too. */
            if (rc != GET_OK || v != i || buf[size - 1] != (char)i)
                __atomic_add_fetch(&control->corrupt, 1, __ATOMIC_RELAXED);
            ++i;
            /* Publishing at 16, 32 and so on spares the shared counter a write per message. */
            if ((i & 15) == 0)
                __atomic_store_n(&control->consumed, i, __ATOMIC_RELAXED);
        }
        control->nanos = now_ns() - start;
    }
    tport_detach(&region);
    return 0;
}
