/*
 * Divisibility by 4, 100 and 400 decides: 1900 gives 0, 2000 gives 1.
 */
#include "ewsupport.h"

extern "C" int bissextile_year(int year) {
    if (year < 0) {
        return -1;
    }
    return (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) ? 1 : 0;
}
