// Entry points of the alert client (declared in vocaroc_api.h) and the pieces
// they share with the setter interface.
#ifndef VOCALRTA_H
#define VOCALRTA_H

#include "vocarorec.h"

// The version line, with its line feed.
extern const char* const kVocaroVersionLine;

// Command strings: their work buffer size and word limit.
inline constexpr int kCommandBufferSize = 1024;
inline constexpr int kCommandMaxWords = 128;

// Connection defaults of the program entry.
inline constexpr int kDefaultTries = 5;
inline constexpr int kDefaultPause = 2;
inline constexpr int kDefaultTimer = 10;
inline constexpr int kDefaultWait = 30;
inline constexpr int kDefaultNameWait = 20;

#endif  // VOCALRTA_H
