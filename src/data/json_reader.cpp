/*
 * Reads JSON in one forward pass without building a tree: run() looks at one non-blank character
 * at a time, expect_ says what may stand there, and each key, value and bracket is handed to the
 * caller's JsonEvents at once. nesting_ remembers the open containers, so nothing recurses. Text
 * that arrives in pieces goes through refill(), which drops what was consumed and moves pos_ back
 * to 0; a token that runs into the end of a piece reports Token::cut and is scanned again after
 * it. decode_json_string() relies on the checks made during the scan.
 */
#include "data/json_reader.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "common/utf8_text.h"

namespace varnelo {
namespace {

// The -1 lets read_hex4() tell a wrong character from the digit 0.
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
    // A text that ends before the fourth digit gives -1 as well, so the whole escape must be in
    // view first; string_token() waits for 12 bytes for that reason.
    if (pos + 4 > text.size()) {
        return -1;
    }
    int value = 0;
    for (std::size_t i = pos; i < pos + 4; ++i) {
        const int digit = hex_value(text[i]);
        if (digit < 0) {
            return -1;
        }
        // Most significant digit first: "00e9" goes 0, 0, 14, then 14 * 16 + 9 = 233.
        value = value * 16 + digit;
    }
    return value;
}

constexpr char OBJECT_START = '{';
constexpr char OBJECT_END = '}';
constexpr char ARRAY_START = '[';
constexpr char ARRAY_END = ']';

// How a token read ended: complete, malformed (error_ says why), or cut by the end of the text
// read so far, to be read again once more text is in.
enum class Token { done, bad, cut };

// Good for a single run(), since position, nesting and error are not reset. The text is either the
// caller's view, complete from the start, or storage_, which grows from the input and which text_
// then views.
class Scanner {
  public:
    // With end_ true from the start, refill() returns before it would use input_, which stays null
    // here.
    Scanner(std::string_view text, JsonEvents& events) : text_(text), events_(events), end_(true) {}
    Scanner(const JsonInput& input, JsonEvents& events) : events_(events), input_(&input) {}

    // For {"a":1} expect_ goes value, key_or_close, colon, value, comma_or_close; the closing
    // brace then empties nesting_ and end_of_text() decides the result.
    JsonScanResult run() {
        skip_byte_order_mark();
        for (;;) {
            if (!skip_blanks()) {
                return fail("unexpected end of input");
            }
            const Step step = take(text_[pos_]);
            if (step == Step::finished) {
                return result_;
            }
            if (step == Step::value_done) {
                if (nesting_.empty()) {
                    return end_of_text();
                }
                expect_ = Expect::comma_or_close;
            }
        }
    }

  private:
    // The two _or_close states for values and keys hold only right after an opening bracket. After
    // a comma a plain value or key is expected, so "[]" passes while "[1,]" fails on the ']'.
    enum class Expect { value, value_or_close, key, key_or_close, colon, comma_or_close };
    // After a character: read on, a value is complete, or the scan is over (result_ says how).
    enum class Step { next, value_done, finished };

    void skip_byte_order_mark() {
        // A piece may be shorter than the mark, so input is gathered until the whole mark can be
        // compared or the text ends.
        while (text_.size() < UTF8_BOM.size() && refill()) {
        }
        if (text_.starts_with(UTF8_BOM)) {
            advance(UTF8_BOM.size());
        }
    }

    // The character `c` at pos_, read as what is expected there.
    Step take(char c) {
        switch (expect_) {
            case Expect::value_or_close:
                if (c == ARRAY_END) {
                    return close_nesting();
                }
                [[fallthrough]];
            case Expect::value:
                return take_value(c);
            case Expect::key_or_close:
                if (c == OBJECT_END) {
                    return close_nesting();
                }
                [[fallthrough]];
            case Expect::key:
                return take_key(c);
            case Expect::colon:
                return take_colon(c);
            case Expect::comma_or_close:
                return take_comma_or_close(c);
        }
        return Step::next;
    }

    Step take_value(char c) {
        if (c == OBJECT_START || c == ARRAY_START) {
            return open_nesting(c == OBJECT_START);
        }
        // value() gives false both for bad text and for a handler that asked to stop; only bad
        // text sets error_, which is still empty before that.
        if (!value(c)) {
            return finish(error_.empty() ? stop() : fail_here());
        }
        return Step::value_done;
    }

