#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace varnelo {

// Receives what the scanner reads. Strings and keys come as their raw text between the quotes,
// already checked; `escaped` tells whether decode_json_string() is needed to get their value.
// The views are valid only during the call. Returning false stops the scan.
class JsonEvents {
  public:
    virtual ~JsonEvents() = default;
    virtual bool start_object() = 0;
    virtual bool end_object() = 0;
    virtual bool start_array() = 0;
    virtual bool end_array() = 0;
    virtual bool key(std::string_view raw, bool escaped) = 0;
    virtual bool string(std::string_view raw, bool escaped) = 0;
    // Numbers, true, false and null, as written in the text.
    virtual bool scalar(std::string_view text) = 0;
};

struct JsonScanResult {
    bool stopped = false;  // a handler returned false
    std::string error;     // why the text is not JSON; empty when it is (or when stopped)
    bool ok() const { return !stopped && error.empty(); }
};

// Appends the next piece of the text to `buffer`; returns false once there is no more.
using JsonInput = std::function<bool(std::string& buffer)>;

// Deepest nesting of arrays and objects accepted. Far beyond any file the program writes (three
// levels); deeper text is refused rather than expanded, since written out again every level
// adds indentation to each of its lines.
inline constexpr std::size_t MAX_JSON_NESTING = 512;

// Reads one JSON value (RFC 8259: strict grammar, well-formed UTF-8, paired surrogate escapes,
// nesting at most MAX_JSON_NESTING deep) surrounded by blanks, after an optional byte-order
// mark. Linear time, no recursion; from an input, memory holds one piece and the token being
// read, not the whole text.
JsonScanResult scan_json(std::string_view text, JsonEvents& events);
JsonScanResult scan_json(const JsonInput& input, JsonEvents& events);

// The value of a raw string that the scanner accepted.
std::string decode_json_string(std::string_view raw);

}  // namespace varnelo
