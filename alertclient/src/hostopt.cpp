/*
 * Turns command options into the request that is sent to the host. The option tables say for each
 * keyword which block of the record takes its flag, its number and its text, and the Set...Option
 * functions follow a row to store them. Texts for the sent blocks go into one pool behind the base
 * block and are reached through 16-bit offsets, while client-side texts are stored inside
 * ClientBlock. ClearOption has to run before the first option of a request, and HostToNetOption
 * comes last, writing the blocks in network byte order into SendBuffer. The setters return 0 or a
 * result code and on failure write its message into err.
 */
#include "hostopt.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

// Constant-initialised, so the record is sane before any code runs; every
// field not named is zero.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
VocaroClient gClientConnection = {.Socket = -1, .ProtocolLevel = kProtocolLevel};
#pragma GCC diagnostic pop
// The pointer is const, so its users share the one record for the life of the process.
VocaroClient* const ClientConnection = &gClientConnection;

// A text's position is its result code, and the code below passes these codes as plain numbers, so
// entries must keep their places. The arguments go through a variable argument list that the
// compiler does not check against the text: code 25, for example, needs an int precision before
// its third text because of "%.*s".
extern "C" const char* const VO_Messages[VO_MESSAGE_COUNT] = {
    "",                                                                  // 0
    "fork (%s) error %d: %s\n",                                          // 1
    "%s*setsid error %d: %s\n",                                          // 2
    "%s*execv (%s) error %d: %s\n",                                      // 3
    "Command line error\n",                                              // 4
    "%s*Can't connect to host %s(%s)\n",                                 // 5
    "%s*Access denied by host %s(%s)\n",                                 // 6
    "Can't connect to any host\n",                                       // 7
    "%s*Additional hosts (%s) ignored\n",                                // 8
    "%s*Can't write to host %s(%s)\n",                                   // 9
    "%s*Invalid host(%s)\n",                                             // 10
    "Invalid service(%s)\n",                                             // 11
    "Process (%s) failure\n",                                            // 12
    "Socket error\n",                                                    // 13
    "%s*Can't read from host %s(%s)\n",                                  // 14
    "Can't access name server\n",                                        // 15
    "Warn returned from host\n",                                         // 16
    "Send error returned from host\n",                                   // 17
    "Send not supported/filtered/offduty returned from host\n",          // 18
    "Error returned from host\n",                                        // 19
    "Exit returned from host\n",                                         // 20
    "Environment variable %s length exceeds %d\n",                       // 21
    "Option %s, strings <%s>, number of strings exceeds %d\n",           // 22
    "Option %s, %s <%s> length less than %d\n",                          // 23
    "Option %s, %s <%s> must be all numeric\n",                          // 24
    "Option %s, %s <%.*s> length greater than %d\n",                     // 25
    "Option %s, %s <%d> not in range %d to %d\n",                        // 26
    "Unknown option: %s\n",                                              // 27
    "Invalid client option: %s\n",                                       // 28
    "Only one of options %s, %s, %s, %s and %s may be specified\n",      // 29
    "No message specified\n",                                            // 30
    "Option %s may not be specified with other %s options\n",            // 31
    "One of options %s, %s, %s, %s and %s must be specified\n",          // 32
    "No command line action options specified\n",                        // 33
    "Option %s, %s <%s> number of items greater than %d\n",              // 34
    "Option %s, %s <%s> list length greater than %d\n",                  // 35
    "Connection to host terminated by user\n",                           // 36
    "Option %s %s, <%s> %s name invalid\n",                              // 37
    "Options %s, %s, %s, %s and %s not allowed with %s\n",               // 38
    "Option %s %s not allowed with %s\n",                                // 39
    "Options %s, %s, %s and %s require %s %s\n",                         // 40
    "Option %s %d not allowed with %s unspecified or zero\n",            // 41
    "Option buffer overflow\n",                                          // 42
    "Option %s, %s error(%d) when reading stdin\n",                      // 43
    "Option %s, %s EOF when reading stdin\n",                            // 44
    "malloc error %d: %s\n",                                             // 45
    "Invalid host(%s)\n",                                                // 46
    "Can't connect to %s\n",                                             // 47
    "Option %s, %s not specified\n",                                     // 48
    "Option %s, %s <%s> number of items less than %d\n",                 // 49
    "Command line too long\n",                                           // 50
    "Too many command line arguments\n",                                 // 51
    "Bad client handle\n",                                               // 52
    "Unable to allocate client data\n",                                  // 53
    "Unable to lock client data\n",                                      // 54
    "Incompatible Winsock version\n",                                    // 55
    "Unable to create window\n",                                         // 56
    "Option %s specified more than %d times\n",                          // 57
    "Only one of options %s and %s may be specified\n",                  // 58
    "Option %s, %s <%s> must start x: where x is one of <%s>\n",         // 59
    "%s Debug Mask: %d\n",                                               // 60
    "%s*(%d)%s, already dead\n",                                         // 61
    "%s (%d)%s, killed\n",                                               // 62
    "%s*%s already dead, %s not found\n",                                // 63
    "%s*ControlService (%s, STOP) error %d\n",                           // 64
    "%s*daemons still running!\n",                                       // 65
    "%s*%s daemon already executing\n",                                  // 66
    "%s (%d)%s, started\n",                                              // 67
    "%s (%d)%s, executing\n",                                            // 68
    "%s*%s dead\n",                                                      // 69
    "Option %s %s, <%s> must be of form Host:Service\n",                 // 70
    "Option %s, qualifiers required\n",                                  // 71
    "WSAStartup error %d\n",                                             // 72
    "",                                                                  // 73
    "No complete connection to any host\n",                              // 74
    "Option %s %s, <%s> must be one of True|False|LT|LE|NE|EQ|GE|GT\n",  // 75
    "Option %s %s, <%s> is not valid\n",                                 // 76
    "%s, failed to start\n",                                             // 77
    "",                                                                  // 78
    "Option %s %s, <%s> is not valid\n",                                 // 79
};

