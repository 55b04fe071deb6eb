/*
 * Checks text for well-formed UTF-8 and converts it from Latin-1 when the check fails. The
 * converter steps through the text by the sequence lengths the checker returns, and one zero makes
 * it treat the whole text as Latin-1.
 */
#include "foundations/Utf8Text.h"

namespace korvane {

std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c = byte(at);
    if (c < 0x80) {
        return 1;
    }
    std::size_t n = c >= 0xC2 && c <= 0xDF   ? 2
                    : c >= 0xE0 && c <= 0xEF ? 3
                    : c >= 0xF0 && c <= 0xF4 ? 4
                                             : 0;
    if (n == 0 || at + n > text.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < n; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return 0;
        }
    }
    // The second byte has a narrower range after these leads, which keeps out overlong forms,
    // surrogates and values above U+10FFFF.
    const unsigned char d = byte(at + 1);
    if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F) || (c == 0xF0 && d < 0x90) ||
        (c == 0xF4 && d > 0x8F)) {
        return 0;
    }
    return n;
}

std::string Utf8FromLatin1(std::string_view text) {
    bool valid = true;
    for (std::size_t i = 0; i < text.size() && valid;) {
        const std::size_t n = Utf8SequenceLength(text, i);
        valid = n != 0;
        i += n;
    }
    if (valid) {
        return std::string(text);
    }
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Latin-1 codes equal code points, so two bytes suffice: 0xE9 becomes 0xC3 0xA9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace korvane