    Step open_nesting(bool object) {
        // Tested before the push and before pos_ moves: 512 open levels pass, the 513th bracket is
        // refused and the message points at it.
        if (nesting_.size() == MAX_JSON_NESTING) {
            return finish(
                fail("nesting deeper than " + std::to_string(MAX_JSON_NESTING) + " levels"));
        }
        advance(1);
        nesting_.push_back(object);
        if (!(object ? events_.start_object() : events_.start_array())) {
            return finish(stop());
        }
        expect_ = object ? Expect::key_or_close : Expect::value_or_close;
        return Step::next;
    }

    // A closed container is itself a complete value, so run() goes on as after a scalar: a comma
    // or a close if a parent is open, else the end of the text.
    Step close_nesting() {
        if (!close()) {
            return finish(stop());
        }
        return Step::value_done;
    }

    Step take_key(char c) {
        if (c != '"') {
            return finish(fail("expected a string as object key"));
        }
        // raw will view text_, so it must reach the handler before any further refill() can move
        // the characters.
        std::string_view raw;
        bool escaped = false;
        if (!read_token([&] { return string_token(raw, escaped); })) {
            return finish(fail_here());
        }
        if (!events_.key(raw, escaped)) {
            return finish(stop());
        }
        expect_ = Expect::colon;
        return Step::next;
    }

    Step take_colon(char c) {
        if (c != ':') {
            return finish(fail("expected ':' after an object key"));
        }
        advance(1);
        expect_ = Expect::value;
        return Step::next;
    }

    Step take_comma_or_close(char c) {
        // nesting_ cannot be empty here, because run() sets comma_or_close only while a container
        // is open.
        const bool object = nesting_.back();
        if (c == ',') {
            advance(1);
            expect_ = object ? Expect::key : Expect::value;
            return Step::next;
        }
        if (c == (object ? OBJECT_END : ARRAY_END)) {
            return close_nesting();
        }
        return finish(
            fail(object ? "expected ',' or '}' in an object" : "expected ',' or ']' in an array"));
    }

    // The outermost value is complete: only blanks may follow.
    JsonScanResult end_of_text() {
        // This also pulls in the rest of the input, so stray text is found even when it comes in a
        // later piece.
        if (skip_blanks()) {
            return fail("unexpected text after the end of the JSON value");
        }
        return {};
    }

    Step finish(JsonScanResult result) {
        result_ = std::move(result);
        return Step::finished;
    }

    // Appends more input, dropping what lies before pos_; false when there is none left.
    bool refill() {
        if (end_) {
            return false;
        }
        // Must come before the erase, because count_lines() reads the characters about to go.
        count_lines(pos_);
        storage_.erase(0, pos_);
        pos_ = 0;
        const std::size_t before = storage_.size();
        // A piece may be empty, so the input is asked again until the text grows or it reports its
        // end. Text appended by the call that reports the end still counts.
        while (storage_.size() == before) {
            if (!(*input_)(storage_)) {
                end_ = true;
                break;
            }
        }
        // The erase and the appends may move the characters, so the view is taken anew; views of
        // the former text_ no longer hold.
        text_ = storage_;
        return storage_.size() > before;
    }

    // Keeps the line and column of the start of text_ while the text before it is dropped.
    void count_lines(std::size_t upto) {
        for (std::size_t i = 0; i < upto; ++i) {
            if (text_[i] == '\n') {
                ++line_;
                column_ = 1;
            } else {
                ++column_;
            }
        }
    }

    void advance(std::size_t n) { pos_ += n; }

    // Skips blanks, reading more input as needed; false at the end of the text.
    bool skip_blanks() {
        for (;;) {
            while (pos_ < text_.size()) {
                const char c = text_[pos_];
                if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
                    return true;
                }
                ++pos_;
            }
            // All of text_ is consumed at this point, so the refill empties the buffer first and a
            // long run of blanks does not pile up in memory.
            if (!refill()) {
                return false;
            }
        }
    }

    // Reads a token with `scan`, again from its start after each refill, until it is complete.
    template <typename Scan>
    bool read_token(Scan scan) {
        for (;;) {
            const std::size_t start = pos_;
            const Token token = scan();
            if (token != Token::cut) {
                return token == Token::done;
            }
            // Going back first makes refill() keep the token's text and drop only what precedes
            // it. Each round adds text or sets end_, and with end_ set no scan reports a cut, so
            // the loop ends.
            pos_ = start;
            refill();  // also called at the end of input so the scan sees the true end
        }
    }

