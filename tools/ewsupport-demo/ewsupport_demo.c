/* A small C client of the support library: prints today's stamp and the
 * time, and runs a few checks of each helper. Exits 0 when all hold. */
#include <ewsupport.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The checks run in main pass their results to expect, which adds up failures here and carries on
   after a bad one, so a single run reports them all and the total picks the exit status. */
static int failures = 0;

static void expect(int ok, const char* what) {
    if (!ok) {
        printf("FAILED: %s\n", what);
        ++failures;
    }
}

int main(void) {
    const char* stamp = StampDate();
    double now = GetEpochTime();
    int day = 0;
    int month = 0;
    char* block = NULL;

    printf("date stamp (UTC): %s\n", stamp);
    printf("epoch time:       %.6f\n", now);

    /* The length test comes first, so a shorter stamp is never indexed at 2 or 6. */
    expect(strlen(stamp) == 9 && stamp[2] == '-' && stamp[6] == '-', "stamp layout");
    expect(now > 1.0e9, "epoch time");
    expect(check_number(" 12 ", 0, 0) == 1, "check_number(\" 12 \")");
    expect(check_number("-3", 0, 0) == 0, "check_number(\"-3\") without minus");
    /* Century years are leap years when 400 divides them: 2000 is one, 1900 is not. */
    expect(bissextile_year(2000) == 1 && bissextile_year(1900) == 0, "bissextile_year");
    /* 31 days of January and 29 of February make day 60 of a leap year. */
    expect(day_of_year_to_date(60, 1996, &day, &month) == 1 && day == 29 && month == 2,
           "day_of_year_to_date(60, 1996)");
    expect(date_to_day_of_year(31, 12, 1996) == 366, "date_to_day_of_year(31, 12, 1996)");
    expect(check_clock(0, 0, 24, 1, 1, 2000) == 0, "check_clock hour 24");
    expect(days_in_month(2, 2024) == 29, "days_in_month(2, 2024)");
    expect(AllocNotice((void**)&block, 16) == 0 && block != NULL, "AllocNotice");
    /* Takes the pointer's address because growing may move the block, and free needs the current
       one. */
    expect(ReallocWarn((void**)&block, 64) == 0 && block != NULL, "ReallocWarn");
    free(block);

    if (failures == 0) {
        printf("all checks passed\n");
    }
    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