// Rows: keyword, argument word, Flags, flag offset, mask, value place, min, max,
// default, strip.
const OptionRow BOptions[kBOptionCount] = {
    {"-hold", "", 0x1, 76, 0x2, 0, 0, 0, 0, 0},                   // 0
    {"-status", "", 0x1, 4, 0x800, 0, 0, 0, 0, 0},                // 1
    {"-update", "", 0x1, 4, 0x1000, 0, 0, 0, 0, 0},               // 2
    {"-value", "", 0x1, 4, 0x2000, 0, 0, 0, 0, 0},                // 3
    {"-keepalive", "", 0x1, 76, 0x40000000, 0, 0, 0, 0, 0},       // 4
    {"-verifyini", "", 0x1, 4, 0x40000000, 0, 0, 0, 0, 0},        // 5
    {"-help", "", 0x8, 40, 0x2, 0, 0, 0, 0, 0},                   // 6
    {"-version", "", 0x8, 40, 0x1, 0, 0, 0, 0, 0},                // 7
    {"-quiet", "", 0x8, 40, 0x4, 0, 0, 0, 0, 0},                  // 8
    {"-holdifsent", "", 0x1, 76, 0x100000, 0, 0, 0, 0, 0},        // 9
    {"-holdrefresh", "", 0x1, 76, 0x200000, 0, 0, 0, 0, 0},       // 10
    {"-alertbegin", "", 0x10001, 76, 0x800000, 0, 0, 0, 0, 0},    // 11
    {"-alertdest", "", 0x10001, 76, 0x800000, 0, 0, 0, 0, 0},     // 12
    {"-alertdestesc", "", 0x10001, 76, 0x800000, 0, 0, 0, 0, 0},  // 13
    {"-alertend", "", 0x10001, 76, 0x800000, 0, 0, 0, 0, 0},      // 14
    {"-alertcancel", "", 0x10001, 76, 0x800000, 0, 0, 0, 0, 0},   // 15
    {"-totals", "", 0x2, 40, 0x8, 0, 0, 0, 0, 0},                 // 16
    {"-delayrefresh", "", 0x2, 40, 0x20, 0, 0, 0, 0, 0},          // 17
    {"-versionserver", "", 0x2, 40, 0x100, 0, 0, 0, 0, 0},        // 18
    {"-terse", "0 | 1", 0x2, 40, 0x100000, 0, 0, 0, 0, 0},        // 19
    {"-pause", "", 0x8, 40, 0x10, 0, 0, 0, 0, 0},                 // 20
    {"-aliasesonly", "", 0x4, 80, 0x1, 0, 0, 0, 0, 0},            // 21
    {"-monitor", "", 0x4, 80, 0x8, 0, 0, 0, 0, 0},                // 22
};
// The low four bits of Flags select the block that holds the flag word, and bits 4 to 8 the block
// that holds the number. For -releasewait, 0x20021 puts the flag into BaseBlock at offset 76 and
// the number into ExtBlock at offset 4. For the -pwmc rows, 0x104 puts the flag into Ext2Block and
// the number into PwmcBlock, where the value place is an index from 0 to 14 and not a byte offset.
// Row positions are the VoIntegerRow numbers of the public header, so rows cannot be reordered
// alone.
const OptionRow IOptions[kIOptionCount] = {
    {"-ack", "SendID", 0x11, 4, 0x20000, 20, 1, 65535, 0, 0},                     // 0
    {"-alter", "SendID", 0x11, 4, 0x4000, 60, 1, 65535, 0, 0},                    // 1
    {"-clear", "SendID", 0x11, 4, 0x80000, 28, 1, 65535, 0, 0},                   // 2
    {"-cleargroup", "GroupID", 0x11, 4, 0x100000, 32, 1, 65535, kRequired, 0},    // 3
    {"-clearalert", "AlertID", 0x11, 4, 0x200000, 36, 1, 65535, kRequired, 0},    // 4
    {"-nak", "SendID", 0x11, 4, 0x40000, 24, 1, 65535, 0, 0},                     // 5
    {"-release", "SendID", 0x11, 76, 0x4, 68, 1, 65535, 0, 0},                    // 6
    {"-show", "SendID", 0x11, 4, 0x400000, 40, 1, 65535, 0, 0},                   // 7
    {"-showgroup", "GroupID", 0x11, 4, 0x800000, 44, 1, 65535, 0, 0},             // 8
    {"-showalert", "AlertID", 0x11, 4, 0x1000000, 48, 1, 65535, 0, 0},            // 9
    {"-priority", "value", 0x11, 4, 0x2000000, 52, 1, 100, 50, 0},                // 10
    {"-ackwait", "value", 0x20011, 4, 0x4000000, 56, 0, 20160, 0, 0},             // 11
    {"-delay", "value", 0x20011, 76, 0x10, 72, 0, 20160, kRequired, 0},           // 12
    {"-ondutywait", "value", 0x20011, 76, 0x1, 64, 0, 20160, 0, 0},               // 13
    {"-releasewait", "value", 0x20021, 76, 0x1000, 4, 0, 20160, 0, 0},            // 14
    {"-affirm", "", 0x21, 76, 0x20000, 8, 0, 100, 0, 0},                          // 15
    {"-alertid", "AlertID", 0x21, 76, 0x1000000, 20, 1, 65535, kRequired, 0},     // 16
    {"-and", "SendID", 0x400042, 40, 0x80, 60, 1, 65535, kRequired, 0},           // 17
    {"-thru", "SendID", 0x22, 40, 0x40, 36, 1, 65535, kRequired, 0},              // 18
    {"-releasealert", "AlertID", 0x42, 40, 0x80000, 16, 1, 65535, kRequired, 0},  // 19
    {"-test", "relop", 0x42, 40, 0x400000, 20, 0, 7, kRequired, 0},               // 20
    {"-time", "value", 0x20042, 40, 0x800000, 24, 0, 20160, kRequired, 0},        // 21
    {"-terse", "0 | 1", 0x82, 40, 0x100000, 0, 0, 1, 1, 0},                       // 22
    {"-pwmc", "Index Value", 0x104, 80, 0x10, 0, 1, 100, 50, 0},                  // 23
    {"-pwmc", "Index Value", 0x104, 80, 0x10, 1, 1, 100, 101, 0},                 // 24
    {"-pwmc", "Index Value", 0x104, 80, 0x10, 2, 1, 100, 101, 0},                 // 25
    {"-pwmc", "Index Value", 0x104, 80, 0x10, 3, 1, 100, 1, 0},                   // 26
    {"-pwmc", "Index Value", 0x104, 80, 0x10, 4, 1, 100, 100, 0},                 // 27
    {"-pwmc", "Index Value", 0x104, 80, 0x10, 5, 0, 20160, 0, 0},                 // 28
    {"-pwmc", "Index Value", 0x104, 80, 0x10, 6, 0, 20160, 0, 0},                 // 29
    {"-pwmc", "Index Value", 0x104, 80, 0x10, 7, 0, 20160, 0, 0},                 // 30
    {"-pwmc", "Index Value", 0x104, 80, 0x10, 8, 1, 240, 1, 0},                   // 31
    {"-pwmc", "Index Value", 0x20104, 80, 0x10, 9, 1, 240, 10, 0},                // 32
    {"-pwmc", "Index Value", 0x104, 80, 0x10, 10, 1, 240, 10, 0},                 // 33
    {"-pwmc", "Index Value", 0x20104, 80, 0x10, 11, 1, 240, 3, 0},                // 34
    {"-pwmc", "Index Value", 0x104, 80, 0x10, 12, 1, 240, 10, 0},                 // 35
    {"-pwmc", "Index Value", 0x20104, 80, 0x10, 13, 1, 240, 3, 0},                // 36
    {"-pwmc", "Index Value", 0x20104, 80, 0x10, 14, 1, 240, 5, 0},                // 37
};
// Both the flag and the number of these rows belong to ClientBlock, which HostToNetOption does not
// send. The masks are 0, so setting the flag changes nothing and the number alone records the
// option.
const OptionRow CIOptions[kCIOptionCount] = {
    {"-connect", "Tries Timer Pause Wait NRWait", 0x88, 40, 0x0, 4, 1, 20, 5, 0},     // 0
    {"-connect", "Tries Timer Pause Wait NRWait", 0x88, 40, 0x0, 8, 1, 120, 10, 0},   // 1
    {"-connect", "Tries Timer Pause Wait NRWait", 0x88, 40, 0x0, 12, 1, 60, 2, 0},    // 2
    {"-connect", "Tries Timer Pause Wait NRWait", 0x88, 40, 0x0, 16, 0, 120, 30, 0},  // 3
    {"-connect", "Tries Timer Pause Wait NRWait", 0x88, 40, 0x0, 20, 0, 60, 20, 0},   // 4
    {"-truncate", "value", 0x88, 40, 0x0, 36, 0, 960, 960, 0},                        // 5
};
// These rows repeat rows 11 to 14, 21, 28 to 30, 32, 34, 36 and 37 of IOptions with the same
// offsets, masks and ranges. A change to one of them has to be made in both tables, or the same
// option would be stored differently depending on the setter used.
const OptionRow WIOptions[kWIOptionCount] = {
    {"-ackwait", "value", 0x20011, 4, 0x4000000, 56, 0, 20160, 0, 0},       // 0
    {"-delay", "value", 0x20011, 76, 0x10, 72, 0, 20160, kRequired, 0},     // 1
    {"-ondutywait", "value", 0x20011, 76, 0x1, 64, 0, 20160, 0, 0},         // 2
    {"-releasewait", "value", 0x20021, 76, 0x1000, 4, 0, 20160, 0, 0},      // 3
    {"-time", "value", 0x20042, 40, 0x800000, 24, 0, 20160, kRequired, 0},  // 4
    {"-pwmc", "Index Value", 0x104, 80, 0x10, 5, 0, 20160, 0, 0},           // 5
    {"-pwmc", "Index Value", 0x104, 80, 0x10, 6, 0, 20160, 0, 0},           // 6
    {"-pwmc", "Index Value", 0x104, 80, 0x10, 7, 0, 20160, 0, 0},           // 7
    {"-pwmc", "Index Value", 0x20104, 80, 0x10, 9, 1, 240, 10, 0},          // 8
    {"-pwmc", "Index Value", 0x20104, 80, 0x10, 11, 1, 240, 3, 0},          // 9
    {"-pwmc", "Index Value", 0x20104, 80, 0x10, 13, 1, 240, 3, 0},          // 10
    {"-pwmc", "Index Value", 0x20104, 80, 0x10, 14, 1, 240, 5, 0},          // 11
};

