/* Support library: date stamps, the time of day, number syntax checks,
 * checked allocation and calendar arithmetic.
 *
 * Every function has C linkage. Calendar values are plain integers: year 0 or
 * more (negative years are invalid), month 1..12, day 1..31, day of year 1..366.
 * EWSUPPORT_API marks the library's interface: the shared library exports the
 * names so marked and no others.
 */
#ifndef EWSUPPORT_H
#define EWSUPPORT_H

#ifndef EWSUPPORT_API
#if defined(__GNUC__)
#define EWSUPPORT_API __attribute__((visibility("default")))
#else
#define EWSUPPORT_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Today's date (UTC) as "DD-MON-YY", for example "05-MAR-97".
 * Returns a static buffer that the next call overwrites: not thread-safe. */
EWSUPPORT_API char* StampDate(void);

/* Seconds since 1970-01-01 UTC, with microseconds. Ends the process with
 * status 1 when the clock cannot be read. */
EWSUPPORT_API double GetEpochTime(void);

/* 1 when text is a number in the accepted syntax, else 0. Leading and trailing
 * blanks or tabs are allowed, inner ones are not; a sign may only come first
 * (a minus only when allow_minus is set); one decimal point when allow_point
 * is set. An empty or blank text, a lone sign and a lone point pass. */
EWSUPPORT_API int check_number(const char* text, int allow_minus, int allow_point);

/* Allocates size bytes into *result. A size of 0 or less gives a null result
 * and 0. On failure *result is null, a notice goes to standard error and the
 * result is -1. */
EWSUPPORT_API int AllocNotice(void** result, long size);

/* Resizes *block to size bytes. A negative size changes nothing and gives 0;
 * a size of 0 releases the block and leaves a null pointer. On failure the old
 * block is released, *block is null, a notice goes to standard error and the
 * result is -1. */
EWSUPPORT_API int ReallocWarn(void** block, long size);

/* 1 leap year, 0 common year, -1 negative year (Gregorian rule). */
EWSUPPORT_API int bissextile_year(int year);

/* Days in month (1..12) of year, leap years included; 0 for an invalid month
 * or a negative year. */
EWSUPPORT_API int days_in_month(int month, int year);

/* Day and month of the given day of year. 1 valid, 0 invalid. */
EWSUPPORT_API int day_of_year_to_date(int day_of_year, int year, int* day, int* month);

/* Day of year of the given date, or -1 when the date is invalid. */
EWSUPPORT_API int date_to_day_of_year(int day, int month, int year);

/* 1 when the time fields, smallest first, form a valid clock reading. */
EWSUPPORT_API int check_clock(int second, int minute, int hour, int day, int month, int year);

#ifdef __cplusplus
}
#endif

#endif /* EWSUPPORT_H */
