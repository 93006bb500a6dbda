#include "contacts/charset_decode.h"

#include <uchardet/uchardet.h>

#include <memory>

#include "common/ascii_text.h"
#include "common/platform_charset.h"

namespace varnelo {
namespace {

bool plain_charset_name(std::string_view name) {
    if (name.empty() || name.size() > 64) {
        return false;
    }
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':';
        if (!ok) {
            return false;
        }
    }
    return true;
}

std::string iso_8859_1_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

std::string charset_from_content_type(std::string_view content_type) {
    std::size_t semi = content_type.find(';');
    while (semi != std::string_view::npos) {
        std::string_view rest = content_type.substr(semi + 1);
        const std::size_t next = rest.find(';');
        std::string_view param = trim(rest.substr(0, next));
        const std::size_t eq = param.find('=');
        if (eq != std::string_view::npos && ascii_iequals(trim(param.substr(0, eq)), "charset")) {
            std::string_view value = trim(param.substr(eq + 1));
            while (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
                value.remove_prefix(1);
            }
            while (!value.empty() && (value.back() == '"' || value.back() == '\'')) {
                value.remove_suffix(1);
            }
            return std::string(trim(value));
        }
        semi = next == std::string_view::npos ? next : semi + 1 + next;
    }
    return {};
}

std::optional<std::string> convert_to_utf8(std::string_view bytes, std::string_view charset) {
    // Only plain names reach the system: no "//" suffixes or other surprises from a server.
    if (!plain_charset_name(charset)) {
        return std::nullopt;
    }
    std::string out;
    if (platform::convert_to_utf8(bytes, charset, out) != platform::CharsetConversion::converted) {
        return std::nullopt;
    }
    return out;
}

std::string detect_charset(std::string_view bytes) {
    std::unique_ptr<std::remove_pointer_t<uchardet_t>, decltype(&uchardet_delete)> detector(
        uchardet_new(), &uchardet_delete);
    if (!detector) {
        return {};
    }
    if (uchardet_handle_data(detector.get(), bytes.data(), bytes.size()) != 0) {
        return {};
    }
    uchardet_data_end(detector.get());
    const char* name = uchardet_get_charset(detector.get());
    return name ? std::string(name) : std::string();
}

std::string decode_body(std::string_view body, std::string_view content_type) {
    std::string charset = charset_from_content_type(content_type);
    if (charset.empty()) {
        const std::string_view media = trim(content_type.substr(0, content_type.find(';')));
        if (media.size() >= 5 && ascii_iequals(media.substr(0, 5), "text/")) {
            return iso_8859_1_to_utf8(body);
        }
        charset = detect_charset(body);
    }
    if (!charset.empty()) {
        if (auto text = convert_to_utf8(body, charset)) {
            return std::move(*text);
        }
    }
    auto text = convert_to_utf8(body, "UTF-8");
    return text ? std::move(*text) : std::string();
}

}  // namespace varnelo
