/* A C program on the ring layer: create, put, get, remove, and a lookup. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "ewconfig.h"
#include "transport.h"

/* Each step returns its own exit code from 1 to 6 on failure, so the status alone names the step
   that broke. */
int main(void) {
    SHM_INFO region;
    MSG_LOGO logo = {3, 1, 6}, filter = {WILD, WILD, WILD}, got;
    char buf[16];
    long len = 0;
    unsigned char seq = 9;
    /* Adding the process id keeps parallel runs on different keys. */
    long key = GetKey("HYPO_RING") + (long)getpid();

    memset(&region, 0, sizeof region);
    if (GetKey("HYPO_RING") != 1015)
        return 1;
    if (tport_create(&region, 4096, key) != 0)
        return 2;
    if (tport_putmsg(&region, &logo, 2, "hi") != PUT_OK)
        return 3;
    if (tport_getmsg(&region, &filter, 1, &got, &len, buf, sizeof buf, &seq) != GET_OK)
        return 4;
    /* seq started at 9, so 0 here proves the get stored it. */
    if (len != 2 || memcmp(buf, "hi", 2) != 0 || seq != 0 || got.instid != 6)
        return 5;
    if (tport_destroy(&region) != 0)
        return 6;
    puts("all checks passed");
    return 0;
}