// Keyword, argument word, Flags, flag offset, mask, SendID offset, SendID range,
// default, text slot, text length range.
const ReplyOptionRow ROptions[kROptionCount] = {
    {"-reply", "SendID string", 0x2021, 76, 0x40, 0, 1, 65535, 0, 0, 1, 400},  // 0
};

// Bits 12 to 15 of Flags select the block for the text, and the value place is normally a string
// slot of that block. There are exceptions: -service gives a byte offset in ClientBlock, and
// -list, -type and -model give the byte offset of a word that collects one bit per name. -cancel
// and -cancelnc use the same ExtBlock slot 6, so the later text replaces the earlier one while
// each sets its own flag.
const OptionRow SOptions[kSOptionCount] = {
    {"-c", "Configuration", 0x1001, 12, 0x4, 24, 1, 80, 0, 1},                       // 0
    {"-g", "Group", 0x1001, 12, 0x2, 23, 1, 80, 0, 1},                               // 1
    {"-i", "Destination", 0x1001, 12, 0x1, 22, 1, 80, 0, 1},                         // 2
    {"-mi", "Message", 0x1001, 12, 0x8, 25, 1, 80, 0, 1},                            // 3
    {"-check", "string", 0x1001, 12, 0x20000000, 49, 0, 960, 0, 0},                  // 4
    {"-abort", "", 0x1001, 12, 0x800000, 44, 0, 20, 0, 0},                           // 5
    {"-remark", "string", 0x1001, 12, 0x10000000, 48, 0, 960, 0, 0},                 // 6
    {"-security", "string", 0x1001, 12, 0x100000, 41, 0, 10, 0, 0},                  // 7
    {"-source", "string", 0x1001, 12, 0x8000000, 47, 0, 80, 0, 0},                   // 8
    {"-ticket", "string", 0x1001, 12, 0x10, 26, 0, 80, 0, 0},                        // 9
    {"-menu", "Menu", 0x1001, 12, 0x80, 29, 0, 80, 0, 1},                            // 10
    {"-notification", "Notification", 0x1001, 12, 0x100, 30, 0, 80, 0, 1},           // 11
    {"-schedule", "Schedule", 0x1001, 12, 0x2000000, 45, 0, 80, 0, 1},               // 12
    {"-strategy", "Strategy", 0x1001, 12, 0x200000, 43, 0, 80, 0, 1},                // 13
    {"-user", "User", 0x1001, 12, 0x20, 27, 0, 80, 0, 1},                            // 14
    {"-password", "string", 0x1001, 12, 0x40, 28, 1, 10, 0, 0},                      // 15
    {"-pin", "string", 0x1001, 12, 0x400, 32, 0, 32, 0, 1},                          // 16
    {"-n", "string", 0x1001, 12, 0x200, 31, 0, 97, 0, 1},                            // 17
    {"-mailbox", "string", 0x1001, 12, 0x800, 33, 0, 60, 0, 0},                      // 18
    {"-terminator", "string", 0x1001, 12, 0x1000, 34, 0, 60, 0, 0},                  // 19
    {"-command", "string", 0x1001, 12, 0x2000, 35, 1, 511, 0, 0},                    // 20
    {"-port", "Port", 0x1001, 12, 0x4000, 20, 1, 80, 0, 1},                          // 21
    {"-analog", "Analog", 0x1001, 12, 0x8000, 36, 1, 80, 0, 1},                      // 22
    {"-sensor", "Sensor", 0x1001, 12, 0x10000, 37, 1, 80, 0, 1},                     // 23
    {"-relay", "Relay", 0x1001, 12, 0x20000, 38, 1, 80, 0, 1},                       // 24
    {"-power", "", 0x81001, 12, 0x40000, 39, 0, 0, 0, 1},                            // 25
    {"-battery", "", 0x101001, 12, 0x80000, 40, 0, 0, 0, 1},                         // 26
    {"-state", "values", 0x201001, 12, 0x40000000, 50, 1, 256, 0, 1},                // 27
    {"-response", "Response", 0x1001, 12, 0x80000000, 51, 0, 80, 0, 1},              // 28
    {"-service", "string", 0x8008, 40, 0x0, 1070, 1, 32, 0, 1},                      // 29
    {"-ipcheck", "IP address", 0x2001, 76, 0x20, 1, 0, 256, 0, 0},                   // 30
    {"-name", "string", 0x2001, 76, 0x200, 2, 0, 80, 0, 1},                          // 31
    {"-notificationlog", "Notification", 0x2001, 76, 0x400, 3, 0, 80, 0, 1},         // 32
    {"-notificationreply", "Notification", 0x2001, 76, 0x800, 4, 0, 80, 0, 1},       // 33
    {"-cancel", "string", 0x2001, 76, 0x40000, 6, 0, 960, 0, 0},                     // 34
    {"-list", "SectionNames", 0x2001, 76, 0x400000, 12, 0, 97, 0, 1},                // 35
    {"-alertgroup", "string", 0x2001, 76, 0x2000000, 7, 0, 80, 0, 1},                // 36
    {"-an", "string", 0x2001, 76, 0x20000000, 8, 0, 97, 0, 1},                       // 37
    {"-filter", "Filter", 0x2001, 76, 0x8000000, 9, 0, 80, 0, 1},                    // 38
    {"-replyto", "Email Address", 0x4002, 40, 0x1, 0, 0, 144, 0, 1},                 // 39
    {"-to", "Email Address", 0x4002, 40, 0x2, 1, 0, 144, 0, 1},                      // 40
    {"-subject", "string", 0x4002, 40, 0x4, 2, 0, 80, 0, 0},                         // 41
    {"-remote", "Port", 0x4002, 40, 0x10, 3, 0, 80, 0, 1},                           // 42
    {"-hs", "host:service", 0x4002, 40, 0x1000, 6, 0, 289, 0, 1},                    // 43
    {"-ahs", "host:service", 0x4002, 40, 0x2000, 7, 0, 289, 0, 1},                   // 44
    {"-type", "TypeNames", 0x4002, 40, 0x8000, 12, 0, 20, 0, 1},                     // 45
    {"-ext", "string", 0x4002, 40, 0x10000, 8, 0, 12, 0, 0},                         // 46
    {"-altext", "string", 0x4002, 40, 0x20000, 9, 0, 12, 0, 0},                      // 47
    {"-ticketmask", "string", 0x2002, 40, 0x40000, 11, 0, 80, 0, 0},                 // 48
    {"-cancelnc", "string", 0x2002, 40, 0x2000000, 6, 0, 960, 0, 0},                 // 49
    {"-filterschedule", "Schedule", 0x4002, 40, 0x4000000, 12, 0, 80, 0, 0},         // 50
    {"-writetrail", "string", 0x4002, 40, 0x10000000, 13, 0, 960, 0, 0},             // 51
    {"-notificationtrap", "Notification", 0x4002, 40, 0x20000000, 14, 0, 80, 0, 1},  // 52
    {"-model", "ModelNames", 0x4004, 80, 0x2, 32, 0, 16, 0, 1},                      // 53
    {"-alternateschedule", "Schedule", 0x4004, 80, 0x4, 15, 0, 80, 0, 1},            // 54
    {"-nodeaddr", "IP address", 0x4004, 80, 0x20, 16, 0, 256, 0, 1},                 // 55
};
// Slot and row number are the same here and the mask is 1 shifted left by the row, for example
// slot 4 and 0x10 for -mm. TruncateMessages counts on the message texts being in slots 0 to 13.
const OptionRow MSOptions[kMSOptionCount] = {
    {"-ms", "strings", 0x1001, 8, 0x1, 0, 1, 960, 0, 0},         // 0
    {"-md", "strings", 0x1001, 8, 0x2, 1, 1, 960, 0, 0},         // 1
    {"-mp", "strings", 0x1001, 8, 0x4, 2, 1, 960, 0, 0},         // 2
    {"-mP", "strings", 0x1001, 8, 0x8, 3, 1, 960, 0, 0},         // 3
    {"-mm", "strings", 0x1001, 8, 0x10, 4, 1, 960, 0, 0},        // 4
    {"-mM", "strings", 0x1001, 8, 0x20, 5, 1, 960, 0, 0},        // 5
    {"-mv", "strings", 0x1001, 8, 0x40, 6, 1, 960, 0, 0},        // 6
    {"-mV", "strings", 0x1001, 8, 0x80, 7, 1, 960, 0, 0},        // 7
    {"-me", "strings", 0x1001, 8, 0x100, 8, 1, 960, 0, 0},       // 8
    {"-mr", "boolean time", 0x1001, 8, 0x200, 9, 1, 960, 0, 0},  // 9
    {"-mc", "strings", 0x1001, 8, 0x400, 10, 1, 960, 0, 0},      // 10
    {"-m", "strings", 0x1001, 8, 0x800, 11, 1, 960, 0, 0},       // 11
    {"-mD", "strings", 0x1001, 8, 0x1000, 12, 1, 960, 0, 0},     // 12
    {"-mT", "strings", 0x1001, 8, 0x2000, 13, 1, 960, 0, 0},     // 13
};

