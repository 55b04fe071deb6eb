/* The control block that the Earthworm-format benchmark shares with its writer
 * and reader processes (also the peer library's, a separate C program): a
 * POSIX shared-memory object, every field used through __atomic builtins. */
#ifndef KV_BENCH_CONTROL_H
#define KV_BENCH_CONTROL_H

typedef struct {
    int ready;     /* processes waiting for the go */
    int go;        /* set once both wait */
    long consumed; /* the reader's progress, for the writer's flow control */
    long corrupt;  /* messages missing or not what was sent */
    long nanos;    /* the reader's time from the go to the last message */
} BenchControl;

#endif
