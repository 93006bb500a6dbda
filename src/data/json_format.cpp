/*
 * Writes JSON in the layout of the result files, with two blanks for each level. scan_json()
 * drives a PrettyWriter with events, and the writer appends to the caller's string, keeping one
 * Level for each container still open. reformat_json() lays out a whole text;
 * copy_json_array_elements() drops the outer brackets of an array so its elements continue one the
 * caller has begun, calling back as text piles up. A handler that returns false stops the scan.
 */
#include "data/json_format.h"

#include <stdexcept>
#include <vector>

#include "common/utf8_text.h"
#include "data/json_reader.h"

namespace varnelo {
namespace {

constexpr std::string_view NOT_AN_ARRAY = "the top-level JSON value is not an array";
constexpr std::size_t DRAIN_THRESHOLD = 256 * 1024;

// A string as the result files write it. A raw string without escapes is already in that form:
// the scanner has checked it holds no quote, backslash or control character and is valid UTF-8.
void append_raw_string(std::string& out, std::string_view raw, bool escaped) {
    if (escaped) {
        append_json_string(out, decode_json_string(raw));
        return;
    }
    out.push_back('"');
    out.append(raw);
    out.push_back('"');
}

// Writes what the scanner reads in the layout of the result files. In splice mode the top-level
// value must be an array; its brackets are left out and its elements continue an outer array.
class PrettyWriter final : public JsonEvents {
  public:
    // A null `splice_count` means plain layout; otherwise it points at the caller's count of
    // elements already written. `after` may be null or point at an empty function, and both mean
    // no callback.
    PrettyWriter(std::string& out, std::size_t* splice_count, const std::function<void()>* after)
        : out_(out), splice_count_(splice_count), after_element_(after) {}

    const std::string& error() const { return error_; }

    bool scalar(std::string_view text) override {
        if (!before_value(false)) {
            return false;
        }
        out_.append(text);  // numbers keep their stored form ("4.0", not "4")
        return after_value();
    }
    bool string(std::string_view raw, bool escaped) override {
        if (!before_value(false)) {
            return false;
        }
        append_raw_string(out_, raw, escaped);
        return after_value();
    }
    bool start_object() override { return open('{', true); }
    bool end_object() override { return close('}'); }
    bool start_array() override { return open('[', false); }
    bool end_array() override { return close(']'); }
    bool key(std::string_view raw, bool escaped) override {
        // Objects count their keys here, and before_value() leaves the value after a key
        // uncounted. close() relies on this count to tell an empty object.
        Level& top = stack_.back();
        out_.append(top.count++ == 0 ? "\n" : ",\n");
        append_indent(out_, static_cast<int>(stack_.size()));
        append_raw_string(out_, raw, escaped);
        out_.append(": ");
        drain_if_large();
        return true;
    }

  private:
    struct Level {
        bool is_object;
        std::size_t count;
    };

    bool splicing_top() const { return splice_count_ != nullptr && stack_.size() == 1; }

    bool before_value(bool is_array) {
        if (stack_.empty()) {
            // An object arrives with `is_array` false too, so {} and 5 are both refused before
            // anything is written.
            if (splice_count_ != nullptr && !is_array) {
                error_ = NOT_AN_ARRAY;
                return false;
            }
            return true;
        }
        Level& top = stack_.back();
        if (top.is_object) {
            return true;  // key() wrote the line start
        }
        // At the root of a splice the caller's count decides: with 3 elements there already, the
        // next one starts with ",\n" and makes it 4; with 0 it starts without a comma.
        std::size_t& count = splicing_top() ? *splice_count_ : top.count;
        out_.append(count++ == 0 ? "\n" : ",\n");
        append_indent(out_, static_cast<int>(stack_.size()));
        return true;
    }

    bool after_value() {
        // Runs the callback after each finished element of the spliced array, whatever its size.
        // In [[1],2] the 1 only meets the size check, as two levels are open; the inner array's
        // end and the 2 each call back.
        if (splicing_top() && after_element_ != nullptr && *after_element_) {
            (*after_element_)();
        } else {
            drain_if_large();
        }
        return true;
    }

    // Inside one large element too, so the output never has to be held whole.
    void drain_if_large() {
        // The callback may empty `out_`, since the writer only appends and never reads text back.
        // It can come in the middle of an element.
        if (out_.size() >= DRAIN_THRESHOLD && after_element_ != nullptr && *after_element_) {
            (*after_element_)();
        }
    }

