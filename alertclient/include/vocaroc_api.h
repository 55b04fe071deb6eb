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
VOCARO_API int vocaro(int argc, char* argv[], VocaroOutput output);
/* Sends the request built with the setters. tries, pause, timer and wait: 0
 * keeps the record's value (5, 2, 10 and 30 s when that is 0 too). */
VOCARO_API int VocaroC(int tries, int pause, int timer, int wait, VocaroOutput output);
/* An argument vector with the caller's defaults (null host, service or source:
 * "127.0.0.1", "vocaro", none). hosts may list several, separated by blanks or
 * commas. */
VOCARO_API int VocaroCA(int argc, char* argv[], const char* hosts, const char* service,
                        const char* source, int tries, int pause, int timer, int wait,
                        VocaroOutput output);
/* One command string, split as a shell would split simple quoted words. */
VOCARO_API int VocaroCL(const char* command, const char* hosts, const char* service,
                        const char* source, int tries, int pause, int timer, int wait,
                        VocaroOutput output);
/* -1 when no connection is open; 1 when a running exchange was asked to stop;
 * otherwise ends the connection held open and returns 0 or an error code. */
VOCARO_API int VocaroCancel(void);
VOCARO_API int VocaroCHelp(VocaroOutput output);
VOCARO_API int VocaroCVersion(VocaroOutput output);
/* The status and last line of the last call; either output may be null; text
 * must hold VO_LAST_LINE_SIZE bytes. Returns 0. */
VOCARO_API int VocaroError(int* status, char* text);
/* Start and end of library use; text (may be null) receives an empty string. */
VOCARO_API int InitVocaroDLL(char* text);
VOCARO_API int CloseVocaroDLL(void);

/* ---- Signals ----------------------------------------------------------- */

/* Installs the exchange's handlers, saving the previous ones: terminate
 * signals (HUP, INT, QUIT, TSTP) are caught, or ignored when ignore is set;
 * TERM, ALRM, USR1 and USR2 are caught; PIPE is ignored; CHLD gets
 * childAction. */
VOCARO_API void SetSignals(int ignore, void (*childAction)(int));
/* Restores the actions saved by the matching SetSignals. */
VOCARO_API void ResetSignals(void);
/* Installs handler for sig with all signals blocked and the given flags, not
 * saving the previous action; the sigaction result. */
VOCARO_API int ChangeSignalAction(int sig, void (*handler)(int), int flags);

/* ---- Option setters ---------------------------------------------------- */
/* Each setter returns the record's status afterwards: 0, or the error code
 * with "Error*" and the message in the last line (see VocaroError). The first
 * setter after a request was sent starts a new one. Rows are those of the
 * option family tables, named below: VO_<FAMILY>_<keyword> is the row of the
 * command-line option -<keyword> (for -pwmc and -connect, followed by the
 * parameter's name); VO_<FAMILY>_ROWS is the number of rows. */

/* Rows of SetBooleanOption (BOptions). */
typedef enum {
    VO_BOOLEAN_hold = 0,
    VO_BOOLEAN_status = 1,
    VO_BOOLEAN_update = 2,
    VO_BOOLEAN_value = 3,
    VO_BOOLEAN_keepalive = 4,
    VO_BOOLEAN_verifyini = 5,
    VO_BOOLEAN_help = 6,
    VO_BOOLEAN_version = 7,
    VO_BOOLEAN_quiet = 8,
    VO_BOOLEAN_holdifsent = 9,
    VO_BOOLEAN_holdrefresh = 10,
    VO_BOOLEAN_alertbegin = 11,
    VO_BOOLEAN_alertdest = 12,
    VO_BOOLEAN_alertdestesc = 13,
    VO_BOOLEAN_alertend = 14,
    VO_BOOLEAN_alertcancel = 15,
    VO_BOOLEAN_totals = 16,
    VO_BOOLEAN_delayrefresh = 17,
    VO_BOOLEAN_versionserver = 18,
    VO_BOOLEAN_terse = 19,
    VO_BOOLEAN_pause = 20,
    VO_BOOLEAN_aliasesonly = 21,
    VO_BOOLEAN_monitor = 22,
    VO_BOOLEAN_ROWS = 23
} VoBooleanRow;