    bool close() {
        // The callers have already matched the bracket with the innermost container, so its kind
        // only chooses the event.
        const bool object = nesting_.back();
        nesting_.pop_back();
        advance(1);
        return object ? events_.end_object() : events_.end_array();
    }

    // A scalar or string value starting with `c`; false on a syntax error (error_ set) or stop.
    bool value(char c) {
        if (c == '"') {
            std::string_view raw;
            bool escaped = false;
            return read_token([&] { return string_token(raw, escaped); }) &&
                   events_.string(raw, escaped);
        }
        // Set inside the lambda, because a refill moves the token to index 0; the start of the
        // last round is the one that fits text_.
        std::size_t start = 0;
        const bool read = read_token([&] {
            start = pos_;
            return (c == '-' || is_digit(c)) ? number_token() : word_token(c);
        });
        return read && events_.scalar(text_.substr(start, pos_ - start));
    }

    Token word_token(char c) {
        for (const std::string_view word : {"true", "false", "null"}) {
            // substr() stops at the end of the text, so this may be shorter than the word. "tr" at
            // the end of a piece begins "true" and is cut; at the end of the whole text it is an
            // error.
            const std::string_view have = text_.substr(pos_, word.size());
            if (have == word) {
                // Only the word itself is taken: in "truex" the x is left for run(), which refuses
                // it as the next character.
                pos_ += word.size();
                return Token::done;
            }
            if (!end_ && have.size() < word.size() && word.starts_with(have)) {
                return Token::cut;
            }
        }
        error_ = "unexpected character '" + std::string(1, c) + "'";
        return Token::bad;
    }

