// libFuzzer entry: any bytes, taken as a page without a declared charset, then as UTF-8 text, and
// read for every member a look-over wants (links, social profiles, WhatsApp, tax ids).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "contacts/charset_decode.h"
#include "contacts/email_finder.h"
#include "contacts/html_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)varnelo::extract_from_soup(bytes);
    const std::string text = varnelo::decode_body(bytes, "");
    (void)varnelo::extract_from_soup(text);
    try {
        (void)varnelo::read_page(text, "https://www.casa.es/", "https://www.casa.es/");
    } catch (const varnelo::HtmlTooComplex&) {
    }
    return 0;
}