/* Rows of SetIntegerOption (IOptions). */
typedef enum {
    VO_INTEGER_ack = 0,
    VO_INTEGER_alter = 1,
    VO_INTEGER_clear = 2,
    VO_INTEGER_cleargroup = 3,
    VO_INTEGER_clearalert = 4,
    VO_INTEGER_nak = 5,
    VO_INTEGER_release = 6,
    VO_INTEGER_show = 7,
    VO_INTEGER_showgroup = 8,
    VO_INTEGER_showalert = 9,
    VO_INTEGER_priority = 10,
    VO_INTEGER_ackwait = 11,
    VO_INTEGER_delay = 12,
    VO_INTEGER_ondutywait = 13,
    VO_INTEGER_releasewait = 14,
    VO_INTEGER_affirm = 15,
    VO_INTEGER_alertid = 16,
    VO_INTEGER_and = 17,
    VO_INTEGER_thru = 18,
    VO_INTEGER_releasealert = 19,
    VO_INTEGER_test = 20,
    VO_INTEGER_time = 21,
    VO_INTEGER_terse = 22,
    VO_INTEGER_pwmc_Priority = 23,
    VO_INTEGER_pwmc_AlternateSchedulePriority = 24,
    VO_INTEGER_pwmc_OverrideSchedulePriority = 25,
    VO_INTEGER_pwmc_MinFilterPriority = 26,
    VO_INTEGER_pwmc_MaxFilterPriority = 27,
    VO_INTEGER_pwmc_AcknowledgeWait = 28,
    VO_INTEGER_pwmc_ReleaseWait = 29,
    VO_INTEGER_pwmc_OnDutyWait = 30,
    VO_INTEGER_pwmc_MaxConnectCalls = 31,
    VO_INTEGER_pwmc_ConnectWait = 32,
    VO_INTEGER_pwmc_MaxFailCalls = 33,
    VO_INTEGER_pwmc_FailWait = 34,
    VO_INTEGER_pwmc_MaxRejectCalls = 35,
    VO_INTEGER_pwmc_RejectWait = 36,
    VO_INTEGER_pwmc_NoResourceWait = 37,
    VO_INTEGER_ROWS = 38
} VoIntegerRow;

/* Rows of SetClientIntegerOption (CIOptions). */
typedef enum {
    VO_CLIENT_INTEGER_connect_Tries = 0,
    VO_CLIENT_INTEGER_connect_Timer = 1,
    VO_CLIENT_INTEGER_connect_Pause = 2,
    VO_CLIENT_INTEGER_connect_Wait = 3,
    VO_CLIENT_INTEGER_connect_NRWait = 4,
    VO_CLIENT_INTEGER_truncate = 5,
    VO_CLIENT_INTEGER_ROWS = 6
} VoClientIntegerRow;

/* Rows of SetWaitOption (WIOptions). */
typedef enum {
    VO_WAIT_ackwait = 0,
    VO_WAIT_delay = 1,
    VO_WAIT_ondutywait = 2,
    VO_WAIT_releasewait = 3,
    VO_WAIT_time = 4,
    VO_WAIT_pwmc_AcknowledgeWait = 5,
    VO_WAIT_pwmc_ReleaseWait = 6,
    VO_WAIT_pwmc_OnDutyWait = 7,
    VO_WAIT_pwmc_ConnectWait = 8,
    VO_WAIT_pwmc_FailWait = 9,
    VO_WAIT_pwmc_RejectWait = 10,
    VO_WAIT_pwmc_NoResourceWait = 11,
    VO_WAIT_ROWS = 12
} VoWaitRow;

/* Rows of SetMessageOption (MSOptions). */
typedef enum {
    VO_MESSAGE_ms = 0,
    VO_MESSAGE_md = 1,
    VO_MESSAGE_mp = 2,
    VO_MESSAGE_mP = 3,
    VO_MESSAGE_mm = 4,
    VO_MESSAGE_mM = 5,
    VO_MESSAGE_mv = 6,
    VO_MESSAGE_mV = 7,
    VO_MESSAGE_me = 8,
    VO_MESSAGE_mr = 9,
    VO_MESSAGE_mc = 10,
    VO_MESSAGE_m = 11,
    VO_MESSAGE_mD = 12,
    VO_MESSAGE_mT = 13,
    VO_MESSAGE_ROWS = 14
} VoMessageRow;

