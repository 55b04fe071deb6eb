/* vocaroc: sends one request to the alert server and prints the server's
 * lines on standard output; the exit status is the result code. */
#include <stdio.h>

#include "vocaro.h"

static void PrintLine(const char* line, VocaroClient* record) {
    (void)record;
    fputs(line, stdout);
    fflush(stdout);
}

int main(int argc, char* argv[]) {
    int status = vocaro(argc, argv, PrintLine);
    CloseVocaroDLL();
    /* Exit statuses are 8 bits; every result code fits. */
    return status;
}
