/*
 * Converts between raw bytes and padded Base64 text, three bytes to four characters at a time. One
 * alphabet drives both directions: encoding indexes it with 6-bit values, and decoding uses a
 * reverse table built from it at compile time. Empty input is valid both ways and gives empty
 * output.
 */
#include "keys/base64url.h"

#include <array>
#include <cstdint>

namespace varnelo {

namespace {

constexpr std::string_view ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Every byte outside the alphabet maps to -1. That includes "=", so padding in a data position
// fails the lookup in the decoder.
constexpr std::array<std::int8_t, 256> make_values() {
    std::array<std::int8_t, 256> values{};
    for (auto& v : values) {
        v = -1;
    }
    for (std::size_t i = 0; i < ALPHABET.size(); ++i) {
        values[static_cast<unsigned char>(ALPHABET[i])] = static_cast<std::int8_t>(i);
    }
    return values;
}

constexpr std::array<std::int8_t, 256> VALUES = make_values();

}  // namespace

std::string base64url_encode(std::span<const unsigned char> bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
        out += ALPHABET[v & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        std::uint32_t v = bytes[i] << 16;
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::vector<unsigned char>> base64url_decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    // Counts at most two "=". In "A===" the second character is still read as data and is refused
    // by the table.
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') {
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    }
    std::vector<unsigned char> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const std::size_t data_chars = last ? 4 - padding : 4;
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            // Padding positions shift too, so the data bits always end up at the top of the 24.
            v <<= 6;
            if (k >= data_chars) {
                continue;
            }
            std::int8_t d = VALUES[static_cast<unsigned char>(text[i + k])];
            if (d < 0) {
                return std::nullopt;
            }
            v |= static_cast<std::uint32_t>(d);
        }
        out.push_back(static_cast<unsigned char>(v >> 16));
        if (data_chars == 2) {
            // "QQ==" gives 0x410000 and decodes to 0x41; "QR==" gives 0x411000, whose leftover
            // bits are not zero, so it is refused.
            if ((v & 0xFFFF) != 0) {
                return std::nullopt;
            }
            continue;
        }
        out.push_back(static_cast<unsigned char>(v >> 8));
        if (data_chars == 3) {
            if ((v & 0xFF) != 0) {
                return std::nullopt;
            }
            continue;
        }
        out.push_back(static_cast<unsigned char>(v));
    }
    return out;
}

}  // namespace varnelo