// Keyword, argument word, Flags, flag offset, mask, length offset, slot or
// offset, item length range, maximum total, item count range, strip, split.
const ListOptionRow SLOptions[kSLOptionCount] = {
    {"-accesskey", "string", 0x1021, 12, 0x4000000, 28, 46, 0, 10, 0, 0, 0, 1, 0},  // 0
    {"-l", "Destination", 0x1021, 12, 0x1000000, 24, 21, 1, 80, 2047, 1, 0, 1, 0},  // 1
    {"-host", "IP address", 0x8088, 40, 0x0, 0, 44, 1, 256, 1024, 1, 0, 1, 1},      // 2
    {"-tags", "strings", 0x2021, 76, 0x10000000, 32, 10, 1, 80, 2047, 0, 0, 1, 0},  // 3
    {"-replies", "strings", 0x4042, 40, 0x200, 0, 5, 3, 122, 480, 0, 20, 1, 0},     // 4
    {"-cpl", "conf pin list", 0x1022, 40, 0x800, 24, 21, 1, 80, 2047, 2, 0, 1, 0},  // 5
};

namespace {

// Block codes: the flag nibble of a row, its number bits >> 4 or its string
// bits >> 12.
constexpr uint32_t kInBase = 0x1;
constexpr uint32_t kInExt = 0x2;
constexpr uint32_t kInExt2 = 0x4;
constexpr uint32_t kInClient = 0x8;
// This code needs a fifth bit. It fits the number field of Flags, which is five bits wide, but not
// the four-bit flag and string fields, so those can never name PwmcBlock.
constexpr uint32_t kInPwmc = 0x10;

// Word and halfword counts that PutBlock uses to convert each block. A field must be counted by
// its width, because the two kinds are byte-swapped differently.
constexpr int kBaseWords = 20;
constexpr int kBaseHalfwords = 53;  // 52 string slots and PoolUsed
constexpr int kExtWords = 11;
constexpr int kExt2Words = 21;
constexpr int kPwmcWords = 33;
constexpr int kBaseSlots = 52;
constexpr int kExtSlots = 12;
constexpr int kExt2Slots = 22;
// These checks tie the counts to the structures, so a field added to a block without its count
// stops the build instead of shifting the sent data. The sizes work out as 20 * 4 + 53 * 2 = 186
// bytes for the base header, 44 + 24 = 68 for ExtBlock, 84 + 44 = 128 for Ext2Block and 132 for
// PwmcBlock.
static_assert(kBaseWords * 4 == offsetof(VoBaseBlock, StringSlots));
static_assert(kBaseWords * 4 + kBaseHalfwords * 2 == kBaseHeaderSize);
static_assert(kExtWords * 4 + kExtSlots * 2 == kExtBlockSize);
static_assert(kExt2Words * 4 + kExt2Slots * 2 == kExt2BlockSize);
static_assert(kPwmcWords * 4 == kPwmcBlockSize);

// Groups the caller's block pointers so that a code taken from a row's Flags can pick one. It owns
// nothing. The nametable functions leave pwmc and client null, and a flag or number aimed at a
// null block is then skipped.
struct Blocks {
    VoBaseBlock* base;
    VoExtBlock* ext;
    VoExt2Block* ext2;
    VoPwmcBlock* pwmc;
    VoClientBlock* client;