    bool open(char bracket, bool is_object) {
        const bool splice_root = splice_count_ != nullptr && stack_.empty();
        if (!before_value(!is_object)) {
            return false;
        }
        if (!splice_root) {
            out_.push_back(bracket);
        }
        stack_.push_back({is_object, 0});
        drain_if_large();
        return true;
    }

    bool close(char bracket) {
        if (splice_count_ != nullptr && stack_.size() == 1) {
            stack_.pop_back();  // the outer array closes itself
            return true;
        }
        // An empty container stays on one line as [] or {}. Otherwise the bracket goes one level
        // back: closing at depth 2 indents by 2 blanks.
        if (stack_.back().count > 0) {
            out_.push_back('\n');
            append_indent(out_, static_cast<int>(stack_.size()) - 1);
        }
        out_.push_back(bracket);
        // Popped before after_value(), which must see the enclosing level to know whether an
        // element of the spliced array has ended.
        stack_.pop_back();
        return after_value();
    }

    std::string& out_;
    std::size_t* splice_count_;
    const std::function<void()>* after_element_;
    std::vector<Level> stack_;
    std::string error_;
};

// Hands every event to two receivers, the first one first.
class BothEvents final : public JsonEvents {
  public:
    BothEvents(JsonEvents& first, JsonEvents& second) : first_(first), second_(second) {}
    // The && keeps from the second receiver an event the first refuses. The first has finished its
    // own work, callback included, when the second hears of it.
    bool start_object() override { return first_.start_object() && second_.start_object(); }
    bool end_object() override { return first_.end_object() && second_.end_object(); }
    bool start_array() override { return first_.start_array() && second_.start_array(); }
    bool end_array() override { return first_.end_array() && second_.end_array(); }
    bool key(std::string_view raw, bool escaped) override {
        return first_.key(raw, escaped) && second_.key(raw, escaped);
    }
    bool string(std::string_view raw, bool escaped) override {
        return first_.string(raw, escaped) && second_.string(raw, escaped);
    }
    bool scalar(std::string_view text) override {
        return first_.scalar(text) && second_.scalar(text);
    }

  private:
    JsonEvents& first_;
    JsonEvents& second_;
};

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    if (find_invalid_utf8(text)) {
        std::string clean;
        append_utf8_sanitized(clean, text);
        append_json_string(out, clean);
        return;
    }
    out.push_back('"');
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, or the bytes of non-ASCII letters would be negative where char is signed and
        // be taken for control characters.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        // Plain text is copied in runs: for a"b the run a goes out at i = 1, then the escape, and
        // the tail b after the loop.
        out.append(text.substr(start, i - start));
        start = i + 1;
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\f':
                out.append("\\f");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            default:
                out.append("\\u00");
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xF]);
        }
    }
    out.append(text.substr(start));
    out.push_back('"');
}

void append_indent(std::string& out, int level) {
    // `level` must not be negative, as the cast would turn it into a huge size.
    out.append(static_cast<std::size_t>(level) * 2, ' ');
}

std::string reformat_json(std::string_view text) {
    std::string out;
    // Without a splice count the writer refuses nothing, so an error comes from the scan itself;
    // the text laid out so far is then dropped.
    PrettyWriter writer(out, nullptr, nullptr);
    const auto result = scan_json(text, writer);
    if (!result.ok()) {
        throw std::runtime_error(result.error);
    }
    return out;
}

std::string copy_json_array_elements(const JsonInput& input, std::string& out,
                                     std::size_t& element_count,
                                     const std::function<void()>& after_element,
                                     JsonEvents* observer) {
    // `out` and `element_count` change as the scan goes, and a failure does not undo them.
    PrettyWriter writer(out, &element_count, &after_element);
    if (observer == nullptr) {
        const auto result = scan_json(input, writer);
        return result.stopped ? writer.error() : result.error;
    }
    BothEvents both(writer, *observer);
    const auto result = scan_json(input, both);
    if (result.stopped) {
        // An empty writer error means the observer was the one that asked to stop.
        return writer.error().empty() ? "the reading was stopped" : writer.error();
    }
    return result.error;
}

}  // namespace varnelo
