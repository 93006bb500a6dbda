/*
 * Turns stored values into display text without changing what is stored. presented_text chooses
 * the treatment by member name: hours go through a small parser of quoted list literals,
 * categories through a name lookup, and other text passes unchanged. Parsing is all or nothing, so
 * a list that cannot be read to its end comes back exactly as stored. Ratings have their own entry
 * point because they arrive as numbers.
 */
#include "data/result_presentation.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/place_type_names.h"
#include "common/utf8_text.h"

namespace varnelo {
namespace {

// Each digit shifts the value four bits and fills the gap, so "202f" gives 0x202F. Eight digits
// fill the 32 bits; the caller asks for no more.
std::optional<std::uint32_t> hex_value(std::string_view digits) {
    std::uint32_t value = 0;
    for (char c : digits) {
        value <<= 4;
        if (c >= '0' && c <= '9') {
            value |= static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            value |= static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            value |= static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
    }
    return value;
}

// Reads the quoted literal starting at `text[pos]` (its quote) into `out`; returns the position
// after its closing quote, or none when it is not one.
std::optional<std::size_t> read_literal(std::string_view text, std::size_t pos, std::string& out) {
    // `pos` must lie inside `text`. On failure `out` may already hold part of the literal, so the
    // caller has to drop it.
    const char quote = text[pos];
    for (std::size_t i = pos + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == quote) {
            return i + 1;
        }
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (++i >= text.size()) {
            return std::nullopt;
        }
        const char e = text[i];
        std::size_t width = 0;
        // `continue` here goes on with the outer loop, for escapes that are complete after one
        // letter. `break` leads to the hex decoding below.
        switch (e) {
            case 'n':
                out.push_back('\n');
                continue;
            case 't':
                out.push_back('\t');
                continue;
            case 'r':
                out.push_back('\r');
                continue;
            case 'x':
                width = 2;
                break;
            case 'u':
                width = 4;
                break;
            case 'U':
                width = 8;
                break;
            default:
                out.push_back(e);  // \\, \' and \"
                continue;
        }
        if (i + width >= text.size()) {
            return std::nullopt;
        }
        const auto value = hex_value(text.substr(i + 1, width));
        if (!value) {
            return std::nullopt;
        }
        append_code_point(out, *value);
        i += width;
    }
    return std::nullopt;
}

}  // namespace

std::string presented_hours(std::string_view stored) {
    if (stored.size() < 2 || stored.front() != '[' || stored.back() != ']') {
        return std::string(stored);
    }
    std::vector<std::string> days;
    std::size_t pos = 1;
    const std::size_t end = stored.size() - 1;
    while (true) {
        while (pos < end && (stored[pos] == ' ' || stored[pos] == ',')) {
            ++pos;
        }
        if (pos >= end) {
            break;
        }
        if (stored[pos] != '\'' && stored[pos] != '"') {
            return std::string(stored);
        }
        std::string day;
        // The closing bracket is cut off so that an unclosed literal cannot run into it. The view
        // still starts at 0, which keeps positions valid for `stored`.
        const auto next = read_literal(stored.substr(0, end), pos, day);
        if (!next) {
            return std::string(stored);
        }
        days.push_back(std::move(day));
        pos = *next;
    }
    std::string shown;
    for (const auto& day : days) {
        // Empty days before the first non-empty one add no line break.
        if (!shown.empty()) {
            shown.push_back('\n');
        }
        shown.append(day);
    }
    return shown;
}

std::string presented_category(std::string_view stored) {
    if (const auto name = place_type_name_es(stored)) {
        return std::string(*name);
    }
    return std::string(stored);
}

std::string presented_rating(double rating, char decimal) {
    char buffer[32];
    // The precision turns 4 into "4.0"; a `decimal` of ',' then makes it "4,0".
    std::snprintf(buffer, sizeof buffer, "%.1f", rating);
    std::string text(buffer);
    for (char& c : text) {
        if (c == '.') {
            c = decimal;
        }
    }
    return text;
}

std::string presented_text(std::string_view member, std::string_view text) {
    if (member == "horarios") {
        return presented_hours(text);
    }
    if (member == "categoria") {
        return presented_category(text);
    }
    return std::string(text);
}

}  // namespace varnelo
