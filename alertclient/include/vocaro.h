/* Alert client library: requests to the alert server built from an argument
 * vector, a command string or option setters, and the texts of their result
 * codes.
 *
 * Every function has C linkage. Texts are NUL-terminated 8-bit strings.
 * VOCARO_API marks the library's interface: the shared library exports the
 * names so marked and no others.
 */
#ifndef VOCARO_H
#define VOCARO_H

#ifndef VOCARO_API
#if defined(__GNUC__)
#define VOCARO_API __attribute__((visibility("default")))
#else
#define VOCARO_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The request and connection record of the process (one per process). */
typedef struct VocaroClient VocaroClient;

/* Receives every output line (text ending with a line feed) and the record. */
typedef void (*VocaroOutput)(const char* line, VocaroClient* record);

/* ---- Result codes ------------------------------------------------------ */

#define VO_MESSAGE_COUNT 80

/* Text of result code N (printf-style placeholders, line feed at the end;
 * codes 0, 73 and 78 have empty texts). */
VOCARO_API extern const char* const VO_Messages[VO_MESSAGE_COUNT];

#ifdef __cplusplus
}
#endif

/* Entry points, option setters and signals. */
#include "vocaroc_api.h"

#endif /* VOCARO_H */
