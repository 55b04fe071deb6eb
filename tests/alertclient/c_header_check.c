/* The public header used from C: compiles as strict C99 and links with the
 * shared library through the names of its interface alone. */
#include <stdio.h>
#include <string.h>

#include "vocaro.h"

static int lines;
static char last[VO_LAST_LINE_SIZE];

static void KeepLine(const char* line, VocaroClient* record) {
    (void)record;
    ++lines;
    snprintf(last, sizeof last, "%s", line);
}

int main(void) {
    char text[VO_LAST_LINE_SIZE] = "x";
    int status = -1;
    int failures = 0;
    failures += InitVocaroDLL(text) != 0 || text[0] != '\0';
    failures += strcmp(VO_Messages[42], "Option buffer overflow\n") != 0;
    failures += VocaroCVersion(KeepLine) != 0 || lines != 1 || strncmp(last, "vocaroc(", 8) != 0;
    /* A setter's failure is the record's status and last line. */
    failures += ClearOptions() != 0;
    failures += SetIntegerOption(VO_INTEGER_priority, -1) != 0;
    failures += SetBooleanOption(VO_BOOLEAN_ROWS) != 27;
    failures += VocaroError(&status, text) != 0 || status != 27 || strstr(text, "23") == NULL;
    /* No connection is open. */
    failures += VocaroCancel() != -1;
    failures += CloseVocaroDLL() != 0;
    if (failures != 0) {
        printf("%d checks failed\n", failures);
        return 1;
    }
    printf("all checks passed\n");
    return 0;
}
