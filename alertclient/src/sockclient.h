// The exchange with the server: host and port selection, connecting with
// tries and pauses, sending the request, reading the answer lines and turning
// them into one result code, and the client's own output lines.
#ifndef SOCKCLIENT_H
#define SOCKCLIENT_H

#include <cstddef>

#include "vocarorec.h"

inline constexpr const char* kDefaultHost = "127.0.0.1";
inline constexpr const char* kDefaultService = "vocaro";
inline constexpr int kDefaultPort = 25378;
// Time limit for the text of a server line once its length has arrived.
inline constexpr int kLineTextSeconds = 2;
// Longest server line text kept: the work buffer also holds a line feed and a NUL.
inline constexpr int kMaxLineText = kWorkBufferSize - 2;

// Chooses the first host and the port: 0, 10 (host not resolved) or 11
// (unknown service), the message in the work buffer.
int SetCLClientMode(VocaroClient* record);

// Assembles and sends the request and runs the exchange, trying the hosts in
// turn; returns the final status.
int ConnectToVocaServer(VocaroClient* record);

// One exchange on the open socket: 0 done, 1 done but this host did not
// accept the request, 2 waiting ended without a complete answer (socket still
// open), -1 failed (socket closed).
int ProcessConnection(VocaroClient* record);

// Connects to the current host: 0 connected, 1 name not resolved, -1 failed.
int ConnectServerSocket(VocaroClient* record);

// Reads exactly size bytes within seconds (0: no limit). True on success.
bool ReadServerSocket(char* buffer, size_t size, int seconds, VocaroClient* record);
// Reads one server line into buffer (kWorkBufferSize bytes) and closes it with
// a line feed and a NUL; a longer line is read whole and cut to kMaxLineText.
bool ReadServerSktString(char* buffer, VocaroClient* record);
// Sends the assembled message. True when every byte went out.
bool WriteServerSocket(VocaroClient* record);
// Closes the socket if open; clears the held-open flag.
void CloseVocaServerSocket(VocaroClient* record);

// The client's own lines.
void WriteClientData(const char* text, VocaroClient* record);
void WriteClientError(int code, const char* text, VocaroClient* record);
void WriteClientExit(int code, const char* text, VocaroClient* record);
// Status 13 and an "Error" line for the failed call from the last system error.
void LogClientSocketError(VocaroClient* record, const char* call);

#endif  // SOCKCLIENT_H