    // Code 0 and unknown codes give null. Rows without a number have 0 in their number field, so
    // SetNumber does nothing for them.
    void* Of(uint32_t code) const {
        switch (code) {
            case kInBase:
                return base;
            case kInExt:
                return ext;
            case kInExt2:
                return ext2;
            case kInClient:
                return client;
            case kInPwmc:
                return pwmc;
            default:
                return nullptr;
        }
    }

    // The receiver reads ExtBlock, Ext2Block and PwmcBlock only when the
    // block before it says that it follows.
    void Written(uint32_t code) const {
        // The marks cascade because the blocks are sent as a chain: writing PwmcBlock marks
        // Ext2Block, ExtBlock and BaseBlock, and writing ExtBlock marks BaseBlock alone.
        // HostToNetOption tests the same three bits, so a block changed without this call could be
        // left out of the request. BaseBlock and ClientBlock need no mark.
        if (code == kInPwmc) {
            ext2->Ext2Flags |= kExt2FlagsPwmcFollows;
        }
        if (code == kInPwmc || code == kInExt2) {
            ext->ExtFlags |= kExtFlagsExt2Follows;
        }
        if (code == kInPwmc || code == kInExt2 || code == kInExt) {
            base->Flags2 |= kFlags2ExtFollows;
        }
    }

    // Gives null for a slot outside the block's array and for ClientBlock and PwmcBlock, which
    // have no slots. Callers turn that null into result code 4.
    uint16_t* Slot(uint32_t code, int slot) const {
        switch (code) {
            case kInBase:
                return slot >= 0 && slot < kBaseSlots ? &base->StringSlots[slot] : nullptr;
            case kInExt:
                return slot >= 0 && slot < kExtSlots ? &ext->StringSlots[slot] : nullptr;
            case kInExt2:
                return slot >= 0 && slot < kExt2Slots ? &ext2->StringSlots[slot] : nullptr;
            default:
                return nullptr;
        }
    }

    // Bits are only added here, so flags set by earlier options in the same word stay. Clearing
    // one takes a separate step, as in SetIOption for -terse.
    void SetFlag(uint32_t flags, int offset, uint32_t mask) const {
        uint32_t code = flags & 0xF;
        if (void* block = Of(code)) {
            OrBlockWord(block, offset, mask);
            Written(code);
        }
    }

    // The value is stored as its 32-bit pattern in host byte order; the swap to network order
    // happens when the request is written out.
    void SetNumber(uint32_t flags, int offset, int32_t value) const {
        uint32_t code = (flags >> 4) & 0x1F;
        if (void* block = Of(code)) {
            SetBlockWord(block, offset, static_cast<uint32_t>(value));
            Written(code);
        }
    }
};

// For example 0x4002 gives 4, Ext2Block. The mask also drops the special bits above the field, so
// 0x81001 of -power still gives 1, BaseBlock.
uint32_t StringBlock(uint32_t flags) {
    return (flags >> 12) & 0xF;
}
// For example 0x104 gives 0x10, PwmcBlock, and 0x1001 gives 0, no number.
uint32_t NumberBlock(uint32_t flags) {
    return (flags >> 4) & 0x1F;
}

// The comparison is exact and respects case, which matters because keywords such as -mp and -mP
// are different options.
bool IsKeyword(const char* keyword, const char* name) {
    return std::strcmp(keyword, name) == 0;
}

// Copies text with a closing NUL to a ClientBlock byte offset.
int CopyToClient(VoClientBlock* client, int offset, const char* text, int length,
                 const char* keyword, const char* arg_word, char* err) {
    // The extra 1 is the closing NUL, which must fit into the block too.
    if (offset < 0 || length < 0 || offset + length + 1 > static_cast<int>(sizeof(VoClientBlock))) {
        int room = std::max(0, static_cast<int>(sizeof(VoClientBlock)) - offset - 1);
        // The message shows at most one character more than fits. With 33 bytes left, room is 32,
        // and a text of 40 characters is reported by its first 33 with the limit 32. The precision
        // also keeps the output from running past a text that has no NUL.
        return FormatVoMessage(err, 25, keyword, arg_word, std::min(length, room + 1), text, room);
    }
    char* dest = reinterpret_cast<char*>(client) + offset;
    std::memcpy(dest, text, length);
    dest[length] = '\0';
    return 0;
}

// Cuts every stored message text (slots 0..13 except -mr) to at most limit
// characters, in place.
void TruncateMessages(VoBaseBlock* base, int limit) {
    for (int slot = 0; slot < kMessageSlots; ++slot) {
        int offset = base->StringSlots[slot];
        // Offset 0 marks a slot that was never set, since pool texts start at offset 1. The -mr
        // slot is passed over because its text is not a message but a boolean and a time.
        if (slot == kRelaySlot || offset == 0 || offset > base->PoolUsed) {
            continue;
        }
        // The bound runs from the text's first byte to the last used pool byte, so the scan cannot
        // leave the used part of the pool.
        size_t length = strnlen(base->Pool + offset, base->PoolUsed - offset + 1);
        // The text is shortened by an earlier NUL, and the bytes behind it stay where they are.
        // PoolUsed and the offsets of the other texts therefore remain valid.
        if (length > static_cast<size_t>(limit)) {
            base->Pool[offset + limit] = '\0';
        }
    }
}

// Shifts give the high byte first whatever the byte order of the machine: 0x1234 becomes 12 34.
// The return value is the next free position, so calls can be chained. Room in the buffer is up to
// the caller.
unsigned char* Put16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
    return p + 2;
}

// As Put16 but for four bytes: 0x12345678 becomes 12 34 56 78.
unsigned char* Put32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
    return p + 4;
}

