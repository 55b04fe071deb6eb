/* Shared-memory message rings with an Earthworm-style interface.
 *
 * Two memory formats, chosen by the environment variable KV_RING_FORMAT when a
 * ring is created, attached, listed or removed:
 *   earthworm (the default)  Earthworm's own: a System V shared-memory segment
 *       and semaphore whose key is the ring key, read and written byte for byte
 *       as Earthworm's modules do, with Earthworm's flag ring (key of FLAG_RING
 *       in the name files, else 9999) listing the processes and which of them
 *       must end.
 *   own  the project's: a shared-memory object /dev/shm/kvring.<key> (or
 *       kvring.<namespace>.<key> when KV_RING_NAMESPACE is set).
 * docs/ring.md describes both. A handle keeps the format it was opened in.
 *
 * Any number of processes attach to a ring, write and read it at once. Writers append messages;
 * when the ring is full the oldest messages are overwritten. Every attachment is an independent
 * reader: its position and its per-logo sequence tracking live in the caller's SHM_INFO, not in the
 * ring.
 *
 * Every function has C linkage and is safe to call from several threads on
 * different SHM_INFO handles; one handle belongs to one thread at a time.
 * Functions that can fail leave a reason for tport_error().
 */
#ifndef KV_TRANSPORT_H
#define KV_TRANSPORT_H

/* <sys/shm.h> defines SHM_INFO as a shmctl command. Include it first and
 * drop that macro, so that the handle type below keeps its name whichever
 * header a program includes later. */
#include <sys/shm.h>
#undef SHM_INFO

#include "ewtransport_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A message's logo. 0 in a filter field matches any value. */
typedef struct {
    unsigned char type;
    unsigned char mod;
    unsigned char instid;
} MSG_LOGO;

#define WILD 0

/* A process's handle on one ring. Zero it before use; the fields are the
 * library's own. */
typedef struct {
    void* addr;   /* the mapped ring */
    long key;     /* ring key */
    long size;    /* bytes mapped */
    void* reader; /* this handle's read position and sequence tracking */
} SHM_INFO;

/* tport_putmsg results */
#define PUT_OK 1     /* the message is on the ring */
#define PUT_TOOBIG 2 /* longer than the ring can hold; nothing written */
#define PUT_ERROR -1 /* not attached, bad arguments or a damaged ring */

/* tport_getmsg results */
#define GET_OK 1       /* got a message */
#define GET_NONE 0     /* nothing new */
#define GET_NOTRACK -2 /* got a message; its logo could not be tracked (table full) */
#define GET_TOOBIG                                                    \
    -3 /* the next message is too big: logo and length given, nothing \
          copied; the next call moves past it */
#define GET_MISS_LAPPED                                                              \
    -4                     /* got a message; older ones were overwritten before this \
                              handle read them */
#define GET_MISS_SEQGAP -5 /* got a message; the sequence of its logo skipped numbers */
#define GET_ERROR -6       /* not attached or bad arguments */
#define GET_DAMAGED                                                    \
    -7 /* the ring held damaged bytes where the next message should    \
          start; they were skipped (tport_error() says where), nothing \
          copied; the next call goes on after them */

/* How many logos one handle tracks sequence numbers for. */
#define TPORT_MAX_TRACK 1024

/* Terminate flag value: the start-up program asks every module to stop. */
#define TERMINATE 1

/* Rings hold between these sizes of message space, in bytes. */
#define TPORT_MIN_SIZE 1024L
#define TPORT_MAX_SIZE (1024L * 1024L * 1024L)

/* Creates ring `key` with `nbytes` of message space (TPORT_MIN_SIZE to
 * TPORT_MAX_SIZE) and attaches to it. Fails when the ring exists.
 * 0 on success, -1 on failure. */
EWT_API int tport_create(SHM_INFO* region, long nbytes, long key);

/* Detaches and removes the ring: processes still attached keep their mapping
 * until they detach, new attaches fail. 0 on success, -1 on failure. */
EWT_API int tport_destroy(SHM_INFO* region);

/* Removes ring `key` without attaching. 0 on success, -1 when there is none. */
EWT_API int tport_remove(long key);

/* Attaches to an existing ring. The handle reads from the oldest message held.
 * 0 on success, -1 on failure. */
EWT_API int tport_attach(SHM_INFO* region, long key);

/* Releases the handle. Safe on a handle that is not attached. */
EWT_API void tport_detach(SHM_INFO* region);

/* Puts one message of `length` bytes (0 or more) with the logo. The ring
 * gives it the next sequence number of that logo. */
EWT_API int tport_putmsg(SHM_INFO* region, const MSG_LOGO* logo, long length, const char* msg);

/* Takes the next message whose logo matches one of the `nget` filters
 * (wildcard 0 per field). On GET_OK, GET_NOTRACK and the GET_MISS statuses the
 * message is copied to msg (at most maxsize bytes) and its logo, length and,
 * when seq is not NULL, sequence number are given. On GET_TOOBIG only the logo,
 * length and sequence are given. */
EWT_API int tport_getmsg(SHM_INFO* region, const MSG_LOGO* getlogo, short nget, MSG_LOGO* logo,
                         long* length, char* msg, long maxsize, unsigned char* seq);

