/* A C program that builds a request with the option setters and sends it
 * with VocaroC: vocaroc-setter-send PORT. Prints every line and the final
 * status; exits with the status. */
#include <stdio.h>

#include "vocaro.h"

static void PrintLine(const char* line, VocaroClient* record) {
    (void)record;
    fputs(line, stdout);
}

int main(int argc, char* argv[]) {
    char text[VO_LAST_LINE_SIZE];
    int status = 0;
    if (argc != 2) {
        fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    InitVocaroDLL(text);
    if (SetStringOption(2, "Ops") != 0 ||           /* -i */
        SetMessageOption(11, "page from C") != 0 || /* -m */
        SetIntegerOption(10, -1) != 0 ||            /* -priority, its default */
        SetStringListOption(2, "127.0.0.1") != 0 || /* -host */
        SetStringOption(29, argv[1]) != 0 ||        /* -service */
        SetBooleanOption(23) != 27) {               /* no such row */
        VocaroError(&status, text);
        fprintf(stderr, "setter failed: %d %s", status, text);
        return 3;
    }
    status = VocaroC(1, 1, 2, 5, PrintLine);
    VocaroError(&status, text);
    printf("status %d\n", status);
    CloseVocaroDLL();
    return status;
}