// Writes a block of 32-bit words followed by 16-bit fields in network order.
unsigned char* PutBlock(unsigned char* p, const void* block, int words, int halfwords) {
    // Word i lies at byte offset 4 * i, and the 16-bit fields start right behind the last word.
    // For ExtBlock with 11 words the first of them is at offset 44.
    for (int i = 0; i < words; ++i) {
        p = Put32(p, GetBlockWord(block, 4 * i));
    }
    for (int i = 0; i < halfwords; ++i) {
        uint16_t v;
        // memcpy reads the field without assuming alignment or a type for the untyped block
        // pointer.
        std::memcpy(&v, static_cast<const char*>(block) + 4 * words + 2 * i, sizeof v);
        p = Put16(p, v);
    }
    return p;
}

int SectionBitsError(const OptionRow& row, const char* name, int length, const char* what,
                     char* err) {
    // The name comes with a length and may lack a NUL, while message 37 prints it with a plain
    // "%s", so a terminated copy is needed. The last argument names the kind of name that was not
    // found.
    std::string text(name, length);
    return FormatVoMessage(err, 37, row.Keyword, row.ArgWord, text.c_str(), what);
}

}  // namespace

// Returns the code it was given, so an error path can format the message and leave the function in
// one statement. The buffer must hold kWorkBufferSize bytes. A code outside 0 to 79 yields an
// empty text and is still returned unchanged.
int FormatVoMessage(char* buffer, int code, ...) {
    if (code < 0 || code >= VO_MESSAGE_COUNT) {
        buffer[0] = '\0';
        return code;
    }
    va_list args;
    va_start(args, code);
    // A longer message is cut to the buffer size and stays terminated.
    std::vsnprintf(buffer, kWorkBufferSize, VO_Messages[code], args);
    va_end(args);
    return code;
}

void ClearOption(VocaroClient* record) {
    // The extra byte is the first pool byte, so that offset 0, the value of an unset slot, refers
    // to an empty text. The rest of the pool needs no clearing because ReserveOption zeroes each
    // piece it hands out. PoolUsed lies in the header and returns to 0 here, which drops the
    // stored texts.
    std::memset(&record->BaseBlock, 0, kBaseHeaderSize + 1);
    std::memset(&record->ExtBlock, 0, sizeof record->ExtBlock);
    std::memset(&record->Ext2Block, 0, sizeof record->Ext2Block);
    std::memset(&record->PwmcBlock, 0, sizeof record->PwmcBlock);
    std::memset(&record->ClientBlock, 0, sizeof record->ClientBlock);
    // The connection fields and the send buffer are left alone; this function resets the option
    // blocks only.
    record->Initialised = 1;
}

// Takes the next length + 1 bytes of the pool and stores their offset in the slot. PoolUsed is the
// index of the last used byte, a closing NUL. Starting from 0, a text of 5 gets offset 1, its NUL
// is at 6 and PoolUsed becomes 6, so the next text starts at 7. Setting a slot again takes new
// space and does not give the old space back. When the text does not fit, the result is code 42
// and neither pool nor slot changes.
int ReserveOption(VoBaseBlock* base, uint16_t* slot, int length, char* err) {
    int start = base->PoolUsed + 1;
    if (length < 0 || start + length > kPoolLimit) {
        return FormatVoMessage(err, 42);
    }
    // Zeroing one byte more than the length supplies the closing NUL, so callers copy just the
    // characters.
    std::memset(base->Pool + start, 0, length + 1);
    base->PoolUsed = static_cast<uint16_t>(start + length);
    *slot = static_cast<uint16_t>(start);
    return 0;
}

// Stores a counted text, which may contain NULs and need not end with one. A null text is accepted
// with length 0 and stored as an empty text. Its slot is then nonzero, which distinguishes an
// empty option from one that was not given.
int MemcpyOption(VoBaseBlock* base, uint16_t* slot, const char* text, int length, char* err) {
    if (text == nullptr && length > 0) {
        return FormatVoMessage(err, 4);
    }
    // The slot is replaced only on success, so after a failure it still refers to the earlier
    // text.
    int rc = ReserveOption(base, slot, length, err);
    if (rc == 0 && length > 0) {
        std::memcpy(base->Pool + *slot, text, length);
    }
    return rc;
}

// Sets the row's flag bit. The five alert commands share the mask 0x800000, so that bit alone
// cannot tell them apart and ExtBlock.AlertCommand carries the number of the command. When several
// are given, the last one counts.
int SetBOption(const OptionRow& row, VoBaseBlock* base, VoExtBlock* ext, VoExt2Block* ext2,
               VoPwmcBlock* pwmc, VoClientBlock* client, char* /*err*/) {
    // The position in this list is the number stored in AlertCommand, 0 for -alertbegin up to 4
    // for -alertcancel, so the order is part of the request format.
    static const char* const kAlertCommands[] = {"-alertbegin", "-alertdest", "-alertdestesc",
                                                 "-alertend", "-alertcancel"};
    Blocks b{base, ext, ext2, pwmc, client};
    b.SetFlag(row.Flags, row.FlagOffset, row.Mask);
    if (row.Flags & kSpecialAlertCommand) {
        for (int command = 0; command < 5; ++command) {
            if (IsKeyword(row.Keyword, kAlertCommands[command])) {
                ext->AlertCommand = command;
                // The flag of these rows is in BaseBlock, so SetFlag does not mark ExtBlock.
                // Without this call the command number might not be sent.
                b.Written(kInExt);
            }
        }
    }
    return 0;
}

// Stores a number in one of three ways: as the next entry of the -and list, as an indexed value of
// PwmcBlock, or at the row's byte offset. The value is stored as given, so it must already be
// within the row's range.
int SetIOption(const OptionRow& row, int32_t value, VoBaseBlock* base, VoExtBlock* ext,
               VoExt2Block* ext2, VoPwmcBlock* pwmc, VoClientBlock* client, char* err) {
    Blocks b{base, ext, ext2, pwmc, client};
    bool terse = IsKeyword(row.Keyword, "-terse");
    if (row.Flags & kSpecialAndList) {
        void* block = b.Of(NumberBlock(row.Flags));
        int entry = 0;
        // Zero marks a free entry, which works because the SendID range starts at 1. The row's
        // offset is 60, so with two entries filled the third goes to 60 + 4 * 2 = 68. A full list
        // gives code 57 and changes nothing.
        while (entry < kAndEntries && GetBlockWord(block, row.Value + 4 * entry) != 0) {
            ++entry;
        }
        if (entry == kAndEntries) {
            return FormatVoMessage(err, 57, row.Keyword, kAndEntries);
        }
        b.SetNumber(row.Flags, row.Value + 4 * entry, value);
    } else if (NumberBlock(row.Flags) == kInPwmc) {
        if (row.Value >= 0 && row.Value < VO_PWMC_COUNT) {
            // Each parameter has its own bit in Given, counted from the top: index 5 sets
            // 0x04000000. The bit shows that the parameter was given, even when its value is 0.
            pwmc->Given |= BitMask[row.Value];
            pwmc->Values[row.Value] = value;
            b.Written(kInPwmc);
        }
    } else if (!terse) {
        b.SetNumber(row.Flags, row.Value, value);
    }

    // -terse is a switch whose value decides between setting and clearing, and the number itself
    // is not stored. Zero needs its own branch because SetFlag can only add bits.
    if (terse && value == 0) {
        ext->ExtFlags &= ~kExtFlagsTerse;
        client->ClientFlags &= ~kClientTerseEnv;
    } else {
        b.SetFlag(row.Flags, row.FlagOffset, row.Mask);
    }

    // This cuts the message texts stored so far, once, at the moment the option is set. A value of
    // 0 cuts nothing, and no text is cut while the kStringFlagsMi bit is set.
    if (IsKeyword(row.Keyword, "-truncate") && value > 0 &&
        (base->StringFlags & kStringFlagsMi) == 0) {
        TruncateMessages(base, value);
    }
    return 0;
}

