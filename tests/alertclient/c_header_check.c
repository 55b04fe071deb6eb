/* The public header used from C: compiles as strict C99 and links with the
 * shared library through C names alone. */
#include <stdio.h>
#include <string.h>

#include "vocaro.h"

static int lines;

static void CountLine(const char* line, VocaroClient* record) {
    (void)line;
    (void)record;
    ++lines;
}

int main(void) {
    VocaroOutput output = CountLine;
    int minutes = 0;
    int failures = 0;
    output("x\n", NULL);
    failures += lines != 1;
    failures += SectionNumber("Users") != 9;
    failures += TypeNumber("email") != 8;
    failures += strcmpci("ABC", "abc") != 0;
    failures += ConvertUnits("1h30m", &minutes, 1, '*') != 1 || minutes != 90;
    failures += BitMask[31] != 1u;
    failures += strcmp(VO_Messages[42], "Option buffer overflow\n") != 0;
    failures += strcmp(VO_CallNames[VO_CALL_SOCKET], "socket") != 0;
    failures += GetSktLineID("Warn *x") != VO_LINE_WARN;
    failures += VO_FileExists("/") == -1;
    if (failures != 0) {
        printf("%d checks failed\n", failures);
        return 1;
    }
    printf("all checks passed\n");
    return 0;
}
