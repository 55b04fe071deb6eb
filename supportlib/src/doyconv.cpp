/*
 * Subtracts month lengths until the rest fits: day 60 is 29 February in 2024 but 1 March in 2023.
 */
#include "ewsupport.h"

extern "C" int day_of_year_to_date(int day_of_year, int year, int* day, int* month) {
    if (year < 0) {
        return 0;
    }
    int year_length = bissextile_year(year) != 0 ? 366 : 365;
    if (day_of_year < 1 || day_of_year > year_length) {
        return 0;
    }
    int remaining = day_of_year;
    int m = 1;
    // The range check above stops m at 12; past that, days_in_month gives 0 and the loop could not
    // finish.
    while (remaining > days_in_month(m, year)) {
        remaining -= days_in_month(m, year);
        ++m;
    }
    *day = remaining;
    *month = m;
    return 1;
}