// Stores a reply's text in the pool and its SendID as a number. For the -reply row, 0x2021 sends
// text and SendID to ExtBlock and the flag to BaseBlock.
int SetROption(const ReplyOptionRow& row, int32_t send_id, const char* text, int length,
               VoBaseBlock* base, VoExtBlock* ext, VoExt2Block* ext2, VoPwmcBlock* pwmc,
               VoClientBlock* client, char* err) {
    Blocks b{base, ext, ext2, pwmc, client};
    uint32_t code = StringBlock(row.Flags);
    uint16_t* slot = b.Slot(code, row.Slot);
    if (slot == nullptr) {
        return FormatVoMessage(err, 4);
    }
    // The text goes first because it is the step that can fail. After a failure the SendID and the
    // flag are as they were.
    if (int rc = MemcpyOption(base, slot, text, length, err)) {
        return rc;
    }
    b.Written(code);
    b.SetNumber(row.Flags, row.ValueOffset, send_id);
    b.SetFlag(row.Flags, row.FlagOffset, row.Mask);
    return 0;
}

// Stores one text either in the pool, through a slot, or directly in ClientBlock. Length bounds
// and stripping from the row are not applied here, so the caller passes the final text.
int SetSOption(const OptionRow& row, const char* text, int length, VoBaseBlock* base,
               VoExtBlock* ext, VoExt2Block* ext2, VoPwmcBlock* pwmc, VoClientBlock* client,
               char* err) {
    Blocks b{base, ext, ext2, pwmc, client};
    // -power and -battery take no argument. Their text is fixed, and the caller's text and length
    // are ignored.
    if (row.Flags & kSpecialPower) {
        text = "Power";
        length = 5;
    } else if (row.Flags & kSpecialBattery) {
        text = "Battery";
        length = 7;
    }
    uint32_t code = StringBlock(row.Flags);
    // For a ClientBlock row the value place is a byte offset and the text is copied into the block
    // itself. It uses no pool space and is not part of the request.
    if (code == kInClient) {
        if (int rc = CopyToClient(client, row.Value, text, length, row.Keyword, row.ArgWord, err)) {
            return rc;
        }
    } else {
        uint16_t* slot = b.Slot(code, row.Value);
        if (slot == nullptr) {
            return FormatVoMessage(err, 4);
        }
        if (int rc = MemcpyOption(base, slot, text, length, err)) {
            return rc;
        }
        b.Written(code);
    }
    // The flag is set last, so an option whose text did not fit is not marked as given.
    b.SetFlag(row.Flags, row.FlagOffset, row.Mask);
    return 0;
}

// Stores a whole list as one counted text together with its length. Items may be separated by
// NULs, which a plain string copy would stop at, so the stored length is what tells where the list
// ends.
int SetSLOption(const ListOptionRow& row, const char* list, int length, VoBaseBlock* base,
                VoExtBlock* ext, VoExt2Block* ext2, VoPwmcBlock* pwmc, VoClientBlock* client,
                char* err, char** stored) {
    Blocks b{base, ext, ext2, pwmc, client};
    uint32_t code = StringBlock(row.Flags);
    char* copy;
    if (code == kInClient) {
        if (int rc = CopyToClient(client, row.Slot, list, length, row.Keyword, row.ArgWord, err)) {
            return rc;
        }
        copy = reinterpret_cast<char*>(client) + row.Slot;
    } else {
        uint16_t* slot = b.Slot(code, row.Slot);
        if (slot == nullptr) {
            return FormatVoMessage(err, 4);
        }
        if (int rc = MemcpyOption(base, slot, list, length, err)) {
            return rc;
        }
        b.Written(code);
        // The slot now holds the new offset, so this points at the copy in the pool and not at the
        // caller's list.
        copy = base->Pool + *slot;
    }
    // -l and -cpl share pool slot 21 and length offset 24. The later of the two replaces both the
    // list and its length, while each sets its own flag.
    b.SetNumber(row.Flags, row.LengthOffset, length);
    b.SetFlag(row.Flags, row.FlagOffset, row.Mask);
    // The pointer leads into the record: the caller may change the copy within its length but must
    // not free it, and the next ClearOption ends its use.
    if (stored != nullptr) {
        *stored = copy;
    }
    return 0;
}

// Adds one section name to the row's set of section bits, so a list takes one call per name. An
// empty name sets the option's flag without choosing a section.
int SetSectListOption(const OptionRow& row, const char* name, int length, bool bracketed,
                      VoBaseBlock* base, VoExtBlock* ext, VoExt2Block* ext2, VoPwmcBlock* pwmc,
                      VoClientBlock* client, char* err) {
    Blocks b{base, ext, ext2, pwmc, client};
    if (length > 0) {
        std::string text(name, length);
        int number = SectionNumber(text.c_str());
        if (number < 0) {
            return SectionBitsError(row, name, length, "section", err);
        }
        uint16_t* entry = &ext2->StringSlots[kSectionEntrySlot];
        // The name text is kept as well when it is bracketed or has an entry part after a dot,
        // since the section bit alone would lose that part. There is one slot for it, so the first
        // such name is kept and later ones add their bit only. "All" is never stored as a text.
        if (number < VO_SECTION_ALL && (bracketed || text.find('.') != std::string::npos) &&
            *entry == 0) {
            if (int rc = MemcpyOption(base, entry, name, length, err)) {
                return rc;
            }
            b.Written(kInExt2);
        }
        // Section n is bit n from the top, so section 3 sets 0x10000000. "All" sets the whole
        // word. The bits are ORed, so naming a section twice does no harm.
        OrBlockWord(ext, row.Value, number >= VO_SECTION_ALL ? 0xFFFFFFFFu : BitMask[number]);
        b.Written(kInExt);
    }
    b.SetFlag(row.Flags, row.FlagOffset, row.Mask);
    return 0;
}