/* Rows of SetReplyOption (ROptions). */
typedef enum { VO_REPLY_reply = 0, VO_REPLY_ROWS = 1 } VoReplyRow;

/* Rows of SetStringOption (SOptions). */
typedef enum {
    VO_STRING_c = 0,
    VO_STRING_g = 1,
    VO_STRING_i = 2,
    VO_STRING_mi = 3,
    VO_STRING_check = 4,
    VO_STRING_abort = 5, /* -abort is refused on the command line; this row stores the user name */
    VO_STRING_remark = 6,
    VO_STRING_security = 7,
    VO_STRING_source = 8,
    VO_STRING_ticket = 9,
    VO_STRING_menu = 10,
    VO_STRING_notification = 11,
    VO_STRING_schedule = 12,
    VO_STRING_strategy = 13,
    VO_STRING_user = 14,
    VO_STRING_password = 15,
    VO_STRING_pin = 16,
    VO_STRING_n = 17,
    VO_STRING_mailbox = 18,
    VO_STRING_terminator = 19,
    VO_STRING_command = 20,
    VO_STRING_port = 21,
    VO_STRING_analog = 22,
    VO_STRING_sensor = 23,
    VO_STRING_relay = 24,
    VO_STRING_power = 25,
    VO_STRING_battery = 26,
    VO_STRING_state = 27,
    VO_STRING_response = 28,
    VO_STRING_service = 29,
    VO_STRING_ipcheck = 30,
    VO_STRING_name = 31,
    VO_STRING_notificationlog = 32,
    VO_STRING_notificationreply = 33,
    VO_STRING_cancel = 34,
    VO_STRING_list = 35,
    VO_STRING_alertgroup = 36,
    VO_STRING_an = 37,
    VO_STRING_filter = 38,
    VO_STRING_replyto = 39,
    VO_STRING_to = 40,
    VO_STRING_subject = 41,
    VO_STRING_remote = 42,
    VO_STRING_hs = 43,
    VO_STRING_ahs = 44,
    VO_STRING_type = 45,
    VO_STRING_ext = 46,
    VO_STRING_altext = 47,
    VO_STRING_ticketmask = 48,
    VO_STRING_cancelnc = 49,
    VO_STRING_filterschedule = 50,
    VO_STRING_writetrail = 51,
    VO_STRING_notificationtrap = 52,
    VO_STRING_model = 53,
    VO_STRING_alternateschedule = 54,
    VO_STRING_nodeaddr = 55,
    VO_STRING_ROWS = 56
} VoStringRow;

/* Rows of SetStringListOption and SetStringZListOption (SLOptions). */
typedef enum {
    VO_STRING_LIST_accesskey = 0,
    VO_STRING_LIST_l = 1,
    VO_STRING_LIST_host = 2,
    VO_STRING_LIST_tags = 3,
    VO_STRING_LIST_replies = 4,
    VO_STRING_LIST_cpl = 5,
    VO_STRING_LIST_ROWS = 6
} VoStringListRow;

VOCARO_API int ClearOptions(void);
VOCARO_API int SetBooleanOption(int row);                   /* VoBooleanRow */
VOCARO_API int SetIntegerOption(int row, int value);        /* VoIntegerRow; -1: default */
VOCARO_API int SetClientIntegerOption(int row, int value);  /* VoClientIntegerRow; -1: default */
VOCARO_API int SetWaitOption(int row, const char* text);    /* VoWaitRow; minutes with units */
VOCARO_API int SetMessageOption(int row, const char* text); /* VoMessageRow */
VOCARO_API int SetMessageParmOption(int parameter, const char* text); /* 1..9 */
VOCARO_API int SetReplyOption(int row, int sendId, const char* text); /* VoReplyRow; sendId -1: 0 */
VOCARO_API int SetStringOption(int row, const char* text);            /* VoStringRow */
/* VoStringListRow; items separated by commas */
VOCARO_API int SetStringListOption(int row, const char* list);
/* VoStringListRow; items separated by NULs, an empty item ends the list */
VOCARO_API int SetStringZListOption(int row, const char* list);
VOCARO_API int SetCLOptions(const char* command); /* adds the options of a command string */

#ifdef __cplusplus
}
#endif

#endif /* VOCAROC_API_H */
