#include <iconv.h>

#include <cerrno>
#include <memory>

#include "common/platform_charset.h"

namespace varnelo::platform {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

struct IconvCloser {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using IconvHandle = std::unique_ptr<void, IconvCloser>;

IconvHandle open_to_utf8(std::string_view charset, int& error) {
    const std::string name(charset);
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // "latin-1", "utf_8": also try the name without separators, as iconv spells many aliases.
        std::string squeezed;
        for (char c : name) {
            if (c != '-' && c != '_') {
                squeezed += c;
            }
        }
        cd = iconv_open("UTF-8", squeezed.c_str());
        if (cd == reinterpret_cast<iconv_t>(-1)) {
            error = errno;
            return nullptr;
        }
    }
    return IconvHandle(cd);
}

}  // namespace

CharsetConversion convert_to_utf8(std::string_view bytes, std::string_view charset,
                                  std::string& out) {
    out.clear();
    int open_error = 0;
    IconvHandle cd = open_to_utf8(charset, open_error);
    if (!cd) {
        // EINVAL is iconv's "no such conversion"; anything else is the system running short.
        return open_error == EINVAL ? CharsetConversion::unknown_charset
                                    : CharsetConversion::failed;
    }
    auto* handle = static_cast<iconv_t>(cd.get());
    char buffer[16384];
    // iconv wants a non-const input pointer but does not write through it.
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    bool flushing = false;
    while (true) {
        char* dst = buffer;
        std::size_t dst_left = sizeof buffer;
        const std::size_t r = flushing ? iconv(handle, nullptr, nullptr, &dst, &dst_left)
                                       : iconv(handle, &in, &in_left, &dst, &dst_left);
        const int err = errno;
        out.append(buffer, static_cast<std::size_t>(dst - buffer));
        if (r != static_cast<std::size_t>(-1)) {
            if (flushing) {
                break;
            }
            flushing = true;
            continue;
        }
        if (err == E2BIG) {
            continue;
        }
        if (flushing) {
            break;
        }
        out += REPLACEMENT;
        if (err == EILSEQ && in_left > 0) {
            ++in;
            --in_left;
            continue;
        }
        // EINVAL (a sequence cut off at the end) or anything unexpected: stop here.
        in_left = 0;
        flushing = true;
    }
    return CharsetConversion::converted;
}

}  // namespace varnelo::platform