// Adds one model or device type to a word of Ext2Block, at offset 32 for -model and 12 for -type.
// Calls accumulate as in SetSectListOption, but an empty name leaves even the flag unset.
int SetKeywordBitsOption(const OptionRow& row, const char* name, int length, VoBaseBlock* base,
                         VoExtBlock* ext, VoExt2Block* ext2, VoPwmcBlock* pwmc,
                         VoClientBlock* client, char* err) {
    Blocks b{base, ext, ext2, pwmc, client};
    if (length <= 0) {
        return 0;
    }
    std::string text(name, length);
    int number;
    const char* what;
    if (IsKeyword(row.Keyword, "-model")) {
        number = ModelNumber(text.c_str());
        what = "model";
    } else if (IsKeyword(row.Keyword, "-type")) {
        number = TypeNumber(text.c_str());
        what = "type";
    } else {
        // Other keywords have no name table here and are refused before anything is stored.
        return FormatVoMessage(err, 4);
    }
    if (number < 0) {
        return SectionBitsError(row, name, length, what, err);
    }
    // The table row is the bit number from the top: row 0 sets 0x80000000, row 2 sets 0x20000000.
    OrBlockWord(ext2, row.Value, BitMask[number]);
    b.Written(kInExt2);
    b.SetFlag(row.Flags, row.FlagOffset, row.Mask);
    return 0;
}

// Takes a nametable option back by zeroing its slots and removing its flag bit. The name's bytes
// stay in the pool, and the bits saying that a block follows stay set, since other options may
// depend on them.
void UnsetNametableOption(const NametableRow& row, VoBaseBlock* base, VoExtBlock* ext,
                          VoExt2Block* ext2) {
    // A slot number outside the Ext2Block array, such as a negative one, is passed over, so a row
    // need not use all three.
    for (int slot : {row.NumberSlot, row.NameSlot, row.ExtraSlot}) {
        if (slot >= 0 && slot < kExt2Slots) {
            ext2->StringSlots[slot] = 0;
        }
    }
    Blocks b{base, ext, ext2, nullptr, nullptr};
    // Only the row's own mask is removed; the other options that share this flag word keep their
    // bits.
    if (void* block = b.Of(row.Flags & 0xF); block != nullptr && (row.Flags & 0xF) != kInClient) {
        SetBlockWord(block, row.FlagOffset, GetBlockWord(block, row.FlagOffset) & ~row.Mask);
    }
}

// Stores the name of a section together with its number. The section can be written in any form
// that SectionNumber accepts.
int SetNametableOption(const NametableRow& row, const char* name, int length, VoBaseBlock* base,
                       VoExtBlock* ext, VoExt2Block* ext2, int* number, char* err) {
    // Clearing first means that a bad name leaves the option unset instead of keeping the earlier
    // choice.
    UnsetNametableOption(row, base, ext, ext2);
    std::string text(name != nullptr ? std::string(name, std::max(length, 0)) : std::string());
    int section = SectionNumber(text.c_str());
    Blocks b{base, ext, ext2, nullptr, nullptr};
    uint16_t* name_slot = b.Slot(kInExt2, row.NameSlot);
    // This slot takes the section number itself, not a pool offset like the other slots.
    uint16_t* number_slot = b.Slot(kInExt2, row.NumberSlot);
    // "All" is refused because the option needs one particular section.
    if (section < 0 || section == VO_SECTION_ALL) {
        return FormatVoMessage(err, 37, row.Keyword, row.ArgWord, text.c_str(), "section");
    }
    if (name_slot == nullptr || number_slot == nullptr) {
        return FormatVoMessage(err, 4);
    }
    if (int rc = MemcpyOption(base, name_slot, text.data(), static_cast<int>(text.size()), err)) {
        return rc;
    }
    *number_slot = static_cast<uint16_t>(section);
    // Both slots are in Ext2Block, while the row's flag may be in another block, so the mark is
    // set here independently of SetFlag.
    b.Written(kInExt2);
    if (number != nullptr) {
        *number = section;
    }
    if ((row.Flags & 0xF) != kInClient) {
        b.SetFlag(row.Flags, row.FlagOffset, row.Mask);
    }
    return 0;
}

// Stores a terminated name in the user-name slot. The flag is set directly because BaseBlock is
// always sent and needs no mark.
int SetClientUserName(const char* name, VoBaseBlock* base, char* err) {
    if (name == nullptr) {
        return FormatVoMessage(err, 4);
    }
    int length = static_cast<int>(std::strlen(name));
    if (int rc = MemcpyOption(base, &base->StringSlots[kUserNameSlot], name, length, err)) {
        return rc;
    }
    base->StringFlags |= kStringFlagsUserName;
    return 0;
}

// Writes the blocks to SendBuffer, each preceded by a 16-bit length that does not count its own
// two bytes. The blocks in the record stay in host order, so the same request can be written out
// again. The request word is stored first so that it goes out with the base block.
int HostToNetOption(VocaroClient* record, uint32_t request_word) {
    record->BaseBlock.RequestWord = request_word;
    // PoolUsed is an index, so pool_used + 1 bytes are copied below; the cap keeps that copy
    // inside the pool.
    int pool_used = std::min<int>(record->BaseBlock.PoolUsed, kPoolSize - 1);
    // Only the used part of the pool is sent. With PoolUsed 6 the length is 186 + 6 + 1 = 193.
    int base_length = kBaseHeaderSize + pool_used + 1;

    unsigned char* p = record->SendBuffer;
    p = Put16(p, base_length);
    p = PutBlock(p, &record->BaseBlock, kBaseWords, kBaseHalfwords);
    // The pool holds bytes and needs no swapping. Its first byte is sent too, so the offsets in
    // the slots stay right for the receiver.
    std::memcpy(p, record->BaseBlock.Pool, pool_used + 1);
    p += pool_used + 1;
    // The tests are nested because a block is announced by a bit in the one before it. Ext2Block
    // cannot go out without ExtBlock, nor PwmcBlock without both.
    if (record->BaseBlock.Flags2 & kFlags2ExtFollows) {
        p = Put16(p, kExtBlockSize);
        p = PutBlock(p, &record->ExtBlock, kExtWords, kExtSlots);
        if (record->ExtBlock.ExtFlags & kExtFlagsExt2Follows) {
            p = Put16(p, kExt2BlockSize);
            p = PutBlock(p, &record->Ext2Block, kExt2Words, kExt2Slots);
            if (record->Ext2Block.Ext2Flags & kExt2FlagsPwmcFollows) {
                p = Put16(p, kPwmcBlockSize);
                p = PutBlock(p, &record->PwmcBlock, kPwmcWords, 0);
            }
        }
    }
    // MessageLength covers the base block alone and SendLength everything written. With PoolUsed 6
    // and just ExtBlock following they are 193 and 2 + 193 + 2 + 68 = 265.
    record->MessageLength = static_cast<uint16_t>(base_length);
    record->SendLength = static_cast<int32_t>(p - record->SendBuffer);
    return 0;
}
