#include "contacts/email_pattern.h"

#include <re2/re2.h>

#include <cstdint>

namespace varnelo {
namespace {

// A hand-written scanner instead of a regular expression: the boundary rule needs Unicode word
// characters on both sides, and the scanner stays linear in the length of the text.

bool ascii_letter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool ascii_alnum(unsigned char c) {
    return ascii_letter(c) || (c >= '0' && c <= '9');
}
bool in_local(unsigned char c) {
    return ascii_alnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
}
bool in_domain(unsigned char c) {
    return ascii_alnum(c) || c == '.' || c == '-';
}

// Length of the well-formed UTF-8 sequence at `i`, or 0 when the bytes there are not one.
std::size_t utf8_sequence_length(std::string_view t, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(t[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (b0 < 0x80) {
        return 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    if (i + len > t.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(t[i + k]);
        if ((b & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    if (overlong || surrogate || cp > 0x10FFFF) {
        return 0;
    }
    return len;
}

bool word_sequence(std::string_view seq) {
    if (seq.size() == 1) {
        const auto c = static_cast<unsigned char>(seq[0]);
        return ascii_alnum(c) || c == '_';
    }
    static const RE2 word_char(R"([\pL\pN_])");
    return RE2::FullMatch(seq, word_char);
}

// Is the character that starts at byte `i` a word character? (End of text: no.)
bool word_at(std::string_view t, std::size_t i) {
    if (i >= t.size()) {
        return false;
    }
    const std::size_t len = utf8_sequence_length(t, i);
    return len != 0 && word_sequence(t.substr(i, len));
}

// Is the character that ends just before byte `i` a word character? (Start of text: no.)
bool word_before(std::string_view t, std::size_t i) {
    if (i == 0) {
        return false;
    }
    std::size_t j = i - 1;
    while (j > 0 && i - j < 4 && (static_cast<unsigned char>(t[j]) & 0xC0) == 0x80) {
        --j;
    }
    const std::size_t len = utf8_sequence_length(t, j);
    return len == i - j && word_sequence(t.substr(j, len));
}

bool boundary_at(std::string_view t, std::size_t i) {
    return word_before(t, i) != word_at(t, i);
}

// With "@" at `at`: the end of the longest domain and top-level part that a greedy,
// backtracking match would settle on, or npos when none fits.
std::size_t domain_end(std::string_view t, std::size_t at) {
    const std::size_t start = at + 1;
    std::size_t run_end = start;
    while (run_end < t.size() && in_domain(static_cast<unsigned char>(t[run_end]))) {
        ++run_end;
    }
    // The dot before the top-level part, tried from the right; the domain before it keeps at
    // least one character.
    for (std::size_t dot = run_end; dot > start + 1;) {
        --dot;
        if (t[dot] != '.') {
            continue;
        }
        std::size_t letters = 0;
        while (letters <= 10 && dot + 1 + letters < t.size() &&
               ascii_letter(static_cast<unsigned char>(t[dot + 1 + letters]))) {
            ++letters;
        }
        // A shorter top-level part would end between two letters, where there is no boundary.
        if (letters >= 2 && letters <= 10 && !word_at(t, dot + 1 + letters)) {
            return dot + 1 + letters;
        }
    }
    return std::string_view::npos;
}

}  // namespace

void append_email_matches(std::string_view text, std::vector<std::string>& out) {
    std::size_t pos = 0;
    const std::size_t n = text.size();
    while (pos < n) {
        while (pos < n && !in_local(static_cast<unsigned char>(text[pos]))) {
            ++pos;
        }
        if (pos >= n) {
            break;
        }
        std::size_t run_end = pos;
        while (run_end < n && in_local(static_cast<unsigned char>(text[run_end]))) {
            ++run_end;
        }
        // Every start inside this run reaches the same "@" (the local part cannot contain one),
        // so the rest of the match is the same for all of them: check it once.
        bool matched = false;
        if (run_end < n && text[run_end] == '@') {
            const std::size_t end = domain_end(text, run_end);
            if (end != std::string_view::npos) {
                for (std::size_t s = pos; s < run_end; ++s) {
                    if (boundary_at(text, s)) {
                        out.emplace_back(text.substr(s, end - s));
                        pos = end;
                        matched = true;
                        break;
                    }
                }
            }
        }
        if (!matched) {
            pos = run_end;
        }
    }
}

std::vector<std::string> find_email_matches(std::string_view text) {
    std::vector<std::string> out;
    append_email_matches(text, out);
    return out;
}

}  // namespace varnelo
