#include "data/json_format.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

#include "data/utf8_text.h"

namespace varnelo {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view NOT_AN_ARRAY = "the top-level JSON value is not an array";

// Writes what the parser reads in the layout of the result files. In splice mode the top-level
// value must be an array; its brackets are left out and its elements continue an outer array.
class PrettyWriter final : public nlohmann::json_sax<Json> {
  public:
    PrettyWriter(std::string& out, std::size_t* splice_count, const std::function<void()>* after)
        : out_(out), splice_count_(splice_count), after_element_(after) {}

    const std::string& error() const { return error_; }

    bool null() override { return scalar("null"); }
    bool boolean(bool value) override { return scalar(value ? "true" : "false"); }
    bool number_integer(number_integer_t value) override { return integer(value); }
    bool number_unsigned(number_unsigned_t value) override { return integer(value); }
    bool number_float(number_float_t value, const string_t& text) override {
        if (!before_value(false)) {
            return false;
        }
        // The token as stored keeps the form of the number ("4.0", not "4").
        if (!text.empty()) {
            out_.append(text);
        } else {
            out_.append(Json(value).dump());
        }
        return after_value();
    }
    bool string(string_t& value) override {
        if (!before_value(false)) {
            return false;
        }
        append_json_string(out_, value);
        return after_value();
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open('{', true); }
    bool end_object() override { return close('}'); }
    bool start_array(std::size_t) override { return open('[', false); }
    bool end_array() override { return close(']'); }
    bool key(string_t& name) override {
        Level& top = stack_.back();
        out_.append(top.count++ == 0 ? "\n" : ",\n");
        append_indent(out_, static_cast<int>(stack_.size()));
        append_json_string(out_, name);
        out_.append(": ");
        return true;
    }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& e) override {
        error_ = e.what();
        return false;
    }

  private:
    struct Level {
        bool is_object;
        std::size_t count;
    };

    bool splicing_top() const { return splice_count_ != nullptr && stack_.size() == 1; }

    bool before_value(bool is_array) {
        if (stack_.empty()) {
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
        std::size_t& count = splicing_top() ? *splice_count_ : top.count;
        out_.append(count++ == 0 ? "\n" : ",\n");
        append_indent(out_, static_cast<int>(stack_.size()));
        return true;
    }

    bool after_value() {
        if (splicing_top() && after_element_ != nullptr && *after_element_) {
            (*after_element_)();
        }
        return true;
    }

    bool scalar(std::string_view text) {
        if (!before_value(false)) {
            return false;
        }
        out_.append(text);
        return after_value();
    }

    template <typename T>
    bool integer(T value) {
        if (!before_value(false)) {
            return false;
        }
        char digits[24];
        const auto result = std::to_chars(digits, digits + sizeof digits, value);
        out_.append(digits, result.ptr);
        return after_value();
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
        return true;
    }

    bool close(char bracket) {
        if (splice_count_ != nullptr && stack_.size() == 1) {
            stack_.pop_back();  // the outer array closes itself
            return true;
        }
        if (stack_.back().count > 0) {
            out_.push_back('\n');
            append_indent(out_, static_cast<int>(stack_.size()) - 1);
        }
        out_.push_back(bracket);
        stack_.pop_back();
        return after_value();
    }

    std::string& out_;
    std::size_t* splice_count_;
    const std::function<void()>* after_element_;
    std::vector<Level> stack_;
    std::string error_;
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
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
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
    out.append(static_cast<std::size_t>(level) * 2, ' ');
}

std::string reformat_json(std::string_view text) {
    std::string out;
    PrettyWriter writer(out, nullptr, nullptr);
    if (!Json::sax_parse(text, &writer)) {
        throw std::runtime_error(writer.error());
    }
    return out;
}

std::string copy_json_array_elements(std::string_view text, std::string& out,
                                     std::size_t& element_count,
                                     const std::function<void()>& after_element) {
    PrettyWriter writer(out, &element_count, &after_element);
    if (Json::sax_parse(text, &writer)) {
        return {};
    }
    return writer.error();
}

}  // namespace varnelo
