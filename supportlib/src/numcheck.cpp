/*
 * Checks the syntax in one pass without converting the number, so the count of digits has no
 * limit.
 */
#include "ewsupport.h"

extern "C" int check_number(const char* text, int allow_minus, int allow_point) {
    if (text == nullptr) {
        return 0;
    }
    while (*text == ' ' || *text == '\t') {
        ++text;
    }
    bool seen_blank = false;
    int points = 0;
    for (int pos = 0; text[pos] != '\0'; ++pos) {
        char c = text[pos];
        if (c == ' ' || c == '\t') {
            // Blanks are accepted for now, but a later digit, sign or point fails: "12 " passes,
            // "1 2" does not.
            seen_blank = true;
        } else if (c >= '0' && c <= '9') {
            if (seen_blank) {
                return 0;
            }
        } else if (c == '-' || c == '+') {
            if (c == '-' && !allow_minus) {
                return 0;
            }
            // pos counts from the first character after the leading blanks, so " -5" passes while
            // "5-" and "--5" fail.
            if (pos != 0 || seen_blank) {
                return 0;
            }
        } else if (c == '.') {
            if (seen_blank || !allow_point || points > 0) {
                return 0;
            }
            ++points;
        } else {
            return 0;
        }
    }
    return 1;
}