/* Skips everything waiting for this handle. Returns the number of messages
 * skipped, -1 when not attached. The next message of each logo starts its
 * sequence tracking afresh. */
EWT_API long tport_flush(SHM_INFO* region);

/* The ring's terminate flag: 0 clear, TERMINATE to ask modules to stop.
 * tport_getflag gives -1 when not attached. */
EWT_API void tport_putflag(SHM_INFO* region, int flag);
EWT_API int tport_getflag(SHM_INFO* region);

/* What a ring holds now. */
typedef struct {
    long key;
    long nbytes;  /* message space, bytes */
    long nmsg;    /* messages held (waiting for a reader at the oldest) */
    long waiting; /* messages this handle has not read yet */
    int flag;     /* terminate flag: 0, TERMINATE or a process id */
    long used;    /* bytes of message space held by messages */
} TPORT_INFO;

/* Fills info for the attached ring. 0 on success, -1 when not attached. */
EWT_API int tport_info(SHM_INFO* region, TPORT_INFO* info);

/* Keys of the rings that exist (in this namespace), ascending. Writes at most
 * max keys and returns how many rings there are (which may exceed max), -1 on
 * failure. */
EWT_API int tport_list(long* keys, int max);

/* Whether the ring this handle is attached to was removed or replaced by
 * another one of the same key since it was attached, or (own format) its file
 * was cut short: 1 yes (detach without reading, attach afresh), 0 no, -1 when
 * not attached. */
EWT_API int tport_replaced(SHM_INFO* region);

/* The format KV_RING_FORMAT chooses: TPORT_FORMAT_EARTHWORM (also when it is
 * unset or empty), TPORT_FORMAT_OWN, or -1 for any other value. */
#define TPORT_FORMAT_EARTHWORM 1
#define TPORT_FORMAT_OWN 2
EWT_API int tport_format(void);

/* The flag ring (Earthworm format; the own format has none, and these calls
 * do nothing there and succeed).
 *
 * The start-up program creates it before the rings (an old one of the same
 * key is replaced) and destroys it at the end. Every process that attaches to
 * a ring enters its id in it, and takes it out again when it detaches its last
 * ring; tport_putflag then names one process (its id) or all of them
 * (TERMINATE), and tport_getflag tells a process whether it is named.
 * tport_flag_forget takes the id of a process that ended out, by the rules of
 * the layout, as the start-up program does for a module that ended; it
 * changes nothing else.
 *
 * Earthworm's libraries keep it in one of two layouts, and each is used by its
 * own rules:
 *   TPORT_FLAG_COUNTED  Earthworm 7.10: {ids told to end, ids entered, ids},
 *       the ids told to end first, -999 first when all must end (it counts as
 *       told and entered; with a full table of 255 ids it takes a 256th slot).
 *   TPORT_FLAG_SORTED   a later library: {ids entered, the start-up program's
 *       id, ids}, the ids in descending order, those told to end negated; all
 *       must end when the flag ring's own flag is -999.
 * A flag ring in neither layout is never written: stop requests then go
 * through each ring's own flag, and the reason is said on standard error (see
 * tport_set_notice) and given by tport_flag_problem. */
#define TPORT_FLAG_COUNTED 1
#define TPORT_FLAG_SORTED 2
#define TPORT_FLAG_UNKNOWN -1

/* Creates the flag ring in the layout that KV_FLAG_LAYOUT names: "counted"
 * (also when unset or empty) or "sorted". */
EWT_API int tport_create_flag(void);
/* Creates the flag ring in the given layout. */
EWT_API int tport_create_flag_layout(int layout);
EWT_API int tport_destroy_flag(void);
EWT_API int tport_flag_forget(int pid);

/* The flag ring as it is now: its key and layout, whether all are told to
 * end, and the ids of the processes entered, those told to end first. */
#define TPORT_MAX_FLAG_PIDS 256
typedef struct {
    long key;
    int layout;    /* TPORT_FLAG_COUNTED, TPORT_FLAG_SORTED or TPORT_FLAG_UNKNOWN */
    int terminate; /* TERMINATE was set for all */
    int npids;     /* ids entered (0 when the layout is unknown) */
    int ndying;    /* the first ndying of them are told to end */
    int pids[TPORT_MAX_FLAG_PIDS];
} TPORT_FLAG_INFO;

/* 0 when the flag ring exists and info is filled, -1 otherwise (own format:
 * there is none). */
EWT_API int tport_flag_info(TPORT_FLAG_INFO* info);

/* Why the flag ring is left alone (its layout is not recognised), or NULL when
 * there is none or it is in use. The text stays until the next call on this
 * thread. */
EWT_API const char* tport_flag_problem(void);

/* Where the library says that it leaves a flag ring alone, once each time
 * one becomes so (a new segment, or the words of one in use changed to no
 * known layout), and once that it is in use again when its layout is
 * recognised after that: standard error unless set; NULL says nothing. A new
 * function hears the state of the flag ring afresh. It is called from inside
 * this library's calls, on their thread, and must call none of them. */
typedef void (*tport_notice_fn)(const char* text);
EWT_API void tport_set_notice(tport_notice_fn fn);

/* Why the last failing call on this thread failed. */
EWT_API const char* tport_error(void);

#ifdef __cplusplus
}
#endif

#endif /* KV_TRANSPORT_H */
