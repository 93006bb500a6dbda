// libFuzzer entry: any bytes, taken as a page without a declared charset, then as UTF-8 text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "contacts/charset_decode.h"
#include "contacts/email_finder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)varnelo::extract_from_soup(bytes);
    (void)varnelo::extract_from_soup(varnelo::decode_body(bytes, ""));
    return 0;
}
