/*
 * Adds the lengths of the earlier months to the day: 1 March 2024 gives 1 + 31 + 29 = 61.
 */
#include "ewsupport.h"

extern "C" int date_to_day_of_year(int day, int month, int year) {
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > days_in_month(month, year)) {
        return -1;
    }
    int result = day;
    for (int m = 1; m < month; ++m) {
        result += days_in_month(m, year);
    }
    return result;
}