    // Digits from pos_; `cut` when they may go on past the text read so far.
    Token digits(std::size_t& count) {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && is_digit(text_[pos_])) {
            ++pos_;
        }
        // Zero when no digit stands here, which number_token() turns into an error after '.' and
        // in the exponent.
        count = pos_ - start;
        return pos_ == text_.size() && !end_ ? Token::cut : Token::done;
    }

    Token number_token() {
        std::size_t count = 0;
        if (text_[pos_] == '-') {
            ++pos_;
        }
        if (pos_ == text_.size()) {
            return end_ ? bad("invalid number: expected a digit") : Token::cut;
        }
        if (!is_digit(text_[pos_])) {
            return bad("invalid number: expected a digit");
        }
        // A leading zero stands alone: in "012" the number ends after the 0, and the '1' is then
        // refused as text following a value.
        if (text_[pos_] == '0') {
            ++pos_;
        } else if (digits(count) == Token::cut) {
            return Token::cut;
        }
        // A number has no closing mark, so at the end of a piece it may still go on; only the end
        // of the whole text completes it.
        if (pos_ == text_.size()) {
            return end_ ? Token::done : Token::cut;
        }
        if (text_[pos_] == '.') {
            ++pos_;
            if (digits(count) == Token::cut) {
                return Token::cut;
            }
            if (count == 0) {
                return bad("invalid number: expected a digit after '.'");
            }
        }
        if (pos_ == text_.size()) {
            return end_ ? Token::done : Token::cut;
        }
        if (text_[pos_] == 'e' || text_[pos_] == 'E') {
            ++pos_;
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
                ++pos_;
            }
            if (digits(count) == Token::cut) {
                return Token::cut;
            }
            if (count == 0) {
                return bad("invalid number: expected a digit in the exponent");
            }
        }
        return Token::done;
    }

    // At the opening quote; leaves pos_ after the closing one.
    Token string_token(std::string_view& raw, bool& escaped) {
        // start lies just behind the quote, and string_read_ then skips what an earlier round has
        // checked. The exchanges clear both fields, so the next string begins with nothing read.
        const std::size_t start = ++pos_;
        pos_ += std::exchange(string_read_, 0);
        escaped = std::exchange(string_escaped_, false);
        // Cut at the end of the text: the next piece goes on from here, since reading a long
        // string again from its start after every piece costs the square of its length.
        const auto cut = [&] {
            string_read_ = pos_ - start;
            string_escaped_ = escaped;
            return Token::cut;
        };
        for (;;) {
            const std::size_t n = text_.size();
            while (pos_ < n) {  // plain bytes first: the common case
                // Unsigned, since a plain char may be negative and non-ASCII bytes would then pass
                // for control characters.
                const auto b = static_cast<unsigned char>(text_[pos_]);
                if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) {
                    break;
                }
                ++pos_;
            }
            if (pos_ >= n) {
                return end_ ? bad("unexpected end of input inside a string") : cut();
            }
            const auto b = static_cast<unsigned char>(text_[pos_]);
            if (b == '"') {
                raw = text_.substr(start, pos_ - start);
                ++pos_;
                return Token::done;
            }
            if (b < 0x20) {
                return bad("invalid string: control character must be escaped");
            }
            if (b >= 0x80) {
                // A UTF-8 sequence has up to 4 bytes. With fewer left in the piece it may be
                // split, so more text is awaited before it is judged.
                if (n - pos_ < 4 && !end_) {
                    return cut();
                }
                const std::size_t length = utf8_sequence_length(text_, pos_);
                if (length == 0) {
                    return bad("invalid string: ill-formed UTF-8 byte");
                }
                pos_ += length;
                continue;
            }
            escaped = true;
            if (n - pos_ < 12 && !end_) {
                return cut();  // room for the longest escape, a surrogate pair
            }
            const Token token = escape();
            if (token != Token::done) {
                return token;
            }
        }
    }

    // At a backslash inside a string.
    Token escape() {
        if (pos_ + 1 >= text_.size()) {
            return bad("unexpected end of input inside a string");
        }
        const char c = text_[pos_ + 1];
        if (c != 'u') {
            if (std::string_view("\"\\/bfnrt").find(c) == std::string_view::npos) {
                return bad("invalid string: forbidden character after backslash");
            }
            pos_ += 2;
            return Token::done;
        }
        const int unit = read_hex4(text_, pos_ + 2);
        if (unit < 0) {
            return bad("invalid string: '\\u' must be followed by 4 hex digits");
        }
        pos_ += 6;
        // A low surrogate is valid only directly after a high one, and the branch below consumes
        // such a pair as a whole.
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return bad("invalid string: lone low surrogate");
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // When no second escape follows, low is -1 and fails the range test like any unit that
            // is not a low surrogate.
            const int low = text_.substr(pos_, 2) == "\\u" ? read_hex4(text_, pos_ + 2) : -1;
            if (low < 0xDC00 || low > 0xDFFF) {
                return bad("invalid string: high surrogate without its low surrogate");
            }
            pos_ += 6;
        }
        return Token::done;
    }

    Token bad(std::string what) {
        error_ = std::move(what);
        return Token::bad;
    }

    JsonScanResult fail(std::string what) {
        error_ = std::move(what);
        return fail_here();
    }

    // Moves line_ and column_ from the start of text_ to pos_, so it may run only once, as the
    // last step of a scan.
    JsonScanResult fail_here() {
        count_lines(std::min(pos_, text_.size()));
        return {false, "parse error at line " + std::to_string(line_) + ", column " +
                           std::to_string(column_) + ": " + error_};
    }

    JsonScanResult stop() { return {true, {}}; }

    std::string storage_;
    std::string_view text_;
    JsonEvents& events_;
    const JsonInput* input_ = nullptr;
    bool end_ = false;  // no more input after text_
    std::size_t pos_ = 0;
    std::size_t string_read_ = 0;  // of a string cut at the end of text_, from its start
    bool string_escaped_ = false;
    std::size_t line_ = 1;
    std::size_t column_ = 1;
    std::vector<bool> nesting_;  // true for an object
    Expect expect_ = Expect::value;
    std::string error_;
    JsonScanResult result_;
};

}  // namespace

// The text is scanned in place, so the views the handlers get point into the caller's own
// characters.
JsonScanResult scan_json(std::string_view text, JsonEvents& events) {
    return Scanner(text, events).run();
}

JsonScanResult scan_json(const JsonInput& input, JsonEvents& events) {
    return Scanner(input, events).run();
}

// Repeats none of the scanner's checks: it counts on a character after each backslash, four hex
// digits after a 'u' and a low surrogate after a high one.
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
                // i stands on the 'u' here and on the last hex digit after the += 4; the loop's
                // own ++i then steps past it.
                auto cp = static_cast<std::uint32_t>(read_hex4(raw, i + 1));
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
