/*
 * Takes the month length from days_in_month, whose 0 already covers a bad month or negative year;
 * second 60 is refused.
 */
#include "ewsupport.h"

extern "C" int check_clock(int second, int minute, int hour, int day, int month, int year) {
    int length = days_in_month(month, year);
    if (length == 0 || day < 1 || day > length || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59) {
        return 0;
    }
    return 1;
}
