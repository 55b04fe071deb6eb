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
    if (SetStringOption(VO_STRING_i, "Ops") != 0 ||
        SetMessageOption(VO_MESSAGE_m, "page from C") != 0 ||
        SetIntegerOption(VO_INTEGER_priority, -1) != 0 || /* its default */
        SetWaitOption(VO_WAIT_ackwait, "2h") != 0 ||
        SetClientIntegerOption(VO_CLIENT_INTEGER_connect_Tries, 2) != 0 ||
        SetStringListOption(VO_STRING_LIST_host, "127.0.0.1") != 0 ||
        SetStringOption(VO_STRING_service, argv[1]) != 0 ||
        SetBooleanOption(VO_BOOLEAN_ROWS) != 27) { /* no such row */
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
