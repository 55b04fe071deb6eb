/* Alert client library: the entry points that send requests, the option
 * setter interface and the signal handling of an exchange.
 *
 * Included by vocaro.h. One request runs at a time per process; the record is
 * process-wide. Every sending entry takes an output routine that receives each
 * line (text ending with a line feed); a null routine means no output. The
 * functions return result codes whose texts are VO_Messages[code].
 */
#ifndef VOCAROC_API_H
#define VOCAROC_API_H

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the text output of VocaroError (the last line and its NUL). */
#define VO_LAST_LINE_SIZE 1024

/* ---- Entry points ------------------------------------------------------ */

/* The program entry: argv[0] is the program name, argv[1..] the options. */
int vocaro(int argc, char* argv[], VocaroOutput output);
/* Sends the request built with the setters. tries, pause, timer and wait: 0
 * keeps the record's value (5, 2, 10 and 30 s when that is 0 too). */
int VocaroC(int tries, int pause, int timer, int wait, VocaroOutput output);
/* An argument vector with the caller's defaults (null host, service or source:
 * "127.0.0.1", "vocaro", none). hosts may list several, separated by blanks or
 * commas. */
int VocaroCA(int argc, char* argv[], const char* hosts, const char* service, const char* source,
             int tries, int pause, int timer, int wait, VocaroOutput output);
/* One command string, split as a shell would split simple quoted words. */
int VocaroCL(const char* command, const char* hosts, const char* service, const char* source,
             int tries, int pause, int timer, int wait, VocaroOutput output);
/* -1 when no connection is open; 1 when a running exchange was asked to stop;
 * otherwise ends the connection held open and returns 0 or an error code. */
int VocaroCancel(void);
int VocaroCHelp(VocaroOutput output);
int VocaroCVersion(VocaroOutput output);
/* The status and last line of the last call; either output may be null; text
 * must hold VO_LAST_LINE_SIZE bytes. Returns 0. */
int VocaroError(int* status, char* text);
/* Start and end of library use; text (may be null) receives an empty string. */
int InitVocaroDLL(char* text);
int CloseVocaroDLL(void);

/* ---- Signals ----------------------------------------------------------- */

/* Installs the exchange's handlers, saving the previous ones: terminate
 * signals (HUP, INT, QUIT, TSTP) are caught, or ignored when ignore is set;
 * TERM, ALRM, USR1 and USR2 are caught; PIPE is ignored; CHLD gets
 * childAction. */
void SetSignals(int ignore, void (*childAction)(int));
/* Restores the actions saved by the matching SetSignals. */
void ResetSignals(void);
/* Installs handler for sig with all signals blocked and the given flags, not
 * saving the previous action; the sigaction result. */
int ChangeSignalAction(int sig, void (*handler)(int), int flags);
void CatchSignal(int sig);

/* ---- Option setters ---------------------------------------------------- */
/* Each setter returns the record's status afterwards: 0, or the error code
 * with "Error*" and the message in the last line (see VocaroError). The first
 * setter after a request was sent starts a new one. Rows are those of the
 * option family tables. */

int ClearOptions(void);
int SetBooleanOption(int row);                             /* 0..22 */
int SetIntegerOption(int row, int value);                  /* 0..37; -1: default */
int SetClientIntegerOption(int row, int value);            /* 0..5; -1: default */
int SetWaitOption(int row, const char* text);              /* 0..11; minutes with units */
int SetMessageOption(int row, const char* text);           /* 0..13 */
int SetMessageParmOption(int parameter, const char* text); /* 1..9 */
int SetReplyOption(int row, int sendId, const char* text); /* 0; sendId -1: 0 */
int SetStringOption(int row, const char* text);            /* 0..55 */
int SetStringListOption(int row, const char* list);        /* 0..5; items separated by commas */
int SetStringZListOption(int row, const char* list); /* 0..5; NUL-separated, empty item ends */
int SetCLOptions(const char* command);               /* adds the options of a command string */

#ifdef __cplusplus
}
#endif

#endif /* VOCAROC_API_H */
