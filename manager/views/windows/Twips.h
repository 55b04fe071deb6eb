// Window geometry given in twips, drawn at 15 twips per pixel, and the
// window flags of a dialog without a close button.
#pragma once

#include <Qt>

namespace korvane {

constexpr int kTwipsPerPixel = 15;
constexpr int TwipsToPixels(int twips) {
    return (twips + kTwipsPerPixel / 2) / kTwipsPerPixel;
}
constexpr int PixelsToTwips(int pixels) {
    return pixels * kTwipsPerPixel;
}

// A titled dialog frame with no close, minimise or maximise button.
constexpr Qt::WindowFlags kNoControlBox =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;

}  // namespace korvane
