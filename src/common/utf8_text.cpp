/*
 * Validates, repairs, encodes and measures UTF-8 text. utf8_sequence_length decides what is valid
 * for both find_invalid_utf8, which stops at the first bad byte, and append_utf8_sanitized, which
 * replaces it and goes on.
 */
#include "common/utf8_text.h"

namespace varnelo {
namespace {

std::size_t skip_ascii(std::string_view text, std::size_t pos) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative and pass as
    // ASCII.
    while (pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80) {
        ++pos;
    }
    return pos;
}

}  // namespace

// `pos` must lie inside the text. Returns 1 to 4, or 0 when no valid sequence starts there; E2 82
// AC gives 3.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0;  // no overlong forms
        } else if (lead == 0xED) {
            high = 0x9F;  // no surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            // A lower second byte would encode a value that fits in three bytes.
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;  // nothing above U+10FFFF
        }
    } else {
        return 0;
    }
    // Rejects a sequence cut off by the end of the text, and keeps the reads below in range.
    if (pos + length > text.size()) {
        return 0;
    }
    // Only the second byte can have a narrowed range; later ones take the full 80 to BF.
    if (byte(pos + 1) < low || byte(pos + 1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(pos + i) < 0x80 || byte(pos + i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

std::optional<std::size_t> find_invalid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while ((pos = skip_ascii(text, pos)) < text.size()) {
        const std::size_t length = utf8_sequence_length(text, pos);
        if (length == 0) {
            return pos;
        }
        pos += length;
    }
    return std::nullopt;
}

void append_utf8_sanitized(std::string& out, std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t ascii_end = skip_ascii(text, pos);
        out.append(text.substr(pos, ascii_end - pos));
        pos = ascii_end;
        if (pos == text.size()) {
            break;
        }
        const std::size_t length = utf8_sequence_length(text, pos);
        if (length == 0) {
            out.append("\xEF\xBF\xBD");
            // Moves one byte only, so E2 82 followed by "A" gives two replacement marks and then
            // the "A".
            ++pos;
        } else {
            out.append(text.substr(pos, length));
            pos += length;
        }
    }
}

void append_code_point(std::string& out, std::uint32_t cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        cp = 0xFFFD;  // a lone surrogate stands for a byte that was not UTF-8
    }
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // U+20AC is split into 4, 6 and 6 bits, giving E2 82 AC.
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::size_t utf8_length(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        // Continuation bytes have the form 10xxxxxx and are not counted, so C3 A9 counts as one.
        // Validity is not checked.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

// Removes at most one mark; the result still points into the caller's text.
std::string_view strip_bom(std::string_view text) {
    if (text.starts_with(UTF8_BOM)) {
        text.remove_prefix(UTF8_BOM.size());
    }
    return text;
}

}  // namespace varnelo
