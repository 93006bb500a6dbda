/*
 * Copies a message into a log-safe line, one character at a time. ASCII bytes are judged alone;
 * longer sequences are measured first, then matched against the control ranges.
 */
#include "common/log_text.h"

#include "common/utf8_text.h"

namespace varnelo {
namespace {

bool is_bidi_control(std::string_view sequence) {
    // U+202A-U+202E are E2 80 AA-AE; U+2066-U+2069 are E2 81 A6-A9.
    if (sequence.size() != 3 || static_cast<unsigned char>(sequence[0]) != 0xE2) {
        return false;
    }
    const auto second = static_cast<unsigned char>(sequence[1]);
    const auto third = static_cast<unsigned char>(sequence[2]);
    return (second == 0x80 && third >= 0xAA && third <= 0xAE) ||
           (second == 0x81 && third >= 0xA6 && third <= 0xA9);
}

// U+00A0, encoded C2 A0, is the first character past this range and is kept. No lower bound is
// tested, since a continuation byte is at least 0x80.
bool is_c1_control(std::string_view sequence) {
    // U+0080-U+009F are C2 80-9F.
    return sequence.size() == 2 && static_cast<unsigned char>(sequence[0]) == 0xC2 &&
           static_cast<unsigned char>(sequence[1]) <= 0x9F;
}

}  // namespace

std::string sanitize_log_line(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    std::size_t pos = 0;
    // Only the first break is spared: "\n\nA" becomes "\n?A".
    if (message.starts_with('\n')) {
        out.push_back('\n');
        pos = 1;
    }
    while (pos < message.size()) {
        const auto byte = static_cast<unsigned char>(message[pos]);
        if (byte < 0x80) {
            out.push_back(byte < 0x20 || byte == 0x7F ? LOG_PLACEHOLDER : static_cast<char>(byte));
            ++pos;
            continue;
        }
        const std::size_t length = utf8_sequence_length(message, pos);
        // Advancing one byte, not more, lets a valid character right after a broken one still be
        // recognised.
        if (length == 0) {
            out.push_back(LOG_PLACEHOLDER);
            ++pos;
            continue;
        }
        const std::string_view sequence = message.substr(pos, length);
        // The whole sequence gives one placeholder, not one per byte.
        if (is_bidi_control(sequence) || is_c1_control(sequence)) {
            out.push_back(LOG_PLACEHOLDER);
        } else {
            out.append(sequence);
        }
        pos += length;
    }
    return out;
}

}  // namespace varnelo
