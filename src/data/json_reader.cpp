#include "data/json_reader.h"

#include <vector>

#include "data/utf8_text.h"

namespace varnelo {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Four hex digits at `pos`, or -1.
int read_hex4(std::string_view text, std::size_t pos) {
    if (pos + 4 > text.size()) {
        return -1;
    }
    int value = 0;
    for (std::size_t i = pos; i < pos + 4; ++i) {
        const int digit = hex_value(text[i]);
        if (digit < 0) {
            return -1;
        }
        value = value * 16 + digit;
    }
    return value;
}

void append_code_point(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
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

class Scanner {
  public:
    Scanner(std::string_view text, JsonEvents& events) : text_(text), events_(events) {}

    JsonScanResult run() {
        pos_ = text_.starts_with(UTF8_BOM) ? UTF8_BOM.size() : 0;
        enum class Expect { value, value_or_close, key, key_or_close, colon, comma_or_close };
        Expect expect = Expect::value;
        for (;;) {
            skip_blanks();
            if (at_end()) {
                return fail("unexpected end of input");
            }
            const char c = text_[pos_];
            switch (expect) {
                case Expect::value_or_close:
                    if (c == ']') {
                        if (!close()) {
                            return stop();
                        }
                        break;
                    }
                    [[fallthrough]];
                case Expect::value:
                    if (c == '{' || c == '[') {
                        ++pos_;
                        nesting_.push_back(c == '{');
                        if (!(c == '{' ? events_.start_object() : events_.start_array())) {
                            return stop();
                        }
                        expect = c == '{' ? Expect::key_or_close : Expect::value_or_close;
                        continue;
                    }
                    if (!value(c)) {
                        return error_.empty() ? stop() : fail_kept();
                    }
                    break;
                case Expect::key_or_close:
                    if (c == '}') {
                        if (!close()) {
                            return stop();
                        }
                        break;
                    }
                    [[fallthrough]];
                case Expect::key: {
                    if (c != '"') {
                        return fail("expected a string as object key");
                    }
                    bool escaped = false;
                    std::string_view raw;
                    if (!string_token(raw, escaped)) {
                        return fail_kept();
                    }
                    if (!events_.key(raw, escaped)) {
                        return stop();
                    }
                    expect = Expect::colon;
                    continue;
                }
                case Expect::colon:
                    if (c != ':') {
                        return fail("expected ':' after an object key");
                    }
                    ++pos_;
                    expect = Expect::value;
                    continue;
                case Expect::comma_or_close:
                    if (c == ',') {
                        ++pos_;
                        expect = nesting_.back() ? Expect::key : Expect::value;
                        continue;
                    }
                    if (c == (nesting_.back() ? '}' : ']')) {
                        if (!close()) {
                            return stop();
                        }
                        break;
                    }
                    return fail(nesting_.back() ? "expected ',' or '}' in an object"
                                                : "expected ',' or ']' in an array");
            }
            // A value is complete.
            if (nesting_.empty()) {
                skip_blanks();
                if (!at_end()) {
                    return fail("unexpected text after the end of the JSON value");
                }
                return {};
            }
            expect = Expect::comma_or_close;
        }
    }

  private:
    bool at_end() const { return pos_ >= text_.size(); }

    void skip_blanks() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
                return;
            }
            ++pos_;
        }
    }

    bool close() {
        const bool object = nesting_.back();
        nesting_.pop_back();
        ++pos_;
        return object ? events_.end_object() : events_.end_array();
    }

    // A scalar or string value starting with `c`; false on a syntax error (error_ set) or stop.
    bool value(char c) {
        if (c == '"') {
            bool escaped = false;
            std::string_view raw;
            return string_token(raw, escaped) && events_.string(raw, escaped);
        }
        const std::size_t start = pos_;
        if (c == '-' || is_digit(c)) {
            if (!number_token()) {
                return false;
            }
        } else {
            bool matched = false;
            for (const std::string_view word : {"true", "false", "null"}) {
                if (text_.substr(pos_, word.size()) == word) {
                    pos_ += word.size();
                    matched = true;
                    break;
                }
            }
            if (!matched) {
                error_ = "unexpected character '" + std::string(1, c) + "'";
                return false;
            }
        }
        return events_.scalar(text_.substr(start, pos_ - start));
    }

    bool digits() {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && is_digit(text_[pos_])) {
            ++pos_;
        }
        return pos_ > start;
    }

    bool number_token() {
        if (text_[pos_] == '-') {
            ++pos_;
        }
        if (at_end() || !is_digit(text_[pos_])) {
            error_ = "invalid number: expected a digit";
            return false;
        }
        if (text_[pos_] == '0') {
            ++pos_;
        } else {
            digits();
        }
        if (!at_end() && text_[pos_] == '.') {
            ++pos_;
            if (!digits()) {
                error_ = "invalid number: expected a digit after '.'";
                return false;
            }
        }
        if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
            if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) {
                ++pos_;
            }
            if (!digits()) {
                error_ = "invalid number: expected a digit in the exponent";
                return false;
            }
        }
        return true;
    }

    // At the opening quote; leaves pos_ after the closing one.
    bool string_token(std::string_view& raw, bool& escaped) {
        const std::size_t start = ++pos_;
        const std::size_t n = text_.size();
        for (;;) {
            // Plain bytes first: the common case.
            while (pos_ < n) {
                const auto b = static_cast<unsigned char>(text_[pos_]);
                if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) {
                    break;
                }
                ++pos_;
            }
            if (pos_ >= n) {
                error_ = "unexpected end of input inside a string";
                return false;
            }
            const auto b = static_cast<unsigned char>(text_[pos_]);
            if (b == '"') {
                raw = text_.substr(start, pos_ - start);
                ++pos_;
                return true;
            }
            if (b < 0x20) {
                error_ = "invalid string: control character must be escaped";
                return false;
            }
            if (b >= 0x80) {
                const std::size_t length = utf8_sequence_length(text_, pos_);
                if (length == 0) {
                    error_ = "invalid string: ill-formed UTF-8 byte";
                    return false;
                }
                pos_ += length;
                continue;
            }
            escaped = true;
            if (!escape()) {
                return false;
            }
        }
    }

    // At a backslash inside a string.
    bool escape() {
        if (pos_ + 1 >= text_.size()) {
            error_ = "unexpected end of input inside a string";
            return false;
        }
        const char c = text_[pos_ + 1];
        if (c != 'u') {
            if (std::string_view("\"\\/bfnrt").find(c) == std::string_view::npos) {
                error_ = "invalid string: forbidden character after backslash";
                return false;
            }
            pos_ += 2;
            return true;
        }
        const int unit = read_hex4(text_, pos_ + 2);
        if (unit < 0) {
            error_ = "invalid string: '\\u' must be followed by 4 hex digits";
            return false;
        }
        pos_ += 6;
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            error_ = "invalid string: lone low surrogate";
            return false;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const int low = text_.substr(pos_, 2) == "\\u" ? read_hex4(text_, pos_ + 2) : -1;
            if (low < 0xDC00 || low > 0xDFFF) {
                error_ = "invalid string: high surrogate without its low surrogate";
                return false;
            }
            pos_ += 6;
        }
        return true;
    }

    JsonScanResult fail(std::string what) {
        error_ = std::move(what);
        return fail_kept();
    }

    JsonScanResult fail_kept() {
        std::size_t line = 1;
        std::size_t column = 1;
        for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
            if (text_[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        return {false, "parse error at line " + std::to_string(line) + ", column " +
                           std::to_string(column) + ": " + error_};
    }

    JsonScanResult stop() { return {true, {}}; }

    std::string_view text_;
    JsonEvents& events_;
    std::size_t pos_ = 0;
    std::vector<bool> nesting_;  // true for an object
    std::string error_;
};

}  // namespace

JsonScanResult scan_json(std::string_view text, JsonEvents& events) {
    return Scanner(text, events).run();
}

std::string decode_json_string(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        const char kind = raw[++i];
        switch (kind) {
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                std::uint32_t cp = static_cast<std::uint32_t>(read_hex4(raw, i + 1));
                i += 4;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    const auto low = static_cast<std::uint32_t>(read_hex4(raw, i + 3));
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    i += 6;
                }
                append_code_point(out, cp);
                break;
            }
            default:
                out.push_back(kind);  // '"', '\\' and '/'
        }
    }
    return out;
}

}  // namespace varnelo
