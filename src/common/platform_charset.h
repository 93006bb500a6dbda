#pragma once

// Conversion of text in a named charset to UTF-8: iconv on POSIX (platform_charset_posix.cpp),
// the system's code pages on Windows (platform_charset_win32.cpp). Both give the same UTF-8 for
// the same bytes.

#include <string>
#include <string_view>

namespace varnelo::platform {

enum class CharsetConversion {
    converted,        // the text is in the output
    unknown_charset,  // no converter by that name
    failed,           // the system could not set up the conversion (out of resources)
};

// Converts `bytes` in `charset` to UTF-8 into `out` (emptied first). `charset` is a plain name
// (letters, digits, "-_.:"), taken without regard to letter case, and when that name is unknown
// also with its "-" and "_" left out ("latin-1" as "latin1"). A byte that does not decode
// becomes U+FFFD and decoding goes on with the next byte; a sequence cut off at the end becomes
// one U+FFFD.
CharsetConversion convert_to_utf8(std::string_view bytes, std::string_view charset,
                                  std::string& out);

}  // namespace varnelo::platform
