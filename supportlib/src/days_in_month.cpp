/*
 * Looks up the length in a common-year table and consults bissextile_year only for February.
 */
#include "ewsupport.h"

extern "C" int days_in_month(int month, int year) {
    static constexpr int kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || year < 0) {
        return 0;
    }
    if (month == 2 && bissextile_year(year) == 1) {
        return 29;
    }
    return kLengths[month - 1];
}
